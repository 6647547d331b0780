// The GL thread: its start, the frame loop and the composition of every
// frame.
#include "engine/Engine.h"

#include "gl/NormProgram.h"
#include "gl/Ortho.h"
#include "gl/QuadArrays.h"
#include "plat/gl_context.h"
#include "plat/resources.h"
#include "plat/thread.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"
#include "tbxMM/ImageCodec.h"
#include "window/WindowManager.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace orx {

namespace {

constexpr int32_t kDefaultSpaceSide = 1280;
constexpr GLint kSpaceSideLimit = 8192;
constexpr int kStretch = 32; // the quad program's flag: the source fills the rectangle
constexpr uint32_t kSpareTextureResource = 103;

// Moving bars over the composition: a vertical band 40 pixels wide and a
// horizontal one of the same share of the height, both sweeping 10 pixels
// per unit of `t`. Drawn with the stretch flag, so that p is the pixel
// position whatever texture is bound.
const char* const kStatsFragmentText = R"glsl(#version 330 core
uniform vec2 size = vec2(0.0, 0.0);
uniform float t = 0.0;

in vec2 uv;

out vec4 fragColor;

void main()
{
    vec2 p = uv * size;
    bool bar = mod(p.x - 10.0 * t, size.x) < 40.0 || mod(p.y - 10.0 * t, size.y) < 40.0 * size.x / size.y;
    float g = bar ? 1.0 : 0.0;
    fragColor = vec4(g, 0.0, 0.0, g);
}
)glsl";

// Media are blended over one another by their fade, but the composition
// itself stays opaque: its alpha is never written. Were it blended too, a
// half-faded media would leave alpha 0.75 behind, and every output, which
// draws the composition with blending on, would darken the picture once
// more (a cross-fade's midpoint a third darker than composed).
void blendKeepingOpaque()
{
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
}

double elapsedSince(double start)
{
    return tb::syo::clockSeconds() - start;
}

// How long a frame loop with nothing to do sleeps unwoken before it runs a
// frame all the same: a change that came without a wake is seen no later.
constexpr auto kIdleLimit = std::chrono::seconds(5);

// What a frame spends on media that only settle (a show's objects opened or
// unloaded by the thousand), so that the frames and the messages after a
// large show's load keep their pace; the rest waits for the next frames.
constexpr double kSettleSeconds = 0.004;

// How long before its end a media that ends on its own is composed rather
// than drawn by the one output itself: more than any frame a loaded machine
// runs late by, so that the last picture it draws is in the composition.
constexpr double kEndNearSeconds = 0.5;

// GL thread: whether `m` may end by itself (its length or its file run
// out) before a frame composes its picture again. The outputs then hold
// its last picture from the composition until its end is carried out. A
// media standing still is drawn no more until its end wakes the loop.
bool mayEndUnannounced(const EMedia& m)
{
    if (m.play_state.load() != EMedia::kPlaying || m.loop.load() || m.IsPaused())
        return false;
    const double duration = m.GetDuration();
    if (!(duration > 0) || duration >= std::numeric_limits<float>::max())
        return false;
    return m.standsStill() || duration - m.GetTime() < kEndNearSeconds;
}

// Set on the GL thread, whose own changes its frames look at anyway.
thread_local bool t_frameThread = false;

// Seconds until one of a frame's media changes by itself: 0 when one
// does not stand still, infinity when none changes by its clock.
double ownChangeIn(const std::vector<EMedia*>& frameMedia)
{
    double soonest = std::numeric_limits<double>::infinity();
    for (const EMedia* m : frameMedia) {
        if (!m->standsStill())
            return 0;
        soonest = std::min(soonest, m->secondsToOwnChange());
    }
    return soonest;
}

