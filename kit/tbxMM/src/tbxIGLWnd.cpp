// The window side of the GL window: the window base, the message map that
// turns input into queue items, and the kinds of creation.
#include "tbxMM/tbxIGLWnd.h"
#include "KitFail.h"
#include "tbx_64/appmsg.h"

#include "plat/cursor.h"
#include "plat/display.h"
#include "plat/display_outputs.h"

#include <atomic>
#include <chrono>
#include <vector>
#include <cstring>
#include <strings.h>
#include <thread>

namespace {

using tbxmm_internal::kFail;
// The library's own cursor resource.
constexpr uint32_t kCursorId = 2000;
std::atomic<tbxIGL_FORMAT_CHOOSER> gChooser{nullptr};

// Asks the installed chooser, or the platform's own search if there is none. A result of 0 means
// that no format has this many samples.
int choose(int samples)
{
    tbxIGL_FORMAT_CHOOSER c = gChooser.load();
    return c ? c(samples) : plat::findPixelFormat(samples);
}

// Takes 16 bits and keeps their sign. A drag past the left or upper edge gives negative positions:
// 0xFFF6 is -10, not 65526.
double coord(int64_t lParam, int shift)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(lParam) >> shift));
}

} // namespace

// Returns the previous chooser so that a caller can put it back; null brings back the platform's
// search.
tbxIGL_FORMAT_CHOOSER tbxIGL_SetFormatChooser(tbxIGL_FORMAT_CHOOSER chooser)
{
    return gChooser.exchange(chooser);
}

CWnd::~CWnd()
{
    // By now the derived part is gone and messages reach only CWnd::WindowProc(). A derived class
    // that wants to handle the last ones must destroy its window in its own destructor.
    DestroyWindow();
}

// Returning 0 from an override cancels the creation, and CreateEx() fails.
int CWnd::PreCreateWindow(plat::WindowDesc&)
{
    return 1;
}

// A nonzero result from an override consumes the message: PumpMessages() then does not dispatch
// it.
int CWnd::PreTranslateMessage(plat::Msg*)
{
    return 0;
}

intptr_t CWnd::WindowProc(uint32_t message, uint64_t wParam, int64_t lParam)
{
    return plat::defWindowProc(m_wnd, message, wParam, lParam);
}

intptr_t CWnd::thunk(plat::Window w, uint32_t message, uint64_t wParam, int64_t lParam)
{
    CWnd* self = FromWindow(w);
    // WM_NCCREATE brings the object pointer that CreateEx() put into desc.param. Storing it in the
    // window lets later messages find their object, and setting m_wnd here makes the handle usable
    // in WM_CREATE, before the creation returns.
    if (!self && message == plat::WM_NCCREATE) {
        self = static_cast<CWnd*>(reinterpret_cast<plat::CreateStruct*>(static_cast<intptr_t>(lParam))->param);
        w.setUserData(self);
        self->m_wnd = w;
    }
    if (!self)
        return plat::defWindowProc(w, message, wParam, lParam);
    const intptr_t r = self->WindowProc(message, wParam, lParam);
    // The link is cut only after WindowProc() has seen the message. The object is still written to
    // here, so a handler must not delete it during WM_NCDESTROY.
    if (message == plat::WM_NCDESTROY) {
        w.setUserData(nullptr);
        self->m_wnd = plat::Window();
    }
    return r;
}

CWnd* CWnd::FromWindow(plat::Window w)
{
    return static_cast<CWnd*>(w.userData());
}

int CWnd::CreateEx(uint32_t exStyle, const char* title, uint32_t style, int x, int y, int w, int h, int samples)
{
    plat::WindowDesc desc;
    desc.proc = &CWnd::thunk;
    desc.param = this;
    desc.title = title ? title : "";
    desc.x = x, desc.y = y, desc.w = w, desc.h = h;
    desc.style = style;
    desc.exStyle = exStyle;
    desc.samples = samples;
    if (!PreCreateWindow(desc))
        return kFail;
    // The new handle needs no storing, as thunk() has already put it into m_wnd.
    return plat::Window::create(desc) ? 0 : kFail;
}

void CWnd::DestroyWindow()
{
    // The procedure forgets the handle on WM_NCDESTROY: destroy through a copy.
    const plat::Window w = m_wnd;
    if (w)
        w.destroy();
    m_wnd = plat::Window();
}

