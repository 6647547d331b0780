// The render side of the GL window: the thread's set-up, its frames, the
// worker contexts and the manual mode that runs the same cycle.
#include "tbxMM/tbxGL_Helpers.h"
#include "KitFail.h"
#include "tbxMM/tbxIGLWnd.h"
#include "tbx_64/appmsg.h"

#include "plat/thread.h"

#include <GL/glew.h>

#include <algorithm>

namespace {
using tbxmm_internal::kFail;
// Caps the workers and their contexts: setUp turns a request for 40 into 32.
constexpr int kMaxWorkers = 32;
} // namespace

// The pool calls a plain function, so the window is recovered from pool->owner, which setUp fills
// before it creates the pool.
int CtbxIGLWnd::_IGL_pwmqInst_CB(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag)
{
    auto* self = worker && worker->pool ? static_cast<CtbxIGLWnd*>(worker->pool->owner) : nullptr;
    return self ? self->IGL_pwmqInst_CB(worker, item, flag) : kFail;
}

// Binds the worker's context before the hook when flag is 1 and releases it after the hook when
// flag is 2, so that the hook can still use GL in both calls. The context is null when the index
// is out of range or setUp could not create one; the hook runs all the same.
int CtbxIGLWnd::IGL_pwmqInst_CB(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag)
{
    const int i = worker->index;
    plat::GLContext* context = i >= 0 && i < kMaxWorkers ? workerContexts[i].get() : nullptr;
    if (flag == 1 && context && !context->makeCurrent(workerBuffers[i]))
        appmsg("ERROR> wglMakeCurrent (worker %d)", i);
    const int r = IGLWnd_OnPWMsg(worker, item, flag, context);
    if (flag == 2 && context)
        plat::GLContext::releaseCurrent();
    return r;
}

int CtbxIGLWnd::setUp()
{
    dc = m_wnd.deviceContext();
    if (!dc) {
        appmsg("ERROR hDC");
        return kFail;
    }
    if (pixelFormat == -1)
        pixelFormat = dc.pixelFormat;
    rc = plat::GLContext::create(dc, {4, 5, false, false});
    if (!rc) {
        appmsg("ERROR> wglCreateContext");
        return kFail;
    }
    if (!rc->makeCurrent(dc)) {
        appmsg("ERROR> wglMakeCurrent");
        return kFail;
    }
    frameCounter = 0;
    startTime = appGetTime();
    time = 0;
    tbxGL_Init();
    glewInit();
    // glewInit can leave an error behind from its own probing; reading it here keeps it from being
    // blamed on a later call.
    glGetError();
    gpuTiming = 0;
    // glQueryCounter is a pointer that glewInit loads, null where the driver lacks it, so this
    // test has to follow that call.
    if (glQueryCounter)
        glGenQueries(8, queries);
    if (workerCount > 0) {
        const int n = std::min<int>(workerCount, kMaxWorkers);
        pool.owner = this;
        pool.Create(&CtbxIGLWnd::_IGL_pwmqInst_CB, n, n * 100, 0, 0, 0);
        for (int i = 0; i < n; ++i) {
            workerBuffers[i] = plat::createPbuffer(dc.pixelFormat);
            workerContexts[i] = plat::GLContext::create(dc, {4, 5, false, true}, rc.get());
            if (!workerContexts[i] || !workerBuffers[i])
                appmsg("ERROR> worker context %d", i);
        }
        // Back to the window: making contexts leaves none current.
        rc->makeCurrent(dc);
    }
    return 0;
}

