/*
 * Shows a row or column of images that slides toward a target position and either wraps round or
 * stops at the ends. Each glDraw call runs pIterate first, which eases the position, picks the
 * images near it and sorts them from far to near in items; the drawing passes then walk that array
 * in order. Images come from the player, or in procedural mode from the callback, which is asked
 * to prepare a slot and later to draw it. Easing advances per call, so the frame rate sets the
 * speed of movement.
 */
#include "tbxMM/tbxGL_ICarrousel.h"

#include "tbxMM/tbxGL_Helpers.h"
#include "tbxMM/tbxGL_Texture.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {
constexpr int kItemBlock = 256;
}

CtbxGL_ICarrousel::CtbxGL_ICarrousel()
    : tbx("CtbxGL_ICarrousel", nullptr), position(0), targetPosition(0), zoom(0), zoomTarget(0), zoomTime(0),
      loadTasks(8), loadTextures(10), loadPBOs(2), loadWorkers(2), loadQueue(2), copyWorkers(2), copyQueue(3),
      neighbours(2), spacing(500.0), centreX(0), centreY(0), scale(1.0), depth(0), fade(0), flags(0), powerMode(0),
      power(1.0), reflectionAlpha(0), reflectionHeight(1.0), easingMode(0), speed(10.0), items(nullptr),
      itemCount(0), itemCapacity(kItemBlock), proceduralCount(0), callback(nullptr), frontIndex(-1),
      frontItem(nullptr), clock(&appGetTime)
{
    items = static_cast<etbxGL_ICARROUSEL_TEX*>(std::calloc(kItemBlock, sizeof(etbxGL_ICARROUSEL_TEX)));
    // With a capacity of 0 the slot loop in pIterate does not run, so the null array is not
    // touched.
    if (!items)
        itemCapacity = 0;
}

CtbxGL_ICarrousel::~CtbxGL_ICarrousel()
{
    std::free(items);
}

// The load settings are passed on here, so changes to those fields have to come before this call.
int CtbxGL_ICarrousel::glCreate(const char* folder, const char* cacheFile, const char* filter)
{
    player.user[0] = this;
    player.glCreate(folder, filter, cacheFile, loadTasks, loadTextures, loadPBOs, loadWorkers, loadQueue,
                    copyWorkers, copyQueue);
    return 0;
}

int CtbxGL_ICarrousel::glCreateByVideoFile(const char* path, int mode)
{
    player.user[0] = this;
    player.glCreateByVid(path, mode, loadTasks, loadTextures, loadPBOs, loadWorkers, loadQueue, copyWorkers,
                         copyQueue);
    return 0;
}

int CtbxGL_ICarrousel::glCreateProcedural(int count)
{
    if (count <= 0)
        return 0x10000000;
    proceduralCount = count;
    flags |= tbxICAR_PROCEDURAL;
    return 0;
}

// Without a callback the result is nonzero, which makes pIterate drop the slot.
int CtbxGL_ICarrousel::CB(unsigned long message, etbxGL_ICARROUSEL_TEX* item)
{
    return callback ? callback(this, message, item) : 0x10000000;
}

int CtbxGL_ICarrousel::imageCount()
{
    if (IsProcedural())
        return proceduralCount;
    return player.GetItemCount();
}

// Keeps both sides plus the centre within the array: a capacity of 256 allows 127 neighbours,
// which is 255 slots.
int CtbxGL_ICarrousel::shownNeighbours() const
{
    const int most = (itemCapacity - 1) / 2;
    return neighbours < 1 ? 1 : neighbours > most ? most : neighbours;
}

