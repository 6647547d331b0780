/*
 * Reads colours and formatted fonts from the fields of a definition line and draws text with them.
 * A list's Add makes the object, lets its Create consume the line from line.index on, and keeps it
 * or deletes it. A formatted font stores only the names of its font and colour and looks them up
 * through the manager on each use, so they may be defined after it. The public write methods
 * settle colour and alignment, format the text, and end in the one private write.
 */
#include "tb-ui/legacy/RM.h"

#include "RMManaged.h"
#include "tbx_64/stString.h"
#include "tbxMM/tbxGL_Font.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tbui {

TBUI_RM_MANAGED_IMPL(RMColor)
TBUI_RM_MANAGED_IMPL(RMFmtFont)

namespace {

// Cut to the field, never past it.
void copyField(char* dst, size_t size, const char* src)
{
    // A null source gives an empty text, and the result is terminated even when cut.
    std::snprintf(dst, size, "%s", src ? src : "");
}

// The line as it was read, for the log.
std::string lineText(const CmcLineParSet& line)
{
    std::string text;
    for (int i = 0; i < line.GetCount(); ++i) {
        if (i)
            text += line.separator;
        text += line.Get(i);
    }
    return text;
}

} // namespace

RMColor::~RMColor() = default;

bool RMColor::Create(CmcLineParSet& line)
{
    // A reference, so the caller's position in the line moves along with the reading.
    int& i = line.index;
    const char* name = line.Get(i);
    if (!*name)
        return false;
    setname(name);
    ++i;
    const char* value = line.Get(i);
    if (!*value)
        return false;
    float* c = fcolor;
    if (value[0] == '#') {
        stReadHexColor(c, value + 1, 4, 1.0f);
        if (rmTraceLevel >= 1)
            _mclog("Color %s from hex=%s / color(%.3f,%.3f,%.3f,%.3f) ", getname(), value, c[0], c[1], c[2], c[3]);
    } else if (::strcasecmp(value, "!int") == 0) {
        ++i;
        // Maps 0..255 to 0..1: 255 becomes 1.0 and 51 becomes 0.2. A field that is not a number
        // counts as 0.
        for (int k = 0; k < 4; ++k, ++i)
            c[k] = static_cast<float>(std::atoi(line.Get(i)) / 255.0);
        if (rmTraceLevel >= 1)
            _mclog("Color %s from !int / color(%.3f,%.3f,%.3f,%.3f) src=(%3d,%3d,%3d,%3d)", getname(), c[0], c[1],
                   c[2], c[3], static_cast<int>(c[0] * 255), static_cast<int>(c[1] * 255),
                   static_cast<int>(c[2] * 255), static_cast<int>(c[3] * 255));
    } else if (::strcasecmp(value, "!float") == 0) {
        ++i;
        // Taken as written, with no clamping to 0..1.
        for (int k = 0; k < 4; ++k, ++i)
            c[k] = static_cast<float>(std::atof(line.Get(i)));
        if (rmTraceLevel >= 1)
            _mclog("Color %s from !float / color(%.3f,%.3f,%.3f,%.3f) ", getname(), c[0], c[1], c[2], c[3]);
    }
    // RMFmtFont::colour reads the double copy, so it has to follow each change of fcolor.
    for (int k = 0; k < 4; ++k)
        dcolor[k] = fcolor[k];
    return true;
}

RMFmtFont::~RMFmtFont() = default;

// Expects a name, then key=value fields in any order up to the end of the line. Unknown keys are
// skipped, and a key that is absent leaves its member as it was.
bool RMFmtFont::Create(CmcLineParSet& line)
{
    CmcLineParSet pair;
    pair.separator = '=';
    int& i = line.index;
    const char* name = line.Get(i);
    if (!*name)
        return false;
    setname(name);
    for (++i; i < line.GetCount(); ++i) {
        // Splits one field at '=': "scale=1.5" gives the key "scale" and the value "1.5". For
        // align, center is stored as 1, right as 2 and anything else as 0. Font and colour names
        // are not checked here; a wrong one shows only when text is drawn.
        pair.Feed(line.Get(i), 1, 1);
        const char* key = pair.Get(0);
        const char* value = pair.Get(1);
        if (::strcasecmp(key, "font") == 0)
            copyField(fontId, sizeof fontId, value);
        else if (::strcasecmp(key, "color") == 0)
            copyField(colorName, sizeof colorName, value);
        else if (::strcasecmp(key, "scale") == 0)
            scale = std::atof(value);
        else if (::strcasecmp(key, "align") == 0)
            align = ::strcasecmp(value, "center") == 0 ? 1 : ::strcasecmp(value, "right") == 0 ? 2 : 0;
        else if (::strcasecmp(key, "rep") == 0)
            repCount = std::atoi(value);
        else if (::strcasecmp(key, "xdelta") == 0)
            xDelta = std::atoi(value);
    }
    if (rmTraceLevel >= 1)
        _mclog("fmtFont %s Created (font=%s,color=%s,scale=%.2f,align=%d,repCount=%d,xDelta=%.2f", getname(),
               fontId, colorName, scale, align, repCount, xDelta);
    return true;
}