// Remakes the composition when the size changed, with a log line; true then.
bool resizeComposition(const tb::log::Obj& logger, GLFrameBuffer& composition, FrameLoop::SpaceSize size)
{
    if (composition.fbo && composition.texture.width == size.w && composition.texture.height == size.h)
        return false;
    // A size without a picture leaves no framebuffer, once.
    if (!composition.fbo && (size.w <= 0 || size.h <= 0))
        return false;
    if (composition.fbo)
        logger.log("Composition %dx%d (was %dx%d)", size.w, size.h, composition.texture.width,
                   composition.texture.height);
    else
        logger.log("Composition %dx%d", size.w, size.h);
    composition.Resize(size.w, size.h);
    return true;
}

} // namespace

void Engine::mainWorker()
{
    t_frameThread = true;
    {
        std::lock_guard lk(wakerMutex);
        frameWaker = plat::ThreadWaker::ofThisThread();
    }
    plat::setCurrentThreadName("orx-gl");
    // A frame never waits for the disk, the log file's included.
    log_HandOffThisThread();
    {
        ScopeLog scope(this, "mainWorkert()");
        glState.exchange(kGLStarting);
        bool created = false;
        {
            // The driver's threads start with the root context: theirs,
            // not the GL thread's.
            const plat::NameForStartedThreads driver("gl-driver");
            created = gl_OnCreate();
        }
        // The frames run at normal priority, never above the sound: a
        // real-time GL thread took the processor from the audio server and
        // its clients, which then lost periods (heard as clicks and gaps).
        int32_t starting = kGLStarting;
        // A Stop that came during the GL start wins over the loop.
        if (created && glState.compare_exchange_strong(starting, kGLRunning))
            runFrames();
        if (created) {
            releaseGLObjects();
            { ScopeLog destroy(this, "gl_OnDestroy()"); }
        }
        plat::GLContext::releaseCurrent();
        if (created)
            glState.exchange(kGLFinished);
    }
    // No load is carried out any more: nothing may wait for one.
    opens.done(-1);
    std::lock_guard lk(glDoneMutex);
    glDone = true;
    glDoneCv.notify_all();
}

void Engine::runFrames()
{
    frameCount.store(0);
    startTime = tb::syo::clockSeconds();
    double meterStart = startTime;
    int meterFrames = 0;
    while (glState.load() == kGLRunning) {
        // What woke the loop before this point is looked at by this frame.
        wakeGiven.exchange(false, std::memory_order_acq_rel);
        const double now = tb::syo::clockSeconds();
        if (meterFrames == 10) {
            frameStats.addFramePeriod((now - meterStart) / 10.0);
            meterFrames = 0;
            meterStart = now;
        }
        ++meterFrames;
        time = frameCount.load() == 0 ? 0.0 : tb::syo::clockSeconds() - startTime;
        if (!gl_OnIterate(time)) {
            error("mainWorker->gl_OnIterate()");
            int32_t expected = kGLRunning;
            glState.compare_exchange_strong(expected, kGLFrameFailed);
            return;
        }
        const uint64_t frames = frameCount.fetch_add(1) + 1;
        frameStats.frameSeries.Add(static_cast<double>(frames), 0);
        if (!framesDue && glState.load() == kGLRunning) {
            waitForWork();
            // The frame periods are of runs of paced frames: a frame before
            // a wait is not held to the display's rate, and the frames a
            // standing show runs now and then (a status read, an edit) are
            // no output rate at all.
            meterFrames = 0;
            meterStart = tb::syo::clockSeconds();
        }
    }
}

void FrameLoop::wakeFrames()
{
    if (t_frameThread || wakeGiven.exchange(true, std::memory_order_acq_rel))
        return;
    std::lock_guard lk(wakerMutex);
    frameWaker.wake();
}

