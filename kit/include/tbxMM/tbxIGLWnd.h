// GL windows that render on a thread of their own.
//
// CWnd is the small window base: a plat::Window whose procedure is the
// object's WindowProc (its message map), PreCreateWindow to adjust the
// creation, and PreTranslateMessage, which the message pump (PumpMessages)
// calls for every message of the window before it is dispatched.
//
// CtbxIGLWnd adds the render thread: it makes a 4.5 compatibility context
// current on its own X connection, drains the input queue into
// IGLWnd_OnQueueMsg, calls IGLWnd_OnDraw and swaps, until it is told to
// stop. Worker threads (optional) each draw with a context that shares the
// render context's objects, current on a 1 × 1 off-screen buffer.
#pragma once
#include "tbx.h"
#include "tbx_64/Ctbx_MsgQueue.h"
#include "tbxMM/tbxMM_api.h"

#include "plat/gl_context.h"
#include "plat/window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class TBXMM_API CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Non-zero: go on with the creation.
    virtual int PreCreateWindow(plat::WindowDesc& desc);
    // Non-zero: the message was handled and is not dispatched.
    virtual int PreTranslateMessage(plat::Msg* msg);
    // The message map; unhandled messages go to plat::defWindowProc.
    virtual intptr_t WindowProc(uint32_t message, uint64_t wParam, int64_t lParam);

    // 0 when the window exists.
    int CreateEx(uint32_t exStyle, const char* title, uint32_t style, int x, int y, int w, int h, int samples);
    void DestroyWindow();
    plat::Window GetSafeHwnd() const { return m_wnd; }
    static CWnd* FromWindow(plat::Window w);
    // Runs the calling thread's messages through PreTranslateMessage and the
    // procedures until none is left; false when WM_QUIT came.
    static bool PumpMessages();

    plat::Window m_wnd;

private:
    static intptr_t thunk(plat::Window w, uint32_t message, uint64_t wParam, int64_t lParam);
};

// The pixel-format fields the window's creation reads (the rest of the
// descriptor the original interface carried has no meaning here).
struct etbxIGL_PIXELFORMAT {
    uint16_t size = 40;
    uint16_t version = 1;
    uint32_t flags = 0x25;  // draw to window, OpenGL, double buffer
    uint8_t colorBits = 32;
    uint8_t alphaBits = 1;
    uint8_t depthBits = 16;
    uint8_t stencilBits = 1;
};

// Finds a pixel format with that many samples; 0 when there is none.
using tbxIGL_FORMAT_CHOOSER = int (*)(int samples);
// Replaces the chooser (null restores plat::findPixelFormat); returns the
// previous one. For tests on servers without multisampled formats.
TBXMM_API tbxIGL_FORMAT_CHOOSER tbxIGL_SetFormatChooser(tbxIGL_FORMAT_CHOOSER chooser);

class TBXMM_API CtbxIGLWnd : public CWnd, public tbx {
public:
    CtbxIGLWnd();
    ~CtbxIGLWnd() override;

    virtual int IGLWnd_OnCreate() { return 0; }
    virtual void IGLWnd_OnDestroy() {}
    virtual int IGLWnd_OnDraw() { return 0; }
    virtual void IGLWnd_OnQueueMsg(etbx_QUEUE_ITEM*) {}
    virtual int IGLWnd_OnPWMsg(Ctbx_MQWorker*, etbx_QUEUE_ITEM*, int, plat::GLContext*) { return 0; }

    int PreCreateWindow(plat::WindowDesc& desc) override;
    int PreTranslateMessage(plat::Msg* msg) override;
    intptr_t WindowProc(uint32_t message, uint64_t wParam, int64_t lParam) override;

    int IGLWndCreateMainWnd(int x, int y, int w, int h, uint32_t style, const char* title, uint32_t exStyle);
    int IGLWndCreatePopup(CWnd* parent, int x, int y, int w, int h, uint32_t style, const char* title,
                          uint32_t exStyle);
    int IGLWndCreateChild(CWnd* parent, int x, int y, int w, int h, uint32_t style, const char* title,
                          uint32_t exStyle);
    int IGLWndCreateFullScreen(CWnd* parent, int w, int h, int bitsPerPixel, int frequency, const char* monitorName);
    int IGLWndPostDestroyMsg();
    int IGLWndDestroy();

    int manualCreate();
    int manualCycle();
    int manualDestroy();
    int msgQueueProcess();
    int msgQueueProcessMessage(etbx_QUEUE_ITEM* item)
    {
        IGLWnd_OnQueueMsg(item);
        return 0;
    }

    double GetTime() const { return time; }
    bool isFrame(int n) const { return n == frameCounter; }
    static int _IGL_pwmqInst_CB(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag);
    int IGL_pwmqInst_CB(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag);

    // Set before creating.
    int32_t customCursor = 0;
    int32_t antialias = 0;
    int32_t samples = 4;
    int32_t manual = 0;
    int32_t pixelFormat = -1;
    etbxIGL_PIXELFORMAT descriptor;
    int32_t workerCount = 0;
    int32_t threadPriority = 0;
    uint32_t affinityMask = 0;

    // Run time. The state is written by the stopping thread and read by the
    // render thread: 1 running, 2 stop requested, 3 stopped.
    std::atomic<int32_t> threadState{0};
    int32_t gpuTiming = 0;
    int32_t frameCounter = 0;
    double startTime = 0, time = 0;
    uint32_t queries[8] = {};
    uint64_t gpuTimeNs = 0;
    double gpuTime = 0;
    uint64_t gpuRing[60] = {};
    float gpuFps = 0;
    double fps = 0, fpsTimer = 0;
    int32_t fpsCount = 0;
    // Written by the render thread once it runs; the window's thread hands
    // it new sizes through pendingSize (bit 31 set: a size is waiting).
    int32_t clientWidth = 0, clientHeight = 0;
    std::atomic<uint32_t> pendingSize{0};
    plat::DeviceContext dc;
    std::unique_ptr<plat::GLContext> rc;
    std::thread renderThread;
    Ctbx_MQInstance pool;
    std::unique_ptr<plat::GLContext> workerContexts[32];
    plat::DeviceContext workerBuffers[32];
    Ctbx_MsgQueue inputQueue;
    int32_t captured = 0;
    int32_t samplesChosen = 0;  // samples of the window's pixel format
    // The main window's context, current on the creating thread.
    std::unique_ptr<plat::GLContext> mainContext;

private:
    struct CreateArgs {
        uint32_t exStyle;
        const char* title;
        uint32_t style;
        int x, y, w, h;
    };
    int createAndStart(const CreateArgs& a, int withSamples);
    int startExisting();
    int startThread();
    int negotiateAntialias(const CreateArgs& a, bool child);
    int createMainAntialiased(const CreateArgs& a);
    int setUp();
    void frame();
    void tearDown();
    void releaseContexts();
    void renderMain();
    void queueMouse(uint32_t code, uint64_t wParam, int64_t lParam);
};
