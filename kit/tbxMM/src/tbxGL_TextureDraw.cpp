// The texture's drawing: immediate-mode quads with the image's top row at
// the smaller y, whatever the row order in memory.
#include "tbxMM/tbxGL_Texture.h"
#include "KitFail.h"

#include <GL/glew.h>

#include <algorithm>

namespace {
using tbxmm_internal::kFail;
}

// Selects unit 0, enables the target and binds the texture, and leaves all three in force. Each
// call therefore needs a matching end() before other drawing goes on.
void CtbxGL_Texture::begin()
{
    unit = 0;
    glActiveTexture(GL_TEXTURE0);
    glEnable(target);
    glBindTexture(target, name);
}

void CtbxGL_Texture::end()
{
    // Nothing here selects a unit again, so the code between begin() and end() must leave unit 0
    // active, or another unit loses its binding.
    glBindTexture(target, 0);
    glDisable(target);
}

// Gives the t coordinates of the image's top and bottom edges. A 2D texture has 0 and 1 when
// topDown is 1, and 1 and 0 otherwise. A rectangle texture counts in texels, so one 480 high with
// topDown 0 gets 480 and 0. Other targets ignore topDown and have their top at 1.
void CtbxGL_Texture::edgeT(double& top, double& bottom) const
{
    const bool rect = target == GL_TEXTURE_RECTANGLE;
    const double max = rect ? height : 1.0;
    const bool flag = (target == GL_TEXTURE_2D || rect) && topDown == 1;
    top = flag ? 0.0 : max;
    bottom = flag ? max : 0.0;
}

// Sends four vertices and must run inside an open glBegin(GL_QUADS). t0 belongs to y0 and t1 to
// y1, so callers turn the image over by exchanging the t values and leave the vertex order alone.
void CtbxGL_Texture::texRect(double s0, double t0, double s1, double t1, double x0, double y0, double x1, double y1)
{
    glNormal3d(0, 0, 1);
    glTexCoord2d(s0, t1), glVertex2d(x0, y1);
    glTexCoord2d(s1, t1), glVertex2d(x1, y1);
    glTexCoord2d(s1, t0), glVertex2d(x1, y0);
    glTexCoord2d(s0, t0), glVertex2d(x0, y0);
}

int CtbxGL_Texture::Draw()
{
    return DrawToRect(0, 0, width, height);
}

int CtbxGL_Texture::Draw(double r, double g, double b, double a)
{
    // The colour is not restored afterwards; it stays current for whatever is drawn next.
    glColor4d(r, g, b, a);
    return Draw();
}

int CtbxGL_Texture::DrawToRect(double x, double y, double w, double h)
{
    if (!name)
        return kFail;
    double top, bottom;
    edgeT(top, bottom);
    const double sMax = target == GL_TEXTURE_RECTANGLE ? width : 1.0;
    begin();
    glBegin(GL_QUADS);
    texRect(0, top, sMax, bottom, x, y, x + w, y + h);
    glEnd();
    end();
    return 0;
}

// The points take the image's corners in the order top left, top right, bottom right, bottom left.
// They must run round the outline in that order, as GL_QUADS joins them in sequence.
int CtbxGL_Texture::DrawTo2DQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                 double y3)
{
    if (!name)
        return kFail;
    double top, bottom;
    edgeT(top, bottom);
    const double sMax = target == GL_TEXTURE_RECTANGLE ? width : 1.0;
    begin();
    glBegin(GL_QUADS);
    glNormal3d(0, 0, 1);
    glTexCoord2d(0, top), glVertex2d(x0, y0);
    glTexCoord2d(sMax, top), glVertex2d(x1, y1);
    glTexCoord2d(sMax, bottom), glVertex2d(x2, y2);
    glTexCoord2d(0, bottom), glVertex2d(x3, y3);
    glEnd();
    end();
    return 0;
}

int CtbxGL_Texture::DrawPortion2D(double sx0, double sy0, double sx1, double sy1, double dx0, double dy0, double dx1,
                                  double dy1, double r, double g, double b, double a)
{
    if (!name)
        return kFail;
    glColor4d(r, g, b, a);
    // Other targets have no portion to cut here, so the whole texture fills the destination, in
    // the colour just set.
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE)
        return DrawToRect(dx0, dy0, dx1 - dx0, dy1 - dy0);
    double s0 = sx0, s1 = sx1, t0 = sy0, t1 = sy1;
    // The source comes in pixels. Only a 2D texture needs it as a fraction: column 64 of 256
    // becomes 0.25, while a rectangle texture takes 64 as it is.
    if (target == GL_TEXTURE_2D && width > 0 && height > 0) {
        s0 /= width, s1 /= width;
        t0 /= height, t1 /= height;
    }
    if (topDown != 1)
        std::swap(t0, t1);
    begin();
    glBegin(GL_QUADS);
    texRect(s0, t0, s1, t1, dx0, dy0, dx1, dy1);
    glEnd();
    end();
    return 0;
}