// Expects rc to be current; renderMain and manualCycle bind it first. A new size and the queued
// messages are applied before drawing, so IGLWnd_OnDraw works with both.
void CtbxIGLWnd::frame()
{
    if (gpuTiming)
        glBeginQuery(GL_TIME_ELAPSED, queries[0]);
    // The exchange takes the waiting size and clears it in one step, so a resize stored just after
    // it is kept for the next frame. Zero means no change; 0x04380780 gives 1920 by 1080.
    if (const uint32_t size = pendingSize.exchange(0)) {
        clientWidth = static_cast<int32_t>(size & 0xFFFF);
        clientHeight = static_cast<int32_t>((size >> 16) & 0x7FFF);
    }
    time = appGetTime() - startTime;
    glViewport(0, 0, clientWidth, clientHeight);
    tbxGL_SetOrtho2D(clientWidth, clientHeight);
    msgQueueProcess();
    if (antialias) {
        glEnable(GL_MULTISAMPLE);
        IGLWnd_OnDraw();
        glDisable(GL_MULTISAMPLE);
    } else {
        IGLWnd_OnDraw();
    }
    uint64_t ns = 0;
    if (gpuTiming) {
        glEndQuery(GL_TIME_ELAPSED);
        GLuint64 v = 0;
        glGetQueryObjectui64v(queries[0], GL_QUERY_RESULT, &v);
        ns = v;
    }
    gpuTimeNs = ns;
    gpuTime = static_cast<double>(ns) / 1e9;
    gpuRing[frameCounter % 60] = ns;
    plat::swapBuffers(dc);
    uint64_t sum = 0;
    for (uint64_t t : gpuRing)
        sum += t;
    // The rate the measured GPU time alone would allow: sixty frames of 5 ms sum to 3e8 ns and
    // give 200. A ring of zeros gives 0 instead of a division by zero.
    gpuFps = sum ? static_cast<float>(60e9 / static_cast<double>(sum)) : 0.0f;
    const double now = appGetTime();
    // The count is divided by the time that really passed: 90 frames in 1.5 s give 60. The present
    // frame is counted below and so falls into the next span.
    if (now - fpsTimer > 1.0) {
        fps = fpsCount / (now - fpsTimer);
        fpsCount = 0;
        fpsTimer = now;
    }
    ++fpsCount;
    ++frameCounter;
}

void CtbxIGLWnd::releaseContexts()
{
    // Workers bind these contexts, so the pool is destroyed before them.
    pool.Destroy();
    for (int i = 0; i < kMaxWorkers; ++i) {
        workerContexts[i].reset();
        plat::destroyPbuffer(workerBuffers[i]);
        workerBuffers[i] = plat::DeviceContext{};
    }
    if (rc) {
        if (queries[0])
            glDeleteQueries(8, queries);
        std::fill(std::begin(queries), std::end(queries), 0u);
        plat::GLContext::releaseCurrent();
        rc.reset();
    }
}

void CtbxIGLWnd::renderMain()
{
    plat::setCurrentThreadName("igl-render");
    if (threadPriority > 0 && !plat::setCurrentThreadPriority(plat::ThreadPriority::TimeCritical))
        log(0, "render thread priority %d refused; running at normal priority", threadPriority);
    if (affinityMask && !plat::setCurrentThreadAffinity(affinityMask))
        log(0, "render thread affinity 0x%X refused", affinityMask);
    // A thread that cannot set up ends stopped, so that a destroying caller
    // does not wait for it.
    if (setUp() != 0) {
        releaseContexts();
        threadState = 3;
        return;
    }
    if (IGLWnd_OnCreate() == 0) {
        pool.Start();
        if (gpuTiming && glQueryCounter) {
            glQueryCounter(queries[0], GL_TIMESTAMP);
            glQueryCounter(queries[1], GL_TIMESTAMP);
        }
        fpsTimer = appGetTime();
        gpuTiming = 0;
        // Any state other than 1 ends the loop, but it is noticed between frames, so the current
        // frame is finished first.
        while (threadState.load() == 1) {
            if (!rc->makeCurrent(dc)) {
                appmsg("ERROR> wglMakeCurrent");
                break;
            }
            frame();
        }
        IGLWnd_OnDestroy();
        plat::swapBuffers(dc);
    }
    releaseContexts();
    threadState = 3;
}

int CtbxIGLWnd::msgQueueProcess()
{
    while (etbx_QUEUE_ITEM* item = inputQueue.Get()) {
        IGLWnd_OnQueueMsg(item);
        inputQueue.FreeItem(item);
    }
    return 0;
}

// Sets up on the calling thread. A GL context can be current on one thread at a time, so
// manualCycle and manualDestroy belong on this same thread.
int CtbxIGLWnd::manualCreate()
{
    if (setUp() != 0)
        return kFail;
    IGLWnd_OnCreate();
    fpsTimer = appGetTime();
    return 0;
}

int CtbxIGLWnd::manualCycle()
{
    if (!rc || !rc->makeCurrent(dc)) {
        appmsg("ERROR> wglMakeCurrent");
        return kFail;
    }
    frame();
    return 0;
}

int CtbxIGLWnd::manualDestroy()
{
    IGLWnd_OnDestroy();
    releaseContexts();
    return 0;
}
