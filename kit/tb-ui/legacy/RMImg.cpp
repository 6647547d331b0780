/*
 * Draws images that are cut out of, or stretched from, textures loaded elsewhere. A part holds a
 * rectangle in its source texture and a kind, and the kind decides whether the rectangle is
 * copied, stretched whole or split into cells with fixed borders. A set looks up a part by id,
 * with an alternative id as fallback, and passes the call on to it. The drawing calls put the
 * image at the origin of the current OpenGL matrix, and the XY variants shift that matrix around
 * them. Nothing is drawn while the source texture is not ready.
 */
#include "tb-ui/legacy/RM.h"

#include "RMManaged.h"
#include "tbx_64/stString.h"
#include "tbxMM/tbxGL_Texture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace tbui {

TBUI_RM_MANAGED_IMPL(RMImg)
TBUI_RM_MANAGED_IMPL(RMImgSet)

RMImg::RMImg(int id, RMCImg* src) : imageId(id), source(src) {}

// The rectangle is in texture pixels. For kinds 10, 11 and 12 it is only the first cell; the other
// cells follow directly to the right of it or below it. Parts of one set can share a source, since
// Build passes the same pointer to several of them.
RMImg::RMImg(int id, RMCImg* src, int x_, int y_, int w_, int h_, int kind_)
    : kind(kind_), imageId(id), source(src), x(x_), y(y_), w(w_), h(h_)
{
}

RMImg::~RMImg() = default;

// Has to hold before source->texture is used; the drawing and size methods ask here first.
bool RMImg::IsReady()
{
    return source && source->IsReady() && source->texture;
}

int RMImg::texWidth()
{
    return IsReady() ? source->texture->width : 0;
}

int RMImg::texHeight()
{
    return IsReady() ? source->texture->height : 0;
}

// The kinds listed report their stored size, which works before the texture is loaded. For a frame
// or bar that is the size of one cell. Other kinds report the whole texture, or 0 until it is
// ready.
int RMImg::GetWidth()
{
    return kind == 1 || kind == 10 || kind == 11 || kind == 12 || kind == 60 ? w : texWidth();
}

int RMImg::GetHeight()
{
    return kind == 1 || kind == 10 || kind == 11 || kind == 12 || kind == 60 ? h : texHeight();
}

// Smallest width that shows all the cells unsqueezed. A frame (10) and a horizontal bar (11) have
// three cells side by side: with w = 8 they need 24, while a vertical bar (12) needs 8.
int RMImg::GetMinWidth()
{
    switch (kind) {
    case 1:
    case 12:
        return w;
    case 10:
    case 11:
        return 3 * w;
    default:
        return texWidth();
    }
}

// The same rule for the height: here the frame (10) and the vertical bar (12) stack three cells.
int RMImg::GetMinHeight()
{
    switch (kind) {
    case 1:
    case 11:
        return h;
    case 10:
    case 12:
        return 3 * h;
    default:
        return texHeight();
    }
}

// Draws at natural size. Kinds 10 to 12 come out as the whole texture here; only DrawRect
// assembles them from their cells.
void RMImg::Draw(double r, double g, double b, double a)
{
    if (!IsReady())
        return;
    if (kind == 1 || kind == 60)
        source->texture->DrawPortion2D_Simple(x, y, w, h, 0, 0, r, g, b, a);
    else
        source->texture->Draw(r, g, b, a);
}

// w2 and h2 take the place of the stored size, while the corner stays at x, y. Kinds other than 1
// and 60 draw nothing.
void RMImg::DrawPortion2D(int w2, int h2, double r, double g, double b, double a)
{
    if (IsReady() && (kind == 1 || kind == 60))
        source->texture->DrawPortion2D_Simple(x, y, w2, h2, 0, 0, r, g, b, a);
}

// sx and sy count from the part's own corner, and the texture call wants two corners, not a size:
// x = 100, sx = 20, sw = 30 takes the columns from 120 to 150. The section is not clipped to the
// part's w and h.
void RMImg::DrawSection(int sx, int sy, int sw, int sh, double r, double g, double b, double a)
{
    if (!IsReady())
        return;
    const double x0 = static_cast<double>(x) + sx, y0 = static_cast<double>(y) + sy;
    source->texture->DrawPortion2D(x0, y0, x0 + sw, y0 + sh, 0, 0, sw, sh, r, g, b, a);
}

