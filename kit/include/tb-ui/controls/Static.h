// The first control: a label that writes a legacy formatted-font text, an
// icon and the element's styled text on top of its background, or, in image
// mode, nothing but one style image in its own size. The button, the simple
// edit, the drawn container and the menu items build on it.
#pragma once
#include "tb-ui/core/Div.h"

#include <cstdint>
#include <string>

namespace tbui {

class RMFmtFont;

// Where and how a legacy font text is written.
struct Align {
    int32_t textX = 0;    // 0 left, 1 centre, 2 right
    int32_t textY = 0;    // kept; the writer takes only textX
    int32_t offsetX = 0;  // pixels added to the anchor
    int32_t offsetY = 0;
    int32_t anchorX = 0;  // 0 left, 1 centre, 2 right
    int32_t anchorY = 0;  // 0 top, 1 centre, 2 bottom
};

class TBUI_API Static : public Div {
public:
    Static() = default;
    Static(const Static&) = default;
    Static& operator=(const Static&) = default;
    ~Static() override = default;

    const char* dGetClass() override { return "tbui::Static"; }
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    void OnUpdateStyle() override;

    // Null and empty when the element cannot join its parent.
    static Static* wCreate(const char* name, Div* parent, int x, int y, int cx, int cy, const char* resId,
                           const char* fontText, const char* iconName, const char* colorSetText);
    static Static* wCreateImage(const char* name, Div* parent, int x, int y, const char* imageName);

    RMFmtFont* getFontFromRes(std::string& text, int state);
    RMFmtFont* getFontFromRes(Align& align, std::string& text, int state);
    bool getColorSetFromRes(ColorSet& set, std::string& text, int state);
    bool setFontFromRes(const char* text);
    bool setColorSetFromRes(const char* text);
    bool setIconFromRes(const char* name);
    bool setImageFromRes(const char* name);
    Static* setIcon(std::string path);
    void setIconIndex(int i) { iconIndex = i; }
    int getIconIndex() const { return iconIndex; }
    bool isImageMode() const { return !imageName.empty(); }

    std::string fontText;
    std::string legacyIconName;
    std::string colorSetText;
    std::string imageName;
    RMFmtFont* legacyFont = nullptr;
    Align align;
    ColorSet textColors;
    res::Img iconImage;
    std::string iconPath;
    int32_t iconFlags = 0;
    int32_t iconAlignX = 1;
    int32_t iconAlignY = 1;
    float iconScale = 1.0f;
    float iconOffset[2] = {0, 0};
    int32_t iconIndex = 0;

protected:
    // Creation shared with the derived classes' creators: false when the
    // parent refuses the element.
    bool createLabel(const char* name, Div* parent, int x, int y, int cx, int cy, const char* resId,
                     const char* fontText, const char* iconName, const char* colorSetText);
    bool createImage(const char* name, Div* parent, int x, int y, const char* imageName);
    // The background, the legacy text, the icon and the styled text.
    void drawLabel();
    void writeLegacyText(int w, int h);
    void drawIcon(int w, int h);
    void drawStyleText(int w, int h);
};

} // namespace tbui
