// Colour and font nodes of the resource tree.
#pragma once
#include "tb-ui/res/Node.h"

namespace tbui::res {

class TBUI_API Color : public Node {
public:
    explicit Color(std::string name);

    bool OnProcess() override;
    bool OnSourceResUpdate(bool, Node* source) override;

    // A value of '#' and 3 or 6 hex digits, or one of the colour functions.
    static bool isClass(Node* node);
    // Validates only when out is null.
    static bool hexColor2rgba(float* out, const char* text);
    static bool hsla2rgba(float* out, float hue, float saturation, float lightness, float alpha);
    static unsigned hex2dec(int byte);

    float* getColor4fv() { return rgba; }
    glm::vec4 getColorvec4() const { return glm::vec4(rgba[0], rgba[1], rgba[2], rgba[3]); }

    float rgba[4] = {0, 0, 0, 0};
    static std::vector<std::string> colorFunc;
};

class TBUI_API Font : public Node {
public:
    explicit Font(std::string name);

    bool OnProcess() override;
    bool OnResourceChange(bool removed, const std::string& file) override;
    static bool isClass(Node* node) { return node && node->hasFlag("font"); }

    int size = 0;
    uint32_t style = 0;  // 1 bold, 2 italic
    std::string path;    // relative to the resource folder
};

} // namespace tbui::res