// Handles what is waiting and returns without blocking. False means that WM_QUIT was met, and
// messages behind it stay in the queue.
bool CWnd::PumpMessages()
{
    plat::Msg msg;
    while (plat::peekMessage(&msg)) {
        if (msg.message == plat::WM_QUIT)
            return false;
        CWnd* w = msg.window ? FromWindow(plat::Window(msg.window)) : nullptr;
        if (w && w->PreTranslateMessage(&msg))
            continue;
        plat::dispatchMessage(msg);
    }
    return true;
}

CtbxIGLWnd::CtbxIGLWnd() : tbx("CtbxIGLWnd", nullptr) {}

CtbxIGLWnd::~CtbxIGLWnd()
{
    // A thread still running uses this object: it is asked to stop, and
    // waited for when it does; one stuck in a hook is left alone rather than
    // joined forever.
    if (renderThread.joinable()) {
        int32_t running = 1;
        // threadState is 1 while the thread runs, 2 once it is asked to stop and 3 when it can be
        // joined. Changing only a 1 keeps a thread that has already ended at 3.
        threadState.compare_exchange_strong(running, 2);
        // Waits at most 100 times 100 ms, about ten seconds. After that the thread is detached,
        // since destroying a joinable std::thread would end the process.
        for (int i = 0; i < 100 && threadState.load() == 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (threadState.load() == 3)
            renderThread.join();
        else
            renderThread.detach();
    }
    // Done here and not left to the base class, so that the last messages still reach this class's
    // WindowProc() while its members exist.
    DestroyWindow();
}

int CtbxIGLWnd::PreCreateWindow(plat::WindowDesc& desc)
{
    // The clip styles have no meaning on X; the input the queue needs does.
    desc.allInput = true;
    desc.eraseMessages = true;
    if (customCursor) {
        // The address of gChooser serves only to find the module this code is in, which carries
        // the cursor.
        desc.cursor = plat::loadCursor(plat::moduleOf(&gChooser), kCursorId);
        if (!desc.cursor)
            log(3, "cursor %u missing: the standard arrow", kCursorId);
    }
    return 1;
}

// Queues key presses before they are dispatched, 40 for plain keys and 41 for system keys.
// Returning 0 lets the message go on to the window as usual.
int CtbxIGLWnd::PreTranslateMessage(plat::Msg* msg)
{
    if (msg->message == plat::WM_KEYDOWN)
        inputQueue.AddIntsAndFP(40, static_cast<int32_t>(msg->wParam), 0, 0, 0);
    else if (msg->message == plat::WM_SYSKEYDOWN)
        inputQueue.AddIntsAndFP(41, static_cast<int32_t>(msg->wParam), 0, 0, 0);
    return 0;
}

// Keeps the low 16 bits of wParam and takes x from the low half of lParam and y from the high
// half.
void CtbxIGLWnd::queueMouse(uint32_t code, uint64_t wParam, int64_t lParam)
{
    inputQueue.AddIntsAndFP(code, static_cast<int32_t>(wParam & 0xFFFF), 0, 0, 0, coord(lParam, 0), coord(lParam, 16));
}

intptr_t CtbxIGLWnd::WindowProc(uint32_t message, uint64_t wParam, int64_t lParam)
{
    using namespace plat;
    switch (message) {
    case WM_CREATE: {
        const WindowRect r = m_wnd.rect();
        clientWidth = r.w, clientHeight = r.h;
        // Runs for each window made, so a window replaced during the antialias search sets up the
        // queue again.
        inputQueue.Create(1024);
        break;
    }
    case WM_ERASEBKGND: {
        // The default handling goes first and the black fill covers its result. Returning 1
        // reports the background as erased.
        defWindowProc(m_wnd, message, wParam, lParam);
        const WindowRect r = m_wnd.rect();
        m_wnd.fill(WindowRect{0, 0, r.w, r.h}, 0x000000);
        return 1;
    }
    // With a render thread the size is packed into one value, width low and height high, with the
    // top bit marking it as new: 1280x720 becomes 0x82D00500. That bit leaves 15 for the height,
    // hence the 0x7FFF mask when there is no thread.
    case WM_SIZE:
        // The render thread takes the new size at its next frame.
        if (renderThread.joinable())
            pendingSize = static_cast<uint32_t>(lParam & 0xFFFFFFFF) | 0x80000000u;
        else
            clientWidth = static_cast<int32_t>(lParam & 0xFFFF), clientHeight = static_cast<int32_t>((lParam >> 16) & 0x7FFF);
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // Moves are queued only while this is set. One flag serves all three buttons, so the first
        // release ends it even if another button is still down.
        captured = 1;
        m_wnd.focus();
        // Each button has a pair of codes, the release being one above the press: 10 and 11 left,
        // 15 and 16 right, 20 and 21 middle.
        queueMouse(message == WM_LBUTTONDOWN ? 10 : message == WM_RBUTTONDOWN ? 15 : 20, wParam, lParam);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        captured = 0;
        queueMouse(message == WM_LBUTTONUP ? 11 : message == WM_RBUTTONUP ? 16 : 21, wParam, lParam);
        break;
    case WM_MOUSEMOVE:
        if (captured)
            queueMouse(30, wParam, lParam);
        break;
    case WM_MOUSEWHEEL: {
        // The wheel comes in desktop coordinates.
        const WindowRect r = m_wnd.rect();
        // The wheel step is the signed high half of the low 32 bits, so 0xFF88 there means -120.
        const double delta = static_cast<int16_t>(static_cast<uint16_t>(wParam >> 16));
        inputQueue.AddIntsAndFP(32, static_cast<int32_t>(wParam & 0xFFFF), 0, 0, 0, coord(lParam, 0) - r.x,
                                coord(lParam, 16) - r.y, delta);
        break;
    }
    case WM_CHAR:
        inputQueue.AddIntsAndFP(42, static_cast<int32_t>(wParam), static_cast<int32_t>(lParam & 0xFFFF),
                                static_cast<int32_t>(lParam >> 16), 0);
        break;
    default:
        break;
    }
    // Queued messages still get their default handling; only WM_ERASEBKGND returns earlier.
    return defWindowProc(m_wnd, message, wParam, lParam);
}

int CtbxIGLWnd::createAndStart(const CreateArgs& a, int withSamples)
{
    if (CreateEx(a.exStyle, a.title, a.style, a.x, a.y, a.w, a.h, withSamples) != 0)
        return kFail;
    // Recorded before the render thread starts, so that the thread can already read it.
    samplesChosen = withSamples;
    return startExisting();
}

// Takes the size from the window before any thread runs. In manual mode it stops there, and no
// render thread is made.
int CtbxIGLWnd::startExisting()
{
    const plat::WindowRect r = m_wnd.rect();
    clientWidth = r.w, clientHeight = r.h;
    if (manual)
        return 0;
    if (startThread() != 0) {
        // A window whose thread cannot start is removed, so a failed call leaves none behind.
        DestroyWindow();
        return kFail;
    }
    return 0;
}

int CtbxIGLWnd::startThread()
{
    // Set before the thread exists: a stop request right after the start then finds 1 and takes
    // effect. If the start fails it goes back to 0.
    threadState = 1;
    try {
        renderThread = std::thread(&CtbxIGLWnd::renderMain, this);
    } catch (...) {
        threadState = 0;
        appmsg("[ERROR] CtbxIGLWnd : the render thread cannot be started");
        return kFail;
    }
    return 0;
}

// Expects m_wnd to be a plain window and ends in one of three ways: a new window with the wanted
// samples, a new one with 2, or the plain one kept with antialias cleared. The flag child only
// decides which messages are reported.
int CtbxIGLWnd::negotiateAntialias(const CreateArgs& a, bool child)
{
    // A throw-away context on the plain window, as the extension check and
    // the format search need one.
    dc = m_wnd.deviceContext();
    if (!dc) {
        appmsg("ERROR hDC");
        return kFail;
    }
    // A value of -1 means that no format was set, so the window's own is taken; another value is
    // kept.
    if (pixelFormat == -1)
        pixelFormat = dc.pixelFormat;
    log(0, "PixelFormat=%d", pixelFormat);
    std::unique_ptr<plat::GLContext> probe = plat::GLContext::create(dc, {4, 5, false, false});
    if (!probe) {
        appmsg("ERROR> wglCreateContext");
        return kFail;
    }
    if (!probe->makeCurrent(dc)) {
        appmsg("ERROR> wglMakeCurrent");
        return kFail;
    }
    int found = 0;
    if (!plat::glxHasExtension("GLX_ARB_multisample")) {
        appmsg("ERROR> WGL_ARB_multisample NOT SUPPORTED");
        antialias = 0;
    } else {
        // If 8 samples are wanted and choose(8) gives 0, choose(2) is tried, and found becomes 2
        // or 0.
        found = choose(samples) ? samples : 0;
        if (!found) {
            if (child)
                appmsg("WARNING> Antialias x%d didn't work, trying x2...", samples);
            found = choose(2) ? 2 : 0;
            if (!found) {
                if (child)
                    appmsg("ERROR> Antialias x2 failed.    Won't be using antialias");
                antialias = 0;
            }
        }
    }
    // The context is released and deleted while its window still exists, since the window may be
    // destroyed just below.
    plat::GLContext::releaseCurrent();
    probe.reset();
    if (!antialias)
        return startExisting();
    // The pixel format of an X window is fixed when it is made: a new window.
    DestroyWindow();
    if (createAndStart(a, found) == 0)
        return 0;
    // Found but not usable (the chooser and the server disagree): the
    // window works without multisampling.
    appmsg("ERROR> Antialias x%d window refused.    Won't be using antialias", found);
    antialias = 0;
    return createAndStart(a, 0);
}

// Searches through a separate 1x1 window, so the real one is created once, with its final format.
// Unlike negotiateAntialias() it has no fallback: if the wanted sample count is not found, the
// call fails.
int CtbxIGLWnd::createMainAntialiased(const CreateArgs& a)
{
    // The class of the probe window is registered once per process; a second
    // antialiased main window reuses it.
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true))
        log(0, "class CtbxIGLWnd_FWND registered");
    // A plain CWnd, so its messages do not enter the input queue. It is declared before the
    // context, so on an early return the context goes first and the window after it.
    CWnd probeWnd;
    if (probeWnd.CreateEx(0, "CtbxIGLWnd_FWND", 0, 0, 0, 1, 1, 0) != 0) {
        appmsg("[ERROR] IGLWndCreatePopup> auxWND");
        return kFail;
    }
    const plat::DeviceContext probeDc = probeWnd.m_wnd.deviceContext();
    std::unique_ptr<plat::GLContext> probe = plat::GLContext::create(probeDc, {4, 5, false, false});
    if (!probe) {
        appmsg("IGLWndCreatePopup> wglCreateContext() failed.");
        return kFail;
    }
    if (!probe->makeCurrent(probeDc)) {
        appmsg("IGLWndCreatePopup> wglMakeCurrent() failed.");
        return kFail;
    }
    const int format = choose(samples);
    plat::GLContext::releaseCurrent();
    probe.reset();
    probeWnd.DestroyWindow();
    if (!format) {
        appmsg("IGLWndCreatePopup> wglChoosePixelFormatARB() failed.");
        return kFail;
    }
    if (CreateEx(a.exStyle, a.title, a.style, a.x, a.y, a.w, a.h, samples) != 0)
        return kFail;
    samplesChosen = samples;
    dc = m_wnd.deviceContext();
    pixelFormat = dc.pixelFormat;
    // The calling thread keeps a context of the window current, as callers
    // of this kind of window expect; the render thread makes its own.
    mainContext = plat::GLContext::create(dc, {4, 5, true, false});
    if (!mainContext) {
        appmsg("IGLWndCreatePopup> wglCreateContextAttribsARB() failed.");
        DestroyWindow();
        return kFail;
    }
    if (!mainContext->makeCurrent(dc)) {
        appmsg("IGLWndCreatePopup> wglMakeCurrent() failed.");
        DestroyWindow();
        return kFail;
    }
    return startExisting();
}