int CtbxGL_ICarrousel::pIterate()
{
    const int n = imageCount();
    itemCount = 0;
    const bool bounded = flags & tbxICAR_BOUNDED;
    if (bounded)
        targetPosition = n > 0 ? stClampDP(targetPosition, 0, n - 1) : 0;
    // Adding a whole multiple of n leaves the wrapped index unchanged: with n 5 and position -1,
    // base is 499999 and the index 4. It is taken before the easing below, so this frame still
    // shows the old position.
    const double base = bounded ? position : static_cast<double>(n) * 100000.0 + position;

    const double distance = targetPosition - position;
    if (std::fabs(distance) > 0.001) {
        // Mode 1 moves by a fixed step, cut to the remaining distance so that it cannot overshoot.
        // The other mode covers a share of the distance: speed 10 and distance 4 move 0.4, and a
        // speed of 1 or less jumps straight to the target.
        if (easingMode == 1) {
            double step = speed > 0.01 ? speed : 0.01;
            step = step < std::fabs(distance) ? step : std::fabs(distance);
            position += distance > 0 ? step : -step;
        } else {
            position += distance / (speed > 1 ? speed : 1);
        }
    } else {
        position = targetPosition;
    }
    zoom = std::fabs(zoomTarget - zoom) > 0.001 ? zoom + (zoomTarget - zoom) / 20 : zoomTarget;
    // The zoom goes back by itself once zoomTime is more than 1.0 in the past, so whoever wants to
    // hold it must keep renewing zoomTime.
    if (clock() - zoomTime > 1.0)
        zoomTarget = 0;

    if (!IsProcedural())
        player.glMaintain();

    const int k = shownNeighbours();
    // The fraction makes the slots slide smoothly between whole indices. At position 2.25 with k 2
    // and no wrapping, slot i 1 shows index 3 at t = (1 - 0.25) / 2 = 0.375.
    const double frac = base - std::floor(base);
    for (int i = -k; n > 0 && itemCount < itemCapacity && i <= k; ++i) {
        const int64_t o = static_cast<int64_t>(std::floor(i + base));
        int r;
        if (bounded) {
            if (o < 0 || o > n - 1)
                continue;
            r = static_cast<int>(o);
        } else {
            // The remainder of a negative number is negative in C++, so n is added and the
            // remainder taken again: -1 with n 5 gives 4. If n is smaller than the number of
            // slots, an image appears more than once.
            r = static_cast<int>(((o % n) + n) % n);
        }
        etbxGL_ICARROUSEL_TEX& it = items[itemCount];
        it = {};
        const double t = (i - frac) / k;
        if (IsProcedural()) {
            it.texture = nullptr;
            it.index = r;
            // A nonzero answer skips the slot, and the next one reuses this entry. The entry was
            // zeroed, so width and height stay 0 in place() unless the callback sets them.
            if (CB(1, &it) != 0)
                continue;
        } else {
            CtbxGL_ILAL_Task* task = nullptr;
            CtbxGL_Texture* tex = player.Get(r, &task);
            if (!tex)
                continue;
            it.texture = tex;
            it.task = task;
            it.index = r;
            it.width = tex->width;
            it.height = tex->height;
        }
        it.x = IsVertical() ? 0 : t;
        it.y = IsVertical() ? t : 0;
        it.z = 0;
        it.offset = t;
        ++itemCount;
    }
    // Puts the largest offset first and the centre item last. Drawing runs without a depth test,
    // so this order alone decides what covers what.
    for (int a = 0; a < itemCount; ++a)
        for (int b = a + 1; b < itemCount; ++b)
            if (std::fabs(items[b].offset) > std::fabs(items[a].offset))
                std::swap(items[a], items[b]);
    frontIndex = itemCount ? items[itemCount - 1].index : -1;
    // Points into items, so it holds only until the next pIterate rewrites the array.
    frontItem = itemCount ? &items[itemCount - 1] : nullptr;
    return 0;
}

// Spacing is applied before the scale and is thus not scaled itself. In a horizontal row the
// offset uses drawHeight and not the item's own height, which lines up the tops of items; below
// then moves a reflection down to the item's lower edge.
void CtbxGL_ICarrousel::place(const etbxGL_ICARROUSEL_TEX& it, double drawHeight, double below)
{
    glTranslated(spacing * it.x, spacing * it.y, 0);
    glScaled(scale, scale, scale);
    double m = std::fabs(it.offset);
    if (powerMode == 1)
        m = std::pow(m, power);
    const double z = m * depth + zoom * 200;
    if (IsVertical())
        glTranslated(centreX - it.width / 2.0, centreY - it.height / 2.0, z);
    else
        glTranslated(centreX - it.width / 2.0, centreY - drawHeight / 2.0 + below, z);
}

