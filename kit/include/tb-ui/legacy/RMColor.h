// Named colours and formatted fonts of the older resource manager, each
// made from one line of a definition file.
#pragma once
#include "tb-ui/legacy/RMBase.h"

#include <cstdint>

namespace tbui {

// A colour as bytes 0..255 and as floats 0..1, both of the same colour.
struct Color {
    uint8_t r = 255, g = 255, b = 255, a = 255;
    float fr = 1, fg = 1, fb = 1, fa = 1;
};

class TBUI_API RMColor : public Cmc {
    TBUI_RM_MANAGED(RMColor)
public:
    ~RMColor() override;
    // Reads from the line's current index: the name, then "#" and a
    // hexadecimal colour, "!int" and four numbers 0..255 or "!float" and
    // four numbers 0..1. False without a name or a value.
    bool Create(CmcLineParSet& line);

    float fcolor[4] = {0, 0, 0, 1};
    double dcolor[4] = {0, 0, 0, 1};
};

class TBUI_API RMFmtFont : public Cmc {
    TBUI_RM_MANAGED(RMFmtFont)
public:
    ~RMFmtFont() override;
    // The name, then key=value parameters font, color, scale, align, rep and
    // xdelta. False without a name.
    bool Create(CmcLineParSet& line);

    // Each writes the formatted text (cut at 1023 bytes) as it is, false
    // when the font or the colour is not found.
    bool Write(double x, double y, const char* format, ...) __attribute__((format(printf, 4, 5)));
    bool Write(double x, double y, double alpha, const char* format, ...) __attribute__((format(printf, 5, 6)));
    bool WriteEx(double x, double y, double alpha, int align, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    bool WriteEx(double x, double y, double alpha, int align, const Color& colour, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    int getTextExtent(const char* text, int length);

    RM* manager = nullptr;
    char fontId[256] = {};
    char colorName[256] = {};
    double scale = 1.0;
    int align = 0;
    int repCount = 0;
    double xDelta = 0;

private:
    CtbxGL_Font* font() const;
    bool write(double x, double y, int alignment, const double rgba[4], const char* text);
    bool colour(double alpha, double rgba[4]) const;
};

} // namespace tbui