int CtbxIGLWnd::IGLWndCreateMainWnd(int x, int y, int w, int h, uint32_t style, const char* title, uint32_t exStyle)
{
    const CreateArgs a{exStyle, title, style | plat::WS_POPUP, x, y, w, h};
    return antialias ? createMainAntialiased(a) : createAndStart(a, 0);
}

int CtbxIGLWnd::IGLWndCreatePopup(CWnd*, int x, int y, int w, int h, uint32_t style, const char* title,
                                  uint32_t exStyle)
{
    const CreateArgs a{exStyle, title, style | plat::WS_POPUP, x, y, w, h};
    if (!antialias)
        return createAndStart(a, 0);
    // The search needs a window to put its context on, so a plain one comes first and may be
    // replaced. On failure there is nothing to negotiate with.
    if (CreateEx(a.exStyle, a.title, a.style, a.x, a.y, a.w, a.h, 0) != 0)
        return kFail;
    return negotiateAntialias(a, false);
}

int CtbxIGLWnd::IGLWndCreateChild(CWnd* parent, int x, int y, int w, int h, uint32_t style, const char* title,
                                  uint32_t exStyle)
{
    // X windows of this system are all top-level: a child sits over its
    // parent at the given offset, without a frame.
    if (parent && parent->m_wnd) {
        // With the parent at (100, 50), an offset of (10, 20) gives a window at (110, 70). The
        // position is worked out once, here.
        const plat::WindowRect r = parent->m_wnd.rect();
        x += r.x, y += r.y;
    }
    const CreateArgs a{exStyle, title, (style & ~plat::WS_CAPTION) | plat::WS_POPUP, x, y, w, h};
    if (!antialias)
        return createAndStart(a, 0);
    if (CreateEx(a.exStyle, a.title, a.style, a.x, a.y, a.w, a.h, 0) != 0)
        return kFail;
    return negotiateAntialias(a, true);
}