CtbxGL_Font* RMFmtFont::font() const
{
    // Null without a manager or when no listed font has this id; callers then draw nothing.
    return manager ? manager->glFontList->FindByID(fontId) : nullptr;
}

bool RMFmtFont::colour(double alpha, double rgba[4]) const
{
    // On failure rgba is left unset, so callers must test the result before using it.
    RMColor* c = manager ? manager->colorList->GetByID(colorName) : nullptr;
    if (!c)
        return false;
    for (int k = 0; k < 4; ++k)
        rgba[k] = c->dcolor[k];
    // Scales the colour's own alpha rather than replacing it: 0.8 drawn at 0.5 gives 0.4. Only the
    // copy changes, not the shared colour.
    rgba[3] *= alpha;
    return true;
}

bool RMFmtFont::write(double x, double y, int alignment, const double rgba[4], const char* text)
{
    CtbxGL_Font* f = font();
    if (!f)
        return false;
    // Several formatted fonts may name the same GL font, so its spacing is borrowed for this call
    // and put back afterwards; otherwise one format's xDelta would leak into the others.
    const float spacing = f->glyphSpacing;
    f->glyphSpacing = static_cast<float>(xDelta);
    // The text is already formatted: a '%' in it is a character to draw.
    f->WriteEx(static_cast<float>(x), static_cast<float>(y), static_cast<float>(scale), alignment, repCount, rgba,
               "%s", text);
    f->glyphSpacing = spacing;
    return true;
}

// A macro because va_start must stand in the variadic function itself. It declares the buffer in
// the caller's scope; text beyond 1023 characters is cut, and a null format or a formatting error
// gives an empty text.
#define TBUI_FORMAT_TEXT(text, format)                                                                              \
    char text[1024];                                                                                                \
    {                                                                                                               \
        va_list ap;                                                                                                 \
        va_start(ap, format);                                                                                       \
        if (!format || std::vsnprintf(text, sizeof text, format, ap) < 0)                                           \
            text[0] = 0;                                                                                            \
        va_end(ap);                                                                                                 \
    }

bool RMFmtFont::Write(double x, double y, const char* format, ...)
{
    double rgba[4];
    // Checked first, so that nothing is formatted when the font or colour is missing.
    if (!font() || !colour(1.0, rgba))
        return false;
    TBUI_FORMAT_TEXT(text, format)
    return write(x, y, align, rgba, text);
}

bool RMFmtFont::Write(double x, double y, double alpha, const char* format, ...)
{
    double rgba[4];
    if (!font() || !colour(alpha, rgba))
        return false;
    TBUI_FORMAT_TEXT(text, format)
    return write(x, y, align, rgba, text);
}

bool RMFmtFont::WriteEx(double x, double y, double alpha, int alignment, const char* format, ...)
{
    double rgba[4];
    if (!font() || !colour(alpha, rgba))
        return false;
    // The caller's alignment takes the place of the one from the definition.
    TBUI_FORMAT_TEXT(text, format)
    return write(x, y, alignment, rgba, text);
}

bool RMFmtFont::WriteEx(double x, double y, double alpha, int alignment, const Color& c, const char* format, ...)
{
    // The colour comes from the caller, so this works even if colorName matches no listed colour.
    if (!font())
        return false;
    const double rgba[4] = {c.fr, c.fg, c.fb, c.fa * alpha};
    TBUI_FORMAT_TEXT(text, format)
    return write(x, y, alignment, rgba, text);
}

#undef TBUI_FORMAT_TEXT

int RMFmtFont::getTextExtent(const char* text, int length)
{
    CtbxGL_Font* f = font();
    if (!f)
        return 0;
    const float spacing = f->glyphSpacing;
    // Measured with the same spacing and scale that write uses, or the width would not match the
    // drawn text.
    f->glyphSpacing = static_cast<float>(xDelta);
    const double extent = f->GetTextExtent(text, length) * scale;
    f->glyphSpacing = spacing;
    // The fraction is dropped: a width of 12.5 at scale 1.5 is 18.75 and returns 18.
    return static_cast<int>(extent);
}

RMColor* RMColorList::Add(CmcLineParSet& line)
{
    if (line.GetCount() < 1)
        return nullptr;
    auto* c = new RMColor;
    // The list owns the colour only once Create has accepted it; a refused one is logged and
    // deleted, and the caller gets null.
    if (c->Create(line)) {
        items.add(c);
        return c;
    }
    _mclog(3, "Creating color from \"%s\"", lineText(line).c_str());
    delete c;
    return nullptr;
}

RMFmtFont* RMFmtFontList::Add(CmcLineParSet& line)
{
    if (line.GetCount() < 1)
        return nullptr;
    auto* f = new RMFmtFont;
    if (f->Create(line)) {
        // Without the manager neither font() nor colour() finds anything, so a font made outside
        // this list draws nothing until it is set.
        f->manager = rm;
        items.add(f);
        return f;
    }
    // Unlike a refused colour, a refused font is logged only when tracing is on.
    if (rmTraceLevel >= 1)
        _mclog(3, "Creating formated font from \"%s\"", lineText(line).c_str());
    delete f;
    return nullptr;
}

} // namespace tbui
