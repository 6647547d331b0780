// The label: legacy font text, icon and styled text, or one image.
#include "tb-ui/controls/Static.h"

#include "controls/Layout.h"
#include "tb-gl/Font.h"
#include "tb-ui/legacy/RMColor.h"
#include "tb-ui/res/Instance.h"
#include "tbx_64/Cmc.h"
#include "tbx_64/stString.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <strings.h>

namespace tbui {

namespace {

bool sameWord(const char* par, const char* word) { return ::strcasecmp(par, word) == 0; }

// An alignment word that matches nothing leaves the value as it was.
void horizontalWord(const char* par, int32_t& value)
{
    if (sameWord(par, "left") || sameWord(par, "l"))
        value = 0;
    else if (sameWord(par, "center") || sameWord(par, "c"))
        value = 1;
    else if (sameWord(par, "right") || sameWord(par, "r"))
        value = 2;
}

void verticalWord(const char* par, int32_t& value)
{
    if (sameWord(par, "top") || sameWord(par, "t"))
        value = 0;
    else if (sameWord(par, "vcenter") || sameWord(par, "vc"))
        value = 1;
    else if (sameWord(par, "bottom") || sameWord(par, "b"))
        value = 2;
}

std::string orEmpty(const char* s) { return s ? s : ""; }

} // namespace

// Walks the items once; words that are no option are skipped, and a repeated option overwrites the
// earlier one. "Arial,!align,3,-2,c,vc" from 1 gives offsets 3 and -2 and sets textX and textY to
// 1.
void parseLegacyAlign(Align& align, const CmcLineParSet& pars, int from)
{
    const int count = pars.GetCount();
    int i = from;
    // An option takes its values in order; the first empty one ends it.
    auto next = [&]() -> const char* {
        // An empty item is not consumed here; the outer loop then steps over it as a word that
        // matches nothing.
        if (i >= count || !*pars.Get(i))
            return nullptr;
        return pars.Get(i++);
    };
    while (i < count) {
        const char* par = pars.Get(i++);
        if (sameWord(par, "!align")) {
            const char* p;
            // Values are stored as they are read, so an option that ends early keeps what it has
            // set: "!align,3" changes offsetX only.
            if (!(p = next()))
                continue;
            align.offsetX = std::atoi(p);
            if (!(p = next()))
                continue;
            align.offsetY = std::atoi(p);
            if (!(p = next()))
                continue;
            horizontalWord(p, align.textX);
            if ((p = next()))
                verticalWord(p, align.textY);
        } else if (sameWord(par, "!from")) {
            const char* p;
            if (!(p = next()))
                continue;
            horizontalWord(p, align.anchorX);
            if ((p = next()))
                verticalWord(p, align.anchorY);
        }
    }
}

glm::ivec2 legacyAnchor(const Align& a, int w, int h)
{
    // Left and top start 5 and 2 pixels in, while right and bottom start on the edge itself.
    // Centre and bottom in 200 x 40 with offsets 0 and -3 give (100, 37).
    int x = a.anchorX == 1 ? w / 2 : a.anchorX == 2 ? w : 5;
    int y = a.anchorY == 1 ? h / 2 : a.anchorY == 2 ? h : 2;
    return {x + a.offsetX, y + a.offsetY};
}

glm::vec2 styleTextPosition(const glm::vec4& box, int w, int h, const int32_t fontAlign[2], bool wordWrap)
{
    // A box of 50 x 10 in an area of 200 x 30, aligned right and to the middle, gives x 200 - 50 =
    // 150 and y 15 - 5 = 10.
    const float bw = box.z - box.x, bh = box.w - box.y;
    float x = 0;
    // Wrapped text has had its horizontal alignment applied by the layout in drawStyleText, so
    // shifting it here would align it twice.
    if (!wordWrap)
        x = fontAlign[0] == 1 ? float(w / 2) - bw / 2 : fontAlign[0] == 2 ? float(w) - bw : 0.0f;
    const float y = fontAlign[1] == 1 ? float(h) / 2 - bh / 2 : fontAlign[1] == 2 ? float(h) - bh : 0.0f;
    return {x, y};
}

int iconFlagsOf(const std::string& value)
{
    int flags = 0;
    // Each known word sets its own bit, so order and repeats do not matter: "fill,hflip" gives 1 |
    // 4 = 5. Other words add nothing.
    for (const std::string& item : splitAtCommas(value)) {
        if (item == "fill")
            flags |= 1;
        else if (item == "scale")
            flags |= 2;
        else if (item == "hflip")
            flags |= 4;
        else if (item == "vflip")
            flags |= 8;
        else if (item == "int")
            flags |= 16;
    }
    return flags;
}

bool Static::createLabel(const char* n, Div* parent, int x, int y, int cx, int cy, const char* resId,
                         const char* font, const char* iconName, const char* colors)
{
    if (!Create(orEmpty(n), parent, x, y, cx, cy, resId, 0, {}))
        return false;
    // The resource texts are kept as members beside what they resolve to; the icon name is only
    // stored here.
    fontText = orEmpty(font);
    legacyFont = getFontFromRes(align, fontText, stateIndex);
    colorSetText = orEmpty(colors);
    getColorSetFromRes(legacyColors, colorSetText, stateIndex);
    legacyIconName = orEmpty(iconName);
    return true;
}

bool Static::createImage(const char* n, Div* parent, int x, int y, const char* image)
{
    if (!Create(orEmpty(n), parent, x, y, 0, 0, nullptr, 0, {}))
        return false;
    imageName = orEmpty(image);
    return true;
}

Static* Static::wCreate(const char* n, Div* parent, int x, int y, int cx, int cy, const char* resId,
                        const char* font, const char* iconName, const char* colors)
{
    auto* s = new Static;
    // A label that could not be created is deleted here, so the caller gets either a usable object
    // or null and has nothing to clean up.
    if (!s->createLabel(n, parent, x, y, cx, cy, resId, font, iconName, colors)) {
        delete s;
        return nullptr;
    }
    return s;
}

Static* Static::wCreateImage(const char* n, Div* parent, int x, int y, const char* image)
{
    auto* s = new Static;
    if (!s->createImage(n, parent, x, y, image)) {
        delete s;
        return nullptr;
    }
    return s;
}

RMFmtFont* Static::getFontFromRes(std::string& t, int)
{
    if (t.empty())
        return nullptr;
    CmcLineParSet pars(',', t.c_str(), 1);
    const char* fontName = pars.Get(0);
    return *fontName ? rmfmtfont(fontName) : nullptr;
}

RMFmtFont* Static::getFontFromRes(Align& a, std::string& t, int state)
{
    if (t.empty())
        return nullptr;
    CmcLineParSet pars(',', t.c_str(), 1);
    // A first item that is not empty is the font name, so the options are read from the one after
    // it.
    parseLegacyAlign(a, pars, *pars.Get(0) ? 1 : 0);
    return getFontFromRes(t, state);
}

bool Static::getColorSetFromRes(ColorSet& set, std::string& t, int)
{
    // False means only that there was no text; an unknown colour name does not change the result.
    if (t.empty())
        return false;
    CmcLineParSet pars(',', t.c_str(), 1);
    // Names fill the entries in order and the first empty one ends the list, so "red,,blue" sets
    // entry 0 alone. A name that is not found leaves its entry as it was and the next is tried.
    for (int i = 0; i < 3; ++i) {
        const char* colorName = pars.Get(i);
        if (!*colorName)
            break;
        RMColor* c = rmcolor(colorName);
        if (!c)
            continue;
        Color& out = set.c[i];
        // Each colour is stored twice. The floats are taken as they come, while the bytes are
        // clamped and then truncated: 0.5 becomes 127, and 1.5 becomes 255.
        float* f[4] = {&out.fr, &out.fg, &out.fb, &out.fa};
        uint8_t* b[4] = {&out.r, &out.g, &out.b, &out.a};
        for (int k = 0; k < 4; ++k) {
            *f[k] = c->fcolor[k];
            *b[k] = static_cast<uint8_t>(stClampSP(c->fcolor[k], 0.0f, 1.0f) * 255.0f);
        }
    }
    return true;
}

bool Static::setFontFromRes(const char* t)
{
    fontText = orEmpty(t);
    // align is updated, not reset: an option missing from the new text keeps its earlier value. An
    // empty text gives a null font, which turns the legacy text off.
    legacyFont = getFontFromRes(align, fontText, stateIndex);
    return true;
}

bool Static::setColorSetFromRes(const char* t)
{
    colorSetText = orEmpty(t);
    // Entries the new text does not name keep their previous colours.
    getColorSetFromRes(legacyColors, colorSetText, stateIndex);
    return true;
}

bool Static::setIconFromRes(const char* n)
{
    legacyIconName = orEmpty(n);
    return true;
}

bool Static::setImageFromRes(const char* n)
{
    imageName = orEmpty(n);
    return true;
}

Static* Static::setIcon(std::string path)
{
    iconPath = std::move(path);
    return this;
}

void Static::OnIterate(e_iterate*)
{
    if (!isImageMode())
        return;
    res::Img img = image(imageName);
    // In image mode the requested size follows the image on every pass, so a changed imageName
    // resizes the control and an image that is not valid shrinks it to 0 x 0.
    reqSize[0] = img.isValid() ? float(img.getWidth()) : 0.0f;
    reqSize[1] = img.isValid() ? float(img.getHeight()) : 0.0f;
    sizeUnit = 0;
}

void Static::OnDraw(e_draw*)
{
    // An image replaces the whole label: no background, icon or text is drawn, even when the image
    // is not valid.
    if (isImageMode()) {
        res::Img img = image(imageName);
        if (img.isValid()) {
            float white[4] = {1, 1, 1, 1};
            img.draw(glm::value_ptr(frameMVP), 0, 0, float(img.getWidth()), float(img.getHeight()), white,
                     res::Img::Nearest, stateIndex, 0, 0, 1.0f, 0, 0, true);
        }
        return;
    }
    drawLabel();
}

void Static::drawLabel()
{
    drawBackground();
    UIArrange();
    const int w = dGetCX(), h = dGetCY();
    glMatrixMode(GL_MODELVIEW);
    // The legacy text is given no matrix of its own, so the modelview must be loaded before it;
    // the icon and the styled text are handed contentMVP instead.
    glLoadMatrixf(glm::value_ptr(contentMat));
    writeLegacyText(w, h);
    // The icon and the styled text belong to controls with a style path; they are drawn after the
    // legacy text and so lie over it.
    if (stylePath.empty())
        return;
    drawIcon(w, h);
    drawStyleText(w, h);
}

void Static::writeLegacyText(int w, int h)
{
    if (!legacyFont)
        return;
    const glm::ivec2 at = legacyAnchor(align, w, h);
    const double alpha = opacity * (IsDisabled() ? 0.25 : 1.0);
    // Additive blending makes the text brighten what lies behind it; the usual blending is put
    // back afterwards, or later drawing would be added too.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // The text is data, never a format: a '%' in it is written as it is.
    legacyFont->WriteEx(at.x, at.y, alpha, align.textX, "%s", text.c_str());
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void Static::drawIcon(int w, int h)
{
    // The image is looked up on every draw, so a path given to setIcon shows at the next one.
    iconImage = image(iconPath);
    if (!iconImage.isValid())
        return;
    float white[4] = {1, 1, 1, 1};
    iconImage.draw(glm::value_ptr(contentMVP), 0, 0, float(w), float(h), white, iconFlags, iconIndex, iconAlignX,
                   iconAlignY, iconScale, iconOffset[0], iconOffset[1], true);
}

void Static::drawStyleText(int w, int h)
{
    if (!styleFont || text.empty())
        return;
    tb::gl::FontGlyphVector layout;
    // Without wrapping the width is practically unlimited and the layout aligns left;
    // styleTextPosition then places the finished box. With wrapping the layout breaks at w and
    // aligns within it.
    const float maxWidth = wordWrap ? float(w) : 1e10f;
    const unsigned hAlign = wordWrap ? unsigned(fontAlign[0]) : 0u;
    if (!layout.Process(styleFont, maxWidth, 1e10f, fontSpacing[0], fontSpacing[1], fontScale[0], fontScale[1],
                        hAlign, text) ||
        layout.size() == 0)
        return;
    float box[4] = {0, 0, 0, 0};
    layout.calculateBoundindBox(box);
    const glm::vec2 at = styleTextPosition({box[0], box[1], box[2], box[3]}, w, h, fontAlign, wordWrap) +
                         glm::vec2(float(fontOffset[0]), float(fontOffset[1]));
    float color[4] = {textColor[0], textColor[1], textColor[2], textColor[3] * (IsDisabled() ? 0.3f : 1.0f)};
    // Subtracting box[1] puts the top of the laid-out box, not the layout's origin, at at.y: with
    // a box top of 4 and at.y 10 the glyphs are written from 6.
    styleFont->drawDGlyphs(layout, glm::value_ptr(contentMVP), color, at.x, at.y - box[1], 0, 0, float(w),
                           float(h));
}

void Static::OnUpdateStyle()
{
    Div::OnUpdateStyle();
    res::Node* style = GetStyleNode();
    if (!resInst() || !style)
        return;
    // A key the style does not have leaves its member alone, so a path from setIcon lasts until a
    // style with an "icon" node is applied.
    if (style->getByName("icon"))
        iconPath = stylePath + ".icon";
    if (style->getByName("icon-flags"))
        iconFlags = iconFlagsOf(style->value("icon-flags", ""));
    if (style->getByName("icon-align")) {
        // Both directions go back to centred before the words are read, so "left" alone gives 0
        // across and 1 down. Of two words for the same direction the later wins.
        iconAlignX = iconAlignY = 1;
        for (const std::string& item : splitAtCommas(style->value("icon-align", ""))) {
            if (item == "left")
                iconAlignX = 0;
            else if (item == "center")
                iconAlignX = 1;
            else if (item == "right")
                iconAlignX = 2;
            else if (item == "top")
                iconAlignY = 0;
            else if (item == "vcenter")
                iconAlignY = 1;
            else if (item == "bottom")
                iconAlignY = 2;
        }
    }
    if (style->getByName("icon-offset")) {
        std::vector<std::string> items = splitAtCommas(style->value("icon-offset", ""));
        // A missing part is 0 and does not keep its old value: "4" gives the offset (4, 0).
        iconOffset[0] = items.size() > 0 ? float(std::atof(items[0].c_str())) : 0.0f;
        iconOffset[1] = items.size() > 1 ? float(std::atof(items[1].c_str())) : 0.0f;
    }
    if (style->getByName("icon-scale"))
        iconScale = style->value1f("icon-scale", 1.0f);
}

} // namespace tbui