// Draws a strip of the image upside down, fading to alpha 0 at its far edge. For a top-down 2D
// texture with f 0.4 and height 100, the strip is 40 high and v runs from 1 at the near edge to
// 0.6. Rectangle textures take coordinates in texels, hence the factors w and h.
void CtbxGL_ICarrousel::drawReflection(const etbxGL_ICARROUSEL_TEX& it, double shade, double alpha)
{
    CtbxGL_Texture* tex = it.texture;
    const double f = reflectionHeight, w = it.width, h = it.height;
    double u1 = 1, vNear = 1, vFar = 0;
    if (tex->target == kGL_TEXTURE_2D) {
        vNear = tex->topDown ? 1 : 1 - f;
        vFar = tex->topDown ? 1 - f : 1;
    } else if (tex->target == kGL_TEXTURE_RECTANGLE) {
        u1 = w;
        vNear = tex->topDown ? h : (1 - f) * h;
        vFar = tex->topDown ? (1 - f) * h : h;
    }
    tex->Bind(0);
    glBegin(GL_QUADS);
    glColor4d(shade, shade, shade, alpha);
    glTexCoord2d(0, vNear);
    glVertex2d(0, 0);
    glTexCoord2d(u1, vNear);
    glVertex2d(w, 0);
    glColor4d(shade, shade, shade, 0);
    glTexCoord2d(u1, vFar);
    glVertex2d(w, f * h);
    glTexCoord2d(0, vFar);
    glVertex2d(0, f * h);
    glEnd();
    tex->UnBind();
}

int CtbxGL_ICarrousel::glDraw(double x, double y, double width, double height, SIZE& window, double alpha)
{
    pIterate();
    // Converts y from the top to GL's count from the bottom: window height 600, height 200 and y
    // 50 give 350.
    glViewport(static_cast<GLint>(x), static_cast<GLint>(window.cy - height - y), static_cast<GLsizei>(width),
               static_cast<GLsizei>(height));
    tbxGL_SetOrtho2D(width, height);
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At the camera distance of 600 this frustum is exactly width by height units, so an item at z
    // 0 appears at its pixel size. Top and bottom are swapped to make y grow downwards.
    glFrustum(-width / 1200, width / 1200, height / 1200, -height / 1200, 1, 10000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, -600, 0, 0, 0, 0, 1, 0);
    // Looking from -z towards the origin mirrors x, and this turns it back.
    glScaled(-1, 1, 1);

    const double shade = 1 - zoom * 0.7;
    auto itemAlpha = [&](const etbxGL_ICARROUSEL_TEX& it) {
        return stClampDP(1 - std::fabs(fade * it.offset), 0, 1) * alpha;
    };
    // Reflections get a pass of their own before the items, so that none of them covers a
    // neighbouring image.
    if (IsHorizontal() && alpha * reflectionAlpha > 0) {
        for (int i = 0; i < itemCount; ++i) {
            const etbxGL_ICARROUSEL_TEX& it = items[i];
            if (!it.texture)
                continue;
            glPushMatrix();
            place(it, height, it.height);
            drawReflection(it, shade, itemAlpha(it) * reflectionAlpha);
            glPopMatrix();
        }
    }
    for (int i = 0; i < itemCount; ++i) {
        etbxGL_ICARROUSEL_TEX& it = items[i];
        if (!it.texture && !IsProcedural())
            continue;
        glPushMatrix();
        place(it, height, 0);
        // Stored in the item so that a procedural callback can draw with the same shade and alpha.
        it.red = it.green = it.blue = shade;
        it.alpha = itemAlpha(it);
        if (IsProcedural())
            CB(2, &it);
        else
            it.texture->Draw(it.red, it.green, it.blue, it.alpha);
        glPopMatrix();
    }

    // Leaves a whole-window pixel projection for later drawing; the matrices from before the call
    // are not restored.
    glViewport(0, 0, window.cx, window.cy);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, window.cx, window.cy, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return 0;
}