// Draws a 3 by 3 grid of cells: corners at their own size, edges stretched one way, the centre
// both ways. With 8 by 8 cells and a target of 100 by 40, the top edge is 84 wide and the centre
// 84 by 24. W has to be at least 2 * w and H at least 2 * h, or the middle sizes turn negative.
void RMImg::drawFrame(int W, int H)
{
    CtbxGL_Texture* t = source->texture;
    const double cw = w, ch = h, X = x, Y = y;
    t->bqPortion(X, Y, cw, ch, 0, 0, cw, ch);
    t->bqPortion(X + 2 * cw, Y, cw, ch, W - cw, 0, cw, ch);
    t->bqPortion(X + 2 * cw, Y + 2 * ch, cw, ch, W - cw, H - ch, cw, ch);
    t->bqPortion(X, Y + 2 * ch, cw, ch, 0, H - ch, cw, ch);
    t->bqPortion(X + cw, Y, cw, ch, cw, 0, W - 2 * cw, ch);
    t->bqPortion(X + cw, Y + 2 * ch, cw, ch, cw, H - ch, W - 2 * cw, ch);
    t->bqPortion(X, Y + ch, cw, ch, 0, ch, cw, H - 2 * ch);
    t->bqPortion(X + 2 * cw, Y + ch, cw, ch, W - cw, ch, cw, H - 2 * ch);
    t->bqPortion(X + cw, Y + ch, cw, ch, cw, ch, W - 2 * cw, H - 2 * ch);
}

// The left end gets its room first, then the right end, then the middle takes the rest. With w =
// 10, W = 25 gives 10, 5 and 10; W = 14 gives a left end of 10 and a right end of 4; W = 6 only a
// left end of 6. An end without enough room is squeezed, not cut off.
void RMImg::drawHBar(int W)
{
    CtbxGL_Texture* t = source->texture;
    const double cw = w, ch = h, X = x, Y = y;
    if (W < 1)
        return;
    const int c1 = std::min(w, W);
    t->bqPortion(X, Y, cw, ch, 0, 0, c1, ch);
    int rest = W - c1;
    if (rest < 1)
        return;
    const int c2 = std::min(w, rest);
    t->bqPortion(X + 2 * cw, Y, cw, ch, W - c2, 0, c2, ch);
    rest -= c2;
    if (rest < 1)
        return;
    t->bqPortion(X + cw, Y, cw, ch, cw, 0, rest, ch);
}

// Ends at the top and bottom, with the middle cell stretched between them. H has to be at least 2
// * h; the bar is always w wide.
void RMImg::drawVBar(int H)
{
    CtbxGL_Texture* t = source->texture;
    const double cw = w, ch = h, X = x, Y = y;
    t->bqPortion(X, Y, cw, ch, 0, 0, cw, ch);
    t->bqPortion(X, Y + 2 * ch, cw, ch, 0, H - ch, cw, ch);
    t->bqPortion(X, Y + ch, cw, ch, 0, ch, cw, H - 2 * ch);
}

void RMImg::DrawRect(int W, int H, double r, double g, double b, double a)
{
    if (!IsReady())
        return;
    CtbxGL_Texture* t = source->texture;
    if (kind == 1) {
        t->DrawPortion2D(x, y, static_cast<double>(x) + w, static_cast<double>(y) + h, 0, 0, W, H, r, g, b, a);
        return;
    }
    if (kind != 10 && kind != 11 && kind != 12) {
        t->DrawPortion2D(0, 0, t->width, t->height, 0, 0, W, H, r, g, b, a);
        return;
    }
    // The cell helpers take no colour, so it is set as current OpenGL state. The texture has to be
    // bound before glBegin, because binding is not allowed between glBegin and glEnd.
    glColor4d(r, g, b, a);
    t->Bind(0);
    glBegin(GL_QUADS);
    if (kind == 10)
        drawFrame(W, H);
    else if (kind == 11)
        drawHBar(W);
    else
        drawVBar(H);
    glEnd();
    t->UnBind();
}

void RMImg::DrawXY(double px, double py, double r, double g, double b, double a)
{
    glPushMatrix();
    glTranslated(px, py, 0);
    Draw(r, g, b, a);
    glPopMatrix();
}

void RMImg::DrawRectXY(double px, double py, int W, int H, double r, double g, double b, double a)
{
    glPushMatrix();
    glTranslated(px, py, 0);
    DrawRect(W, H, r, g, b, a);
    glPopMatrix();
}

void RMImg::DrawPortion2DXY(double px, double py, int w2, int h2, double r, double g, double b, double a)
{
    glPushMatrix();
    glTranslated(px, py, 0);
    DrawPortion2D(w2, h2, r, g, b, a);
    glPopMatrix();
}

// The set owns its parts. Their source images are not deleted here.
RMImgSet::~RMImgSet()
{
    for (int i = 0; i < parts.count(); ++i)
        delete parts.get(i);
}

// The second pass runs only after the whole set was searched for id, so an alternative further
// forward cannot win. Among parts with the same id the first one counts; null means neither id
// exists.
RMImg* RMImgSet::GetByImageID(int id, int alternative) const
{
    for (int i = 0; i < parts.count(); ++i)
        if (RMImg* p = parts.get(i); p && p->imageId == id)
            return p;
    for (int i = 0; i < parts.count(); ++i)
        if (RMImg* p = parts.get(i); p && p->imageId == alternative)
            return p;
    return nullptr;
}

// A set without parts counts as ready.
bool RMImgSet::IsReady()
{
    for (int i = 0; i < parts.count(); ++i)
        if (RMImg* p = parts.get(i); p && !p->IsReady())
            return false;
    return true;
}

