// The popup menu: made on the canvas of the element that opens it, filled
// from a text or by calls, stacked vertically and kept inside the canvas,
// closed by a touch outside it and deleted after a pick. A pick reaches the
// item's callback, the menu's select callback and the opener (message 20).
#pragma once
#include "tb-ui/controls/Static.h"

#include <functional>
#include <string>

namespace tbui {

class TBUI_API QuickMenu : public Div {
public:
    QuickMenu() = default;
    QuickMenu(const QuickMenu&) = default;
    QuickMenu& operator=(const QuickMenu&) = default;
    ~QuickMenu() override = default;

    const char* dGetClass() override { return "tbui::QuickMenu"; }
    bool OnMsg(e_msg* m) override;
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;

    // At `pos` (two floats in the opener's content coordinates) or at the
    // pointer. Null without an opener or when the opener is in no canvas.
    static QuickMenu* wCreate(const std::string& name, Div* opener, float* pos, float width,
                              const std::string& style, const std::string& menuText);

    void fillFromString(const std::string& menuText);
    void addItem(std::string name, std::string text, std::string icon, std::function<void()> cb);
    void addMessage(std::string text, std::string unused);
    void addSeparator();
    QuickMenu* setSelectCB(std::function<void(std::string)> cb);

    Div* opener = nullptr;
    std::function<void(std::string)> selectCB;

private:
    Div* addEntry(const std::string& name, const char* kind, const std::string& text);
    // The opener while it is still in the menu's canvas: one destroyed
    // while the menu was open is forgotten.
    Div* liveOpener();
};

class TBUI_API QM_Item : public Static {
public:
    const char* dGetClass() override { return "tbui::QM_Item"; }
    bool OnMsg(e_msg*) override { return true; }
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;
    void OnUpdateStyle() override;

    float hoverBkColor[4] = {0, 0, 0, 0};
    float hoverTextColor[4] = {0, 0, 0, 0};
};

} // namespace tbui
