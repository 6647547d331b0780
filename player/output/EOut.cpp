#include "output/EOut.h"

#include "cal/ECal.h"
#include "gl/NormProgram.h"
#include "gl/Ortho.h"
#include "gl/QuadArrays.h"
#include "plat/gl_context.h"
#include "tb-gl/Program.h"
#include "window/WindowManager.h"

#include <GL/glew.h>

#include <algorithm>

namespace orx {

namespace {

// The flags that stretch the whole frame over the window (no aspect ratio)
// and flip it vertically: the composition's rows run bottom-up.
constexpr int kStretchFlipped = norm::kStretch | norm::kFlipY;

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

} // namespace

bool EOut::render(WindowManager& windows, const EOutSource& source, bool paces)
{
    const std::shared_ptr<Window> window = windows.find(name);
    if (!window || !window->hglrc)
        return false;
    const plat::WindowRect r = window->hwnd.rect();
    // Asked every frame, drawn or not, so that an exposure is answered by
    // the next frame whatever the main thread is busy with.
    const bool lost = window->hwnd.drawingLost();
    const ECal* cal = source.calibration;
    const Shown now{source.texture, cal, cal && (cal->flags.load() & ECal::kGLStarted) != 0, r.w, r.h, index};
    if (!source.changed && !lost && shown == now) {
        frames.countSkip();
        return false;
    }
    // A draw that is not made leaves nothing the window can be trusted to
    // show: the next frame draws whatever changed.
    shown.reset();
    if (!window->hglrc->makeCurrent(window->hdc))
        return false;
    w = r.w;
    h = r.h;

    drawSeries.start_time = tb::syo::clockSeconds();
    draw(source);
    drawSeries.Add(tb::syo::clockSeconds() - drawSeries.start_time, 0.0);

    swapSeries.start_time = tb::syo::clockSeconds();
    plat::swapBuffers(window->hdc, paces);
    const double swapped = tb::syo::clockSeconds();
    swapSeries.Add(swapped - swapSeries.start_time, 0.0);
    frames.countSwap(swapped, source.framePeriod, source.mediaDropped);
    // What is on show is this draw's until the next: an exposure leaves it
    // there for the redraw it asks for, rather than the server filling the
    // exposed part with the background colour in between.
    window->hwnd.keepDrawing();
    // Parts are drawn every frame they are asked for; what they leave is
    // not the picture `now` names.
    if (!source.byParts)
        shown = now;
    return true;
}

void OutputFrames::countSwap(double now, double period, uint64_t mediaDroppedTotal)
{
    drawnCount.fetch_add(1, std::memory_order_relaxed);
    if (swapped) {
        const double interval = now - lastSwap;
        periodSeries.Add(interval, 0.0);
        if (interval > 1.5 * period)
            lateCount.fetch_add(1, std::memory_order_relaxed);
        if (mediaDroppedTotal > droppedSeen)
            droppedCount.fetch_add(mediaDroppedTotal - droppedSeen, std::memory_order_relaxed);
    }
    swapped = true;
    lastSwap = now;
    droppedSeen = std::max(droppedSeen, mediaDroppedTotal);
}

void EOut::draw(const EOutSource& source)
{
    std::array<float, 16> mvp = topLeftOrtho(static_cast<float>(w), static_cast<float>(h));
    if (!vao) {
        QuadArrays quad;
        quad.make();
        vao = quad.vao;
        vbo = quad.vbo;
    }

    // The composition is opaque: blending it over the cleared window would
    // give the same pixels at the cost of reading every one of them back.
    glDisable(GL_BLEND);
    // Nothing an output draws is tested against depth or stencil, so their
    // buffers are left as they are: clearing the depth alone of a packed
    // depth-stencil buffer costs a software renderer a masked write of
    // every pixel, a frame.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glViewport(0, 0, w, h);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    if (source.byParts) {
        drawParts(source);
    } else if (partsTexture) {
        glDeleteTextures(1, &partsTexture);
        partsTexture = 0;
        partsTextureW = partsTextureH = 0;
    }
    if (source.texture && engine && !source.byParts) {
        const float fw = static_cast<float>(w);
        const float fh = static_cast<float>(h);
        ECal* cal = source.calibration;
        if (cal && (cal->flags.load() & ECal::kGLStarted) == 0) {
            // Nothing shows before the calibration's GL start.
        } else if (source.picture) {
            const QuadArraysInPlace own(vao);
            source.picture(mvp.data(), fw, fh);
        } else if (cal) {
            cal->draw(mvp.data(), kWhite, 0.0f, 0.0f, fw, fh, 0, source.texture, index, vao);
        } else if (tb::glsl::Program* quad = source.quadProgram; quad && quad->Use(false)) {
            quad->setUniform2i("align", 0, 0);
            quad->setUniform1f("scale", 1.0f);
            quad->setUniform2f("off", 0.0f, 0.0f);
            norm::drawTexture(quad, source.texture, vao, mvp.data(), kWhite, 0.0f, 0.0f, fw, fh, kStretchFlipped);
        }
    }

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    ++drawFrameCount;
}

void EOut::drawParts(const EOutSource& source)
{
    const std::array<float, 16> mvp = topLeftOrtho(static_cast<float>(w), static_cast<float>(h));
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    tb::glsl::Program* quad = source.quadProgram;
    for (size_t k = 0; k < parts.size(); ++k) {
        const EOutPart& part = parts[k];
        const bool adds = k > 0 && quad;
        if (adds) {
            // What the parts before drew is kept aside, for this one's
            // calibration reads and overwrites the window's picture.
            if (!partsTexture || partsTextureW != w || partsTextureH != h) {
                if (partsTexture)
                    glDeleteTextures(1, &partsTexture);
                glGenTextures(1, &partsTexture);
                glBindTexture(GL_TEXTURE_2D, partsTexture);
                glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                partsTextureW = w;
                partsTextureH = h;
            }
            glBindTexture(GL_TEXTURE_2D, partsTexture);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
            glBindTexture(GL_TEXTURE_2D, 0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        if (part.calibration && part.texture && (part.calibration->flags.load() & ECal::kGLStarted) != 0)
            part.calibration->draw(mvp.data(), kWhite, 0.0f, 0.0f, fw, fh, 0, part.texture, part.index, vao);
        if (adds && quad->Use(false)) {
            glViewport(0, 0, w, h);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            quad->setUniform2i("align", 0, 0);
            quad->setUniform1f("scale", 1.0f);
            quad->setUniform2f("off", 0.0f, 0.0f);
            norm::drawTexture(quad, partsTexture, vao, mvp.data(), kWhite, 0.0f, 0.0f, fw, fh, kStretchFlipped);
            glDisable(GL_BLEND);
        }
    }
}

void EOut::requestWindow(WindowManager& windows, uint32_t style, uint32_t exstyle)
{
    const double now = tb::syo::clockSeconds();
    // The main thread carries requests out in a batch per main-loop pass;
    // asking every frame would only pile up moves of the new window.
    const bool samePlace = windowAsk.x == x && windowAsk.y == y && windowAsk.w == w && windowAsk.h == h;
    if (windowAsk.pending && samePlace && now - windowAsk.at < kWindowAskRetry)
        return;
    if (windows.postRequest(wnd_msg_create, name.c_str(), x, y, w, h, style, exstyle))
        windowAsk = WindowAsk{true, x, y, w, h, now};
}

} // namespace orx