std::chrono::steady_clock::time_point FrameLoop::idleLimitFrom(double seconds)
{
    const auto now = std::chrono::steady_clock::now();
    if (!(seconds < std::chrono::duration<double>(kIdleLimit).count()))
        return now + kIdleLimit;
    return now + std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void FrameLoop::waitForWork()
{
    idleWaits.fetch_add(1, std::memory_order_relaxed);
    waiting.store(true);
    plat::waitMessage(idleUntil);
    waiting.store(false);
    // Taking the window events in marks the exposed outputs' pictures lost,
    // for the next frame to draw again; nothing else is posted to this
    // thread.
    plat::Msg msg;
    while (plat::peekMessage(&msg)) {
    }
}

// After a frame's draws: whether the next frame has work without a wake.
bool Engine::framesDueUnwoken(bool stale, size_t presented) const
{
    // A change is looked at once more by the frame after it: what a message
    // started, what a new picture or a draw leads to. Messages this thread
    // posted after its drain (the playlist pass playing a jump) wake
    // nothing: they wait in the ring for the next frame.
    if (frameMessages > 0 || stale || presented > 0 || frameCount.load() == 0 || ring.waiting())
        return true;
    // What moves by itself: media that play (but stand still), start, fade,
    // load or unload, or wait to settle, the moving bars, a cue's play on
    // its way, removed cues' media.
    if (showStats.load() != 0 || keepsPicture || mediaPart.orphanSweepAsked.load() ||
        !mediaPart.playingOrphans.empty() || mediaPart.manager.settlingLeft() || ownChangeIn(frameMedia) <= 0)
        return true;
    // What is retried each frame until it succeeds: handlers' and
    // calibrations' GL starts, an output's window on its way.
    for (const EMediaHandler* h : mediaPart.manager.installed())
        if (h->state.load() == EMediaHandler::kGLStartPending)
            return true;
    for (const ECalHandler* h : calManager.installed()) {
        if (h->state.load() == ECalHandler::kGLStartPending)
            return true;
        for (const ECal* cal : h->cals) {
            const uint8_t flags = cal->flags.load();
            const bool starting = (flags & ECal::kLoaded) != 0 && (flags & ECal::kGLStarted) == 0;
            if (cal->closeState.load() == ECal::kCloseAsked || (starting && cal->closeState.load() == ECal::kOpen))
                return true;
        }
    }
    if (!windowManager)
        return false;
    return std::any_of(outputs.begin(), outputs.end(), [this](const auto& out) {
        const std::shared_ptr<Window> window = windowManager->find(out->name);
        return !window || !window->hglrc;
    });
}

bool Engine::gl_OnCreate()
{
    ScopeLog scope(this, "gl_OnCreate()");
    if (!util_StartOpenGLExt())
        return error("mainWorker() / Cannot start GLEW");
    if (!rootWindow || !rootWindow->createGLContext())
        return error("mainWorker() / Cannot create context");
    if (!rootWindow->hglrc->makeCurrent(rootWindow->hdc))
        return error("mainWorker() / Cannot create context");

    // GLX has no GPU-affinity entry points, so there is nothing of them to
    // report.
    const GLubyte* vendor = glGetString(GL_VENDOR);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    if (vendor)
        log_Print("GL_VENDOR=[%s]", reinterpret_cast<const char*>(vendor));
    else
        log_PrintError("No GL_VENDOR");
    if (renderer)
        log_Print("GL_RENDERER=[%s]", reinterpret_cast<const char*>(renderer));
    else
        log_PrintError("No GL_RENDERER");

    tb::glsl::initLib();
    quadProgram = norm::createProgram();
    statsProgram = tb::glsl::Program::CreateFromVertFragText(norm::kVertexText, kStatsFragmentText);

    // A core context draws nothing without a vertex array bound; the
    // programs make their corners from the vertex index and never read it.
    QuadArrays quad;
    quad.make();
    quadVAO = quad.vao;
    quadVBO = quad.vbo;

    GLint maxTexture = 0, maxRenderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    log("GL_MAX_TEXTURE_SIZE=%d", maxTexture);
    log("GL_MAX_RENDERBUFFER_SIZE_EXT=%d", maxRenderbuffer);
    const int32_t side = std::min(maxTexture, kSpaceSideLimit);
    pixelMaxSpaceSize = SpaceSize{side, side};
    log("pixelMaxSpaceSize=%dx%d", pixelMaxSpaceSize.w, pixelMaxSpaceSize.h);
    // The composition is made by the first frame, at the size that frame
    // needs: made here at the limit, it would cost the start-up a quarter of
    // a gigabyte of texture only to be remade a moment later.
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    log("GL_MAX_VIEWPORT_DIMS=%dx%d", viewport[0], viewport[1]);
    outputs.setViewportLimit(viewport[0], viewport[1]);

    loadSpareTexture();
    return true;
}

void Engine::releaseGLObjects()
{
    // Nothing draws once the loop has ended, so the GL objects go with it
    // rather than outliving the engine.
    if (!rootWindow || !rootWindow->hglrc || !rootWindow->hglrc->makeCurrent(rootWindow->hdc))
        return;
    mediaPart.manager.glEnd();
    for (tb::glsl::Program** program : {&quadProgram, &statsProgram}) {
        if (*program) {
            (*program)->Destroy();
            delete *program;
            *program = nullptr;
        }
    }
    QuadArrays{quadVAO, quadVBO}.release();
    quadVAO = quadVBO = 0;
    composition.release();
    for (PartComposition& part : partCompositions)
        part.target.release();
    partCompositions.clear();
    spareTexture.release();
    // The calibration kinds' programs were made in this context too.
    for (ECalHandler* handler : calManager.installed()) {
        for (auto& [key, program] : handler->programs) {
            if (program) {
                program->Destroy();
                delete program;
            }
        }
        handler->programs.clear();
    }
}

void FrameLoop::loadSpareTexture()
{
    const plat::Resource res = plat::findResource(nullptr, kSpareTextureResource, "PNG");
    if (!res.data || res.size == 0)
        return;
    SIZE size{};
    int bits = 0;
    const uint32_t length = static_cast<uint32_t>(res.size);
    if (!tbx_iProc_FF_GetImageSizeFromBuffer(res.data, length, &size, "png", &bits) || size.cx <= 0 ||
        size.cy <= 0 || (bits != 24 && bits != 32))
        return;
    // A resource is ours, but its size still comes from a file: bound it like
    // any other before allocating.
    if (size.cx > kSpaceSideLimit || size.cy > kSpaceSideLimit)
        return;
    const uint32_t bytesPerPixel = static_cast<uint32_t>(bits) / 8;
    std::vector<unsigned char> pixels(static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy) * bytesPerPixel);
    const uint32_t w = static_cast<uint32_t>(size.cx);
    const uint32_t h = static_cast<uint32_t>(size.cy);
    if (!tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(res.data, length, pixels.data(), w, h,
                                                             static_cast<uint32_t>(bits), bytesPerPixel, 8, "png"))
        return;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (bits == 32)
        spareTexture.Create(size.cx, size.cy, GL_RGBA8, GL_BGRA, pixels.data());
    else
        spareTexture.Create(size.cx, size.cy, GL_RGB8, GL_BGR, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void Engine::frameStep(double t)
{
    double start = tb::syo::clockSeconds();
    mediaPart.manager.glStep(MediaTick{t, show.masterAudioLevel(), tb::syo::clockSeconds() + kSettleSeconds});
    mediaStepSeries.Add(elapsedSince(start), 0);

    start = tb::syo::clockSeconds();
    calManager.gl_stepHandlers(t);
    calStepSeries.Add(elapsedSince(start), 0);

    start = tb::syo::clockSeconds();
    frameMessages = drainMsgRing([this](EngineMsg& m) { processMsg(m); });
    closeOrphanedMedia();
    drainSeries.Add(elapsedSince(start), 0);

    start = tb::syo::clockSeconds();
    playlistTick();
    flushSysPosts();
    playlistSeries.Add(elapsedSince(start), 0);
}

Engine::SpaceSize Engine::compositionSize()
{
    SpaceSize size;
    // A playing media is never at rest.
    collectLiveMedia();
    for (const EMedia* m : frameMedia) {
        if (m->play_state.load() != EMedia::kPlaying)
            continue;
        size.w = std::max(size.w, m->info.width);
        size.h = std::max(size.h, m->info.height);
    }
    // Between one cue's end and the next one's start nothing plays for a
    // frame or two: the composition keeps its size through them, rather than
    // being remade at the default size and again at the next picture's,
    // each a new texture to fill in the middle of a cue change.
    if (size.w <= 0 && composition.fbo)
        size = SpaceSize{composition.texture.width, composition.texture.height};
    if (size.w <= 0)
        size = SpaceSize{kDefaultSpaceSide, kDefaultSpaceSide};
    // Sizes come from media files: a file that claims a huge picture must
    // not make the frame allocate gigabytes.
    size.w = std::min(size.w, pixelMaxSpaceSize.w);
    size.h = std::min(size.h, pixelMaxSpaceSize.h);
    // Every output stretches the whole composition over its window: pixels
    // beyond the largest output's would be composed for no one to see.
    SpaceSize shown;
    for (const auto& out : outputs) {
        if (out->w <= 0 || out->h <= 0)
            continue;
        shown.w = std::max(shown.w, out->w);
        shown.h = std::max(shown.h, out->h);
    }
    if (shown.w > 0) {
        size.w = std::min(size.w, shown.w);
        size.h = std::min(size.h, shown.h);
    }
    return size;
}

bool Engine::gl_OnIterate(double t)
{
    composeSeries.start_time = tb::syo::clockSeconds();
    const bool haveRoot = rootWindow && rootWindow->hglrc;
    if (haveRoot)
        rootWindow->hglrc->makeCurrent(rootWindow->hdc);

    frameStep(t);

    const double drawStart = tb::syo::clockSeconds();
    const SpaceSize size = compositionSize();
    const bool remade = resizeComposition(*this, composition, size);
    // A picture that has not changed is shown again as the outputs hold it:
    // only what changes it costs a draw. While the one output can draw the
    // picture itself, it does, and nothing is composed: a software renderer
    // would otherwise pass over every pixel twice for each new picture (for
    // a video, each of its frames). The composition is brought up to date
    // only once an output needs it again.
    const bool stale = compositionStale(size, remade) && composition.fbo;
    // The picture held for a cue on its way is drawn again from the
    // composition (an output exposed meanwhile): the media that made it
    // may draw nothing any more, or be freed (see keepPictureComposed).
    // Cues on different calibrations mixing are drawn each through its own.
    const bool byParts = haveRoot && composeParts(size);
    const bool direct =
        composition.fbo && haveRoot && windowManager && !holdingPicture && !byParts && outputDrawsLayers();
    if ((stale || (compositionBehind && !holdingPicture)) && !direct) {
        composeFrame(t, size);
        composeCount.fetch_add(1, std::memory_order_relaxed);
        compositionBehind = false;
    } else if (stale) {
        compositionBehind = true;
    }
    drawSeries.Add(elapsedSince(drawStart), 0);
    composeSeries.Add(elapsedSince(composeSeries.start_time), 0);

    size_t presented = 0;
    if (windowManager && haveRoot) {
        const double outStart = tb::syo::clockSeconds();
        EOutSource source{.texture = composition.texture.name,
                          .quadProgram = quadProgram,
                          .framePeriod = frameStats.period.load(),
                          .mediaDropped = frameStats.mediaDroppedTotal(),
                          .calibration = playingCalibration(),
                          .changed = stale || byParts,
                          .byParts = byParts};
        if (direct)
            source.picture = [this](const float* mvp, float w, float h) { drawLayers(mvp, w, h); };
        presented = outputs.gl_render(*windowManager, rootWindow->hglrc.get(), source);
        outputSeries.Add(elapsedSince(outStart), 0);
    }
    // The root window is never shown: its swap would present nothing. The
    // outputs' swaps hold the loop to the display's rate; without them the
    // frame waits out the rest of a display period itself, rather than
    // spinning.
    framesDue = framesDueUnwoken(stale, presented);
    if (!framesDue)
        idleUntil = idleLimitFrom(ownChangeIn(frameMedia));
    // What the messages changed may show or hide windows: the main thread,
    // which may be sleeping, looks.
    if (frameMessages > 0 && windowManager)
        windowManager->wakePump();
    if (presented == 0 && framesDue)
        waitFramePeriod(composeSeries.start_time);
    return true;
}

void FrameLoop::waitFramePeriod(double frameStart)
{
    const double left = frameStart + frameStats.period.load() - tb::syo::clockSeconds();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

// Takes this frame's layers into `composed`; true when the picture they
// make may differ from the one the composition holds.
bool Engine::compositionStale(SpaceSize size, bool remade)
{
    // Only this thread removes media from the list and frees them, so the
    // copy stays valid for the draw, and the list is not held while drawing.
    // A media at rest draws nothing and is no layer: a show's loaded cues
    // cost its frames nothing.
    collectLiveMedia();
    framePicture.layers.clear();
    framePicture.size = size;
    framePicture.back = frameBackColor;
    framePicture.stats = showStats.load() != 0;
    // A message carried out may have changed anything; the moving bars and
    // a kind that does not report its picture's changes change every frame.
    bool stale = remade || !composedValid || frameMessages > 0 || framePicture.stats;
    bool showing = false;
    for (EMedia* m : frameMedia) {
        const uint8_t flags = m->flags.load();
        if ((flags & EMedia::kGLStarted) == 0)
            continue;
        stale = stale || !m->tracksPicture;
        const uint8_t state = m->play_state.load();
        showing = showing || m->drawsPicture();
        const ECal* cal = m->calibrationPath.empty() ? nullptr : calList.findByPath(m->calibrationPath);
        framePicture.layers.push_back(ComposedLayer{m, m->pictureSerial(), static_cast<float>(m->fadeValue(1)), flags,
                                                    state, m->unload_state.load(), m->paused.load(), nullptr, cal});
    }
    mixCrossfades(framePicture.layers);
    // Between the end of one cue and the first picture of the cue asked
    // for (a cut, a cue played again, the next cue after one that ended on
    // its own) nothing draws: the outputs keep the last picture rather
    // than flash the background colour, until the new media draws or its
    // play comes to nothing, or the end of a cue that leads nowhere is
    // carried out. The moving bars are never held.
    // The media the status names as playing may have ended since the
    // playlist pass (its worker ends it at any moment): the picture stays
    // with the status until the frame that carries out its end.
    const uint8_t named = statusMedia ? statusMedia->play_state.load() : static_cast<uint8_t>(EMedia::kIdle);
    const bool endedSinceStatus = named == EMedia::kStopAsked || named == EMedia::kEnded;
    // A cue played again while its picture is on show, alone or in a mix,
    // draws nothing while it starts again: the picture stays as it was,
    // rather than what else plays taking its share.
    const bool askedWasShown =
        askedMedia && !askedMedia->drawsPicture() &&
        std::any_of(composed.layers.begin(), composed.layers.end(), [this](const ComposedLayer& layer) {
            return layer.media == askedMedia && layer.play == EMedia::kPlaying;
        });
    holdingPicture = (keepsPicture || endedSinceStatus) && (!showing || askedWasShown) && composedValid && !remade &&
                     !framePicture.stats;
    if (holdingPicture)
        return false;
    stale = stale || !(framePicture == composed);
    std::swap(framePicture, composed);
    composedValid = true;
    return stale;
}

void FrameLoop::keepPictureComposed()
{
    if (!compositionBehind || !composedValid || !composition.fbo)
        return;
    composeFrame(time, composed.size);
    composeCount.fetch_add(1, std::memory_order_relaxed);
    compositionBehind = false;
}

void FrameLoop::mixCrossfades(std::vector<ComposedLayer>& layers)
{
    // Each media crossfaded into, with every layer crossfading into it, is
    // one mix: the layers' levels are their shares of the picture, and each
    // is drawn at the opacity that gives it its share under the layers
    // drawn over it. A cue that changed again during a crossfade brings
    // the two it was mixing with it, and no share of the three is lost to
    // the background.
    for (size_t k = 0; k < layers.size(); ++k) {
        const EMedia* into = layers[k].media;
        bool mixed = false;
        for (const ComposedLayer& layer : layers)
            mixed = mixed || (layer.media->crossfadeInto() == into && into != layer.media);
        if (!mixed)
            continue;
        const auto member = [into](const ComposedLayer& layer) {
            return layer.media == into || layer.media->crossfadeInto() == into;
        };
        // A member that draws nothing (a clip that reached its end before
        // its fade-out did, a cue whose picture is not up) leaves its share
        // to those that draw, rather than to the background.
        float drawn = 0;
        for (const ComposedLayer& layer : layers)
            if (member(layer) && layer.play == EMedia::kPlaying)
                drawn += layer.alpha;
        if (drawn > 1e-4f && drawn < 1.0f)
            for (ComposedLayer& layer : layers)
                if (member(layer) && layer.play == EMedia::kPlaying)
                    layer.alpha = std::min(1.0f, layer.alpha / drawn);
        // A picture that may have alpha shows, where it is clear, what lies
        // beneath it: an opacity for the whole layer cannot give each
        // member its share there and elsewhere at once. Such a mix is drawn
        // by its shares instead (drawMix).
        // Members on different calibrations are drawn so as well, each
        // through its own (composeParts).
        bool seeThrough = false;
        for (const ComposedLayer& layer : layers)
            seeThrough = seeThrough ||
                         (member(layer) && layer.play == EMedia::kPlaying && !layer.media->picture_opaque.load()) ||
                         (member(layer) && layer.cal != layers[k].cal);
        if (seeThrough) {
            for (ComposedLayer& layer : layers)
                if (member(layer))
                    layer.mix = into;
            continue;
        }
        // From the top down: what the layers above take, the ones below
        // are seen through. A layer above that does not play or lets its
        // background through does not cover what lies under it.
        float above = 0;
        for (size_t i = layers.size(); i-- > 0;) {
            ComposedLayer& layer = layers[i];
            if (!member(layer) || (layer.media == into && layer.play != EMedia::kPlaying))
                continue;
            const float share = layer.alpha;
            const float seen = 1.0f - above;
            if (above > 0)
                layer.alpha = seen > 1e-4f ? std::min(1.0f, share / seen) : 1.0f;
            if (layer.play == EMedia::kPlaying && layer.media->picture_opaque.load())
                above += share;
        }
    }
}

bool FrameLoop::outputDrawsLayers() const
{
    if (composed.stats || outputs.size() != 1)
        return false;
    if (const ECal* cal = playingCalibration(); cal && !cal->drawsWholeFrame())
        return false;
    // A freed media's layer draws nothing, on any context. A mix drawn by
    // its shares keeps its sum in the alpha of the framebuffer it is drawn
    // into, which the composition has and a window may not.
    // One that may end unannounced leaves its last picture held from the
    // composition (an exposure draws it from there).
    return std::all_of(composed.layers.begin(), composed.layers.end(), [](const ComposedLayer& layer) {
        return !layer.media ||
               (layer.media->drawsOnAnyContext && !layer.mix && !mayEndUnannounced(*layer.media));
    });
}

size_t FrameLoop::forgetMedia(const std::unordered_set<const EMedia*>& gone)
{
    const auto isGone = [&gone](const EMedia* m) { return gone.count(m) != 0; };
    size_t onShow = 0;
    for (ComposedLayer& layer : composed.layers) {
        if (layer.media && isGone(layer.media)) {
            layer.media = nullptr;
            ++onShow;
        }
    }
    // The picture before `composed`, compared with nothing until the next
    // frame fills it anew.
    framePicture.layers.clear();
    std::erase_if(frameMedia, isGone);
    std::erase_if(playingMedia, isGone);
    if (statusMedia && isGone(statusMedia))
        statusMedia = nullptr;
    if (askedMedia && isGone(askedMedia))
        askedMedia = nullptr;
    return onShow;
}

void Engine::mediaFreed(const std::unordered_set<const EMedia*>& gone)
{
    // Rare (a cue change whose next picture is not up yet), and what a
    // person reading the log of a fault on the outputs wants to know.
    if (const size_t onShow = forgetMedia(gone))
        log("Freed %zu media whose picture stays on show", onShow);
}

void FrameLoop::composeFrame(double t, SpaceSize size)
{
    const std::array<float, 16> mvp = topLeftOrtho(static_cast<float>(size.w), static_cast<float>(size.h));
    glBindFramebuffer(GL_FRAMEBUFFER, composition.fbo);
    glViewport(0, 0, size.w, size.h);
    drawLayers(mvp.data(), static_cast<float>(size.w), static_cast<float>(size.h));
    if (showStats.load() != 0)
        drawStats(t, static_cast<float>(size.w), static_cast<float>(size.h), mvp.data());
    blendKeepingOpaque();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FrameLoop::drawLayers(const float* mvp, float w, float h)
{
    glClearColor(static_cast<float>(frameBackColor.r) / 255.0f, static_cast<float>(frameBackColor.g) / 255.0f,
                 static_cast<float>(frameBackColor.b) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    drawLayersOver(mvp, w, h, nullptr);
}

void FrameLoop::drawLayersOver(const float* mvp, float w, float h, const PartKey* part)
{
    glEnable(GL_BLEND);
    blendKeepingOpaque();
    glDisable(GL_DEPTH_TEST);
    for (size_t i = 0; i < composed.layers.size(); ++i) {
        const ComposedLayer& layer = composed.layers[i];
        if (!layer.media)
            continue;
        if (layer.mix) {
            // Drawn with the first of its members.
            const bool first = std::none_of(composed.layers.begin(), composed.layers.begin() + long(i),
                                            [&layer](const ComposedLayer& l) { return l.mix == layer.mix; });
            if (first)
                drawMix(layer.mix, i, mvp, w, h, part);
            continue;
        }
        if (part && layer.cal != part->cal)
            continue;
        const float color[4] = {1.0f, 1.0f, 1.0f, layer.alpha};
        layer.media->OnGLDraw(mvp, color, 0.0f, 0.0f, w, h, kStretch);
    }
    blendKeepingOpaque();
}

void FrameLoop::drawMix(const EMedia* into, size_t first, const float* mvp, float w, float h, const PartKey* part)
{
    // With s the members' shares, a their pictures' alpha and c their
    // colours, over U (what lies beneath):
    //     U * (1 - sum(s * a)) + sum(s * a * c),
    // each member's own picture over U at its share. The sum of s * a is
    // gathered in the alpha first, then U is scaled by what is left of it,
    // then the members are added.
    const auto drawMembers = [&](bool gathering) {
        for (size_t i = first; i < composed.layers.size(); ++i) {
            const ComposedLayer& layer = composed.layers[i];
            const bool shown = !part || (gathering ? std::find(part->gather.begin(), part->gather.end(), layer.cal) !=
                                                         part->gather.end()
                                                   : layer.cal == part->cal);
            if (layer.media && layer.mix == into && shown) {
                const float color[4] = {1.0f, 1.0f, 1.0f, layer.alpha};
                layer.media->OnGLDraw(mvp, color, 0.0f, 0.0f, w, h, kStretch);
            }
        }
    };
    GLfloat back[4] = {0, 0, 0, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, back);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ONE);
    drawMembers(true);

    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glBlendFuncSeparate(GL_ZERO, GL_ONE_MINUS_DST_ALPHA, GL_ZERO, GL_ONE);
    drawStats(0, w, h, mvp); // its colours are not taken
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
    drawMembers(false);

    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(back[0], back[1], back[2], back[3]);
    blendKeepingOpaque();
}

void FrameLoop::drawStats(double t, float w, float h, const float* mvp)
{
    if (!statsProgram || !statsProgram->Use(false))
        return;
    statsProgram->setUniform1i("stex", 0);
    statsProgram->setUniformMat4fv("mvp", const_cast<float*>(mvp), 1, GL_FALSE);
    statsProgram->setUniform2f("pos", 0.0f, 0.0f);
    statsProgram->setUniform2f("size", w, h);
    statsProgram->setUniform1i("flags", kStretch);
    statsProgram->setUniform1f("t", static_cast<float>(t * 60.0));
    glBindVertexArray(quadVAO);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    statsProgram->UnUse();
}

} // namespace orx