// Looks for the monitor by name, ignoring case, among the first 16; the first match is used. A
// null or unknown name fails before a mode or window is touched.
int CtbxIGLWnd::IGLWndCreateFullScreen(CWnd*, int w, int h, int bitsPerPixel, int frequency, const char* monitorName)
{
    const std::vector<plat::Monitor> all = plat::monitors();
    const plat::Monitor* chosen = nullptr;
    for (size_t i = 0; i < all.size() && i < 16; ++i) {
        const plat::Monitor& m = all[i];
        appmsg("MON [%s] (%d,%d) (%d,%d) <<%dx%d>>", m.name.c_str(), m.x, m.y, m.x + m.w, m.y + m.h, m.w, m.h);
        if (!chosen && monitorName && !::strcasecmp(m.name.c_str(), monitorName))
            chosen = &m;
    }
    if (!chosen)
        return kFail;
    log(0, "MON [%s] (%d,%d) (%d,%d) <<%dx%d>>", chosen->name.c_str(), chosen->x, chosen->y, chosen->x + chosen->w,
        chosen->y + chosen->h, chosen->w, chosen->h);
    // The depth is the X screen's; only size and refresh can change.
    if ((w != chosen->w || h != chosen->h) && !plat::setOutputMode(chosen->name, w, h, frequency))
        log(0, "mode %dx%dx%d @ %d Hz not offered by [%s]: it keeps %dx%d", w, h, bitsPerPixel, frequency,
            chosen->name.c_str(), chosen->w, chosen->h);
    // The window gets the requested size at the monitor's corner, even when the mode was refused
    // and the monitor keeps its own.
    const CreateArgs a{plat::WS_EX_TOPMOST, nullptr, plat::WS_POPUP | plat::WS_VISIBLE, chosen->x, chosen->y, w, h};
    return createAndStart(a, 0);
}

// Only asks the thread to stop and returns at once. A state other than 1 is left alone, so calling
// it twice or without a thread does nothing.
int CtbxIGLWnd::IGLWndPostDestroyMsg()
{
    int32_t running = 1;
    threadState.compare_exchange_strong(running, 2);
    return 0;
}

// Stops the render thread and waits for it; the window itself stays until DestroyWindow() or the
// destructor.
int CtbxIGLWnd::IGLWndDestroy()
{
    if (manual || !renderThread.joinable())
        return 0;
    int32_t running = 1;
    // The wait, up to about ten seconds, belongs to the call that makes the request. After
    // IGLWndPostDestroyMsg() the state is already 2 and the code goes straight to the check below.
    if (threadState.compare_exchange_strong(running, 2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 100 && threadState.load() == 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Joining only at 3 keeps this call from blocking on a busy thread. One that has not ended
    // stays joinable, and a later call or the destructor deals with it.
    if (threadState.load() == 3)
        renderThread.join();
    return 0;
}