namespace {

// Null entries are skipped, and a set without parts gives 0.
template <class F>
int largest(const RMPtrArray<RMImg>& parts, F&& size)
{
    int best = 0;
    for (int i = 0; i < parts.count(); ++i)
        if (RMImg* p = parts.get(i))
            best = std::max(best, size(*p));
    return best;
}

} // namespace

int RMImgSet::GetWidth() const
{
    return largest(parts, [](RMImg& p) { return p.GetWidth(); });
}

int RMImgSet::GetHeight() const
{
    return largest(parts, [](RMImg& p) { return p.GetHeight(); });
}

int RMImgSet::GetMinWidth() const
{
    return largest(parts, [](RMImg& p) { return p.GetMinWidth(); });
}

int RMImgSet::GetMinHeight() const
{
    return largest(parts, [](RMImg& p) { return p.GetMinHeight(); });
}

void RMImgSet::Draw(int id, double r, double g, double b, double a, int alternative)
{
    if (RMImg* p = GetByImageID(id, alternative))
        p->Draw(r, g, b, a);
}

void RMImgSet::DrawRect(int id, int W, int H, double r, double g, double b, double a, int alternative)
{
    if (RMImg* p = GetByImageID(id, alternative))
        p->DrawRect(W, H, r, g, b, a);
}

void RMImgSet::DrawPortion2D(int id, int w2, int h2, double r, double g, double b, double a, int alternative)
{
    if (RMImg* p = GetByImageID(id, alternative))
        p->DrawPortion2D(w2, h2, r, g, b, a);
}

void RMImgSet::DrawSection(int id, int sx, int sy, int sw, int sh, double r, double g, double b, double a,
                           int alternative)
{
    if (RMImg* p = GetByImageID(id, alternative))
        p->DrawSection(sx, sy, sw, sh, r, g, b, a);
}

void RMImgSet::DrawXY(int id, double px, double py, double r, double g, double b, double a, int alternative)
{
    glPushMatrix();
    glTranslated(px, py, 0);
    Draw(id, r, g, b, a, alternative);
    glPopMatrix();
}

void RMImgSet::DrawRectXY(int id, double px, double py, int W, int H, double r, double g, double b, double a,
                          int alternative)
{
    glPushMatrix();
    glTranslated(px, py, 0);
    DrawRect(id, W, H, r, g, b, a, alternative);
    glPopMatrix();
}

void RMImgSet::DrawPortion2DXY(int id, double px, double py, int w2, int h2, double r, double g, double b, double a,
                               int alternative)
{
    glPushMatrix();
    glTranslated(px, py, 0);
    DrawPortion2D(id, w2, h2, r, g, b, a, alternative);
    glPopMatrix();
}

// Draws a formatted text glyph by glyph, moving the matrix on after each one. Texts over 255
// characters are cut; a null format or a formatting error draws nothing.
void RMImgSet::DrawGlpyh(double r, double g, double b, double a, double spacing, const char* format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    if (!format || std::vsnprintf(text, sizeof text, format, ap) < 0)
        text[0] = 0;
    va_end(ap);
    glPushMatrix();
    for (const char* c = text; *c; ++c) {
        // Build stores glyph ids as signed char too, so bytes from 128 up match whether or not
        // plain char is signed: 0xE9 is -23 on both sides. 65535 is outside that range, so a
        // character without a glyph does not pick up another one.
        RMImg* p = GetByImageID(static_cast<signed char>(*c), 65535);
        if (p) {
            p->Draw(r, g, b, a);
            const bool sized = p->kind == 1 || p->kind == 10 || p->kind == 11 || p->kind == 12 || p->kind == 60;
            const double advance = sized ? p->w : p->IsReady() ? p->source->texture->width : 0;
            glTranslated(advance + spacing, 0, 0);
        } else if (*c == ' ') {
            // A space without a glyph of its own advances by the glyph width that Build stored.
            // Other characters without a glyph take no room.
            glTranslated(spacing + glyphWidth, 0, 0);
        }
    }
    glPopMatrix();
}

// Part 0 is the background, part 1 the filling, cut to the share given by value. With a width of
// 200 and a value of 0.25, fill is 50: normally columns 0 to 50 are shown, with direction 1
// columns 150 to 200 at the right end. If there is no part 1, part 0 stands in for it.
bool RMImgSet::ProgBar_Draw(double x, double y, double value, int direction, double, double, double, double)
{
    const int width = GetWidth(), height = GetHeight();
    const int fill = static_cast<int>(stClampDP(width * value, 0, width));
    glPushMatrix();
    glTranslated(x, y, 0);
    if (RMImg* bg = GetByImageID(0, 0))
        bg->Draw(1, 1, 1, 1);
    if (RMImg* fg = GetByImageID(1, 0)) {
        if (direction == 1) {
            glPushMatrix();
            glTranslated(width - fill, 0, 0);
            fg->DrawSection(width - fill, 0, fill, height, 1, 1, 1, 1);
            glPopMatrix();
        } else {
            fg->DrawSection(0, 0, fill, height, 1, 1, 1, 1);
        }
    }
    glPopMatrix();
    return true;
}

} // namespace tbui