int CtbxGL_Texture::DrawPortion2DRect(double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                                      double dh, double r, double g, double b, double a)
{
    if (!name)
        return kFail;
    // A tile of no size would never step across the destination.
    if (sw <= 0 || sh <= 0)
        return kFail;
    glColor4d(r, g, b, a);
    glPushMatrix();
    glTranslated(dx, dy, 0);
    begin();
    glBegin(GL_QUADS);
    for (double y = 0; y < dh; y += sh)
        for (double x = 0; x < dw; x += sw) {
            // Tiles at the right and lower edges are cut, not squeezed: with dw 250 and sw 100 the
            // widths are 100, 100 and 50, and the source shrinks by the same amount.
            const double tw = std::min(dw - x, sw), th = std::min(dh - y, sh);
            texRect(sx, sy, sx + tw, sy + th, x, y, x + tw, y + th);
        }
    glEnd();
    end();
    glPopMatrix();
    return 0;
}

// Only sends vertices, so the caller keeps the texture bound and glBegin(GL_QUADS) open, and can
// put several portions into one batch.
void CtbxGL_Texture::bqPortion(double sx, double sy, double sw, double sh, double dx, double dy, double dw, double dh)
{
    // A zero sw or sh would keep the loops below from ever advancing.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    for (double y = 0; y < dh; y += sh)
        for (double x = 0; x < dw; x += sw) {
            const double tw = std::min(dw - x, sw), th = std::min(dh - y, sh);
            float uv0[2], uv1[2];
            GetUV(uv0, static_cast<float>(sx), static_cast<float>(sy));
            GetUV(uv1, static_cast<float>(sx + tw), static_cast<float>(sy + th));
            glTexCoord2f(uv0[0], uv1[1]), glVertex2d(dx + x, dy + y + th);
            glTexCoord2f(uv1[0], uv1[1]), glVertex2d(dx + x + tw, dy + y + th);
            glTexCoord2f(uv1[0], uv0[1]), glVertex2d(dx + x + tw, dy + y);
            glTexCoord2f(uv0[0], uv0[1]), glVertex2d(dx + x, dy + y);
        }
}

int CtbxGL_Texture::DrawAdjustedToRect(double w, double h, int centreFlag)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Takes the smaller of the two scales so that the whole image fits. For 100x200 into 100x100
    // the width gives 1, the height of 200 is too much, and s becomes 0.5.
    double s = w / width;
    if (height * s > h)
        s = h / height;
    glPushMatrix();
    if (centreFlag) {
        // The last transform acts first on the vertices: the image's centre goes to the origin, is
        // scaled there, and then moves to the middle of the rectangle.
        glTranslated(w / 2, h / 2, 0);
        glScaled(s, s, 1);
        glTranslated(-width / 2.0, -height / 2.0, 0);
    } else {
        glScaled(s, s, 1);
    }
    Draw();
    glPopMatrix();
    return 0;
}

int CtbxGL_Texture::DrawFillInRect(double w, double h)
{
    if (w < 1 || h < 1 || width <= 0 || height <= 0)
        return 0;
    // Takes the larger scale so that the rectangle is covered and the excess is cropped equally on
    // both sides. For 200x100 into 100x100 s goes from 0.5 to 1, and the source is columns 50 to
    // 150 of all rows.
    double s = w / width;
    if (h > height * s)
        s = h / height;
    double x0 = width / 2.0 - w / (2 * s), x1 = width / 2.0 + w / (2 * s);
    double y0 = height / 2.0 - h / (2 * s), y1 = height / 2.0 + h / (2 * s);
    const bool rect = target == GL_TEXTURE_RECTANGLE;
    if (!rect) {
        x0 /= width, x1 /= width;
        y0 /= height, y1 /= height;
    }
    // With the bottom row first in memory, t is measured from the other end, so that y0 still
    // means the upper edge.
    if (topDown == 0) {
        const double max = rect ? height : 1.0;
        y0 = max - y0, y1 = max - y1;
    }
    // Without a texture name the quad is still drawn, with whatever GL state is current.
    if (name)
        begin();
    glBegin(GL_QUADS);
    texRect(x0, y0, x1, y1, 0, 0, w, h);
    glEnd();
    if (name)
        end();
    return 0;
}

void CtbxGL_Texture::DrawCentered(double cx, double cy, double z, double r, double g, double b, double a)
{
    glPushMatrix();
    glTranslated(cx - width / 2.0, cy - height / 2.0, z);
    glColor4d(r, g, b, a);
    Draw();
    glPopMatrix();
}

void CtbxGL_Texture::DrawCenteredEx(double cx, double cy, double z, double scale, double r, double g, double b,
                                    double a)
{
    glPushMatrix();
    glTranslated(cx, cy, z);
    glScaled(scale, scale, scale);
    // Runs first on the vertices, so the scaling is about the image's centre and (cx, cy) stays
    // fixed at any scale.
    glTranslated(-width / 2.0, -height / 2.0, 0);
    glColor4d(r, g, b, a);
    Draw();
    glPopMatrix();
}

void CtbxGL_Texture::QuickDraw(double x, double y, double z, double r, double g, double b, double a)
{
    glPushMatrix();
    glTranslated(x, y, z);
    glColor4d(r, g, b, a);
    Draw();
    glPopMatrix();
}
