#include "plat/gl_context.h"

#include "glx_configs.h"
#include "x11_connection.h"

#include <GL/glx.h>
#include <GL/glxext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plat {

struct GLContext::Impl {
    std::shared_ptr<x11::Connection> connection; // kept open while the context lives
    GLXContext context = nullptr;
    GLXPbuffer pbuffer = 0;                      // a loader's only drawable
    std::vector<uintptr_t> pacedDrawables;       // swap interval asked for these
};

namespace {

bool hasGlxExtension(Display* d, const char* name)
{
    const char* list = glXQueryExtensionsString(d, DefaultScreen(d));
    const size_t n = std::strlen(name);
    for (const char* p = list; p && (p = std::strstr(p, name)); p += n) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    }
    return false;
}

template <typename Fn> Fn glxProc(const char* name)
{
    return reinterpret_cast<Fn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

// The MESA form sets the interval of the current drawable, which is
// `drawable` whenever this is asked.
void askSwapInterval(Display* d, uintptr_t drawable, int interval)
{
    if (hasGlxExtension(d, "GLX_EXT_swap_control")) {
        if (auto set = glxProc<PFNGLXSWAPINTERVALEXTPROC>("glXSwapIntervalEXT"))
            set(d, drawable, interval);
    } else if (hasGlxExtension(d, "GLX_MESA_swap_control")) {
        if (auto set = glxProc<PFNGLXSWAPINTERVALMESAPROC>("glXSwapIntervalMESA"))
            set(static_cast<unsigned>(interval));
    }
}

using Clock = std::chrono::steady_clock;

// The simulated display's first refresh and period; a period of 0 while
// none is simulated.
struct SimulatedRefresh {
    std::atomic<int64_t> start{0}; // Clock ticks
    std::atomic<int64_t> period{0};
};
SimulatedRefresh g_refresh;

// Per thread: the drawables whose swaps do not pace (interval 0 asked), the
// time each pacing drawable last showed a swap (for the 60 Hz pace of a
// virtual framebuffer) and the simulated refresh each last showed at.
struct SwapPace {
    std::unordered_map<uintptr_t, bool> unpaced;
    std::unordered_map<uintptr_t, Clock::time_point> lastSwap;
    std::unordered_map<uintptr_t, int64_t> lastRefresh;
};

SwapPace& swapPace()
{
    thread_local SwapPace pace;
    return pace;
}

// Waits for the simulated refresh after both now and the one the drawable
// last showed at; false when no display is simulated.
bool waitSimulatedRefresh(uintptr_t drawable)
{
    const int64_t period = g_refresh.period.load();
    if (period <= 0)
        return false;
    const int64_t start = g_refresh.start.load();
    int64_t next = (Clock::now().time_since_epoch().count() - start) / period + 1;
    int64_t& last = swapPace().lastRefresh[drawable];
    next = std::max(next, last + 1);
    last = next;
    std::this_thread::sleep_until(Clock::time_point(Clock::duration(start + next * period)));
    return true;
}

// A swap that waited for the refresh leaves nothing to wait here; one that
// did not is held back to the 60 Hz of the outputs.
void paceToSixty(uintptr_t drawable)
{
    constexpr auto period = std::chrono::microseconds(16667);
    auto& lastSwap = swapPace().lastSwap;
    const Clock::time_point now = Clock::now();
    auto [it, first] = lastSwap.try_emplace(drawable, now);
    if (!first) {
        if (now < it->second + period)
            std::this_thread::sleep_until(it->second + period);
        it->second = std::max(Clock::now(), it->second + period);
    }
}

// The driver hands a destroyed context's handle to the next context made,
// so the handle is no identity: objects kept per context would be taken
// for the new one's, whose names for them mean nothing or something else.
// Each context made here gets a serial instead, never given again.
struct Identities {
    std::mutex lock;
    std::unordered_map<GLXContext, uintptr_t> serials; // guarded by lock
    uintptr_t next = 1;                                 // guarded by lock
};

// Never freed: a context may go after static destructors have run.
Identities& identities()
{
    static Identities* ids = new Identities;
    return *ids;
}

void giveIdentity(GLXContext context)
{
    Identities& ids = identities();
    std::lock_guard lock(ids.lock);
    ids.serials[context] = ids.next++;
}

void destroyContext(Display* d, GLXContext context)
{
    {
        Identities& ids = identities();
        std::lock_guard lock(ids.lock);
        ids.serials.erase(context);
    }
    glXDestroyContext(d, context);
}

// The context on `impl`'s connection, for `config`, sharing with `share`.
bool createContextOn(GLContext::Impl& impl, GLXFBConfig config, const GLContextOptions& options, GLXContext share)
{
    Display* d = impl.connection->display;
    const auto createContext = glxProc<PFNGLXCREATECONTEXTATTRIBSARBPROC>("glXCreateContextAttribsARB");
    if (!createContext || !hasGlxExtension(d, "GLX_ARB_create_context_profile")) {
        x11::reportError("glXCreateContextAttribsARB: not offered by the server");
        return false;
    }
    const int attrs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                         options.major,
                         GLX_CONTEXT_MINOR_VERSION_ARB,
                         options.minor,
                         GLX_CONTEXT_PROFILE_MASK_ARB,
                         options.core ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                         GLX_CONTEXT_FLAGS_ARB,
                         options.debug ? GLX_CONTEXT_DEBUG_BIT_ARB : 0,
                         None};
    x11::ErrorTrap trap;
    impl.context = createContext(d, config, share, True, attrs);
    XSync(d, False);
    if (!impl.context || trap.errors()) {
        x11::reportError("glXCreateContextAttribsARB: no %d.%d %s context", options.major, options.minor,
                         options.core ? "core" : "compatibility");
        if (impl.context)
            glXDestroyContext(d, impl.context);
        impl.context = nullptr;
        return false;
    }
    giveIdentity(impl.context);
    return true;
}

// A configuration that can make pixel buffers: the share context's own
// where it can, else any eight-bit RGBA one.
GLXFBConfig pbufferConfig(Display* d, int pixelFormat)
{
    GLXFBConfig own = x11::configById(d, pixelFormat);
    if (x11::offersPbuffers(d, own))
        return own;
    const int attrs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                         GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    return x11::firstConfig(d, attrs);
}

} // namespace

GLContext::GLContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<GLContext> GLContext::create(const DeviceContext& dc, const GLContextOptions& options,
                                             const GLContext* share)
{
    auto impl = std::make_unique<Impl>();
    impl->connection = x11::threadConnection();
    Display* d = impl->connection ? impl->connection->display : nullptr;
    if (!d || !dc)
        return nullptr;
    GLXFBConfig config = x11::configById(d, dc.pixelFormat);
    if (!config) {
        x11::reportError("glXChooseFBConfig: pixel format 0x%x not found", dc.pixelFormat);
        return nullptr;
    }
    if (!createContextOn(*impl, config, options, share ? share->impl_->context : nullptr))
        return nullptr;
    return std::unique_ptr<GLContext>(new GLContext(std::move(impl)));
}

std::unique_ptr<GLContext> GLContext::createLoader(const GLShareHandle& share, const GLContextOptions& options)
{
    auto impl = std::make_unique<Impl>();
    // Not the thread's own connection: the textures it makes outlive the
    // thread, and would go with that connection.
    impl->connection = x11::loaderConnection();
    Display* d = impl->connection ? impl->connection->display : nullptr;
    if (!d || !share)
        return nullptr;
    GLXFBConfig config = pbufferConfig(d, share.pixelFormat);
    if (!config) {
        x11::reportError("glXChooseFBConfig: no pixel buffer configuration");
        return nullptr;
    }
    if (!createContextOn(*impl, config, options, static_cast<GLXContext>(share.context)))
        return nullptr;
    impl->pbuffer = x11::createPbuffer(d, config, 1, 1);
    if (!impl->pbuffer) {
        x11::reportError("glXCreatePbuffer: no 1x1 pixel buffer");
        destroyContext(d, impl->context);
        return nullptr;
    }
    return std::unique_ptr<GLContext>(new GLContext(std::move(impl)));
}

GLContext::~GLContext()
{
    Display* d = impl_->connection->display;
    if (glXGetCurrentContext() == impl_->context)
        releaseCurrent();
    destroyContext(d, impl_->context);
    if (impl_->pbuffer)
        glXDestroyPbuffer(d, impl_->pbuffer);
    XSync(d, False);
}

bool GLContext::makeCurrent()
{
    Display* d = impl_->connection->display;
    x11::ErrorTrap trap;
    if (!impl_->pbuffer || !glXMakeContextCurrent(d, impl_->pbuffer, impl_->pbuffer, impl_->context)) {
        x11::reportError("glXMakeContextCurrent: loader context %p refused", static_cast<void*>(impl_->context));
        return false;
    }
    return true;
}

GLShareHandle GLContext::currentShareHandle()
{
    GLShareHandle handle;
    Display* d = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    if (!d || !context)
        return handle;
    handle.context = context;
    glXQueryContext(d, context, GLX_FBCONFIG_ID, &handle.pixelFormat);
    return handle;
}

bool GLContext::makeCurrent(const DeviceContext& dc)
{
    Display* d = impl_->connection->display;
    x11::ErrorTrap trap;
    if (!glXMakeCurrent(d, dc.drawable, impl_->context)) {
        x11::reportError("glXMakeCurrent: context %p on drawable 0x%lx refused", static_cast<void*>(impl_->context),
                         static_cast<unsigned long>(dc.drawable));
        return false;
    }
    auto& paced = impl_->pacedDrawables;
    if (dc.drawable && std::find(paced.begin(), paced.end(), dc.drawable) == paced.end()) {
        paced.push_back(dc.drawable);
        askSwapInterval(d, dc.drawable, 1);
        swapPace().unpaced.erase(dc.drawable);
    }
    return true;
}

const void* GLContext::currentIdentity()
{
    GLXContext context = glXGetCurrentContext();
    if (!context)
        return nullptr;
    Identities& ids = identities();
    std::lock_guard lock(ids.lock);
    auto it = ids.serials.find(context);
    // One made elsewhere has only its handle.
    return it != ids.serials.end() ? reinterpret_cast<const void*>(it->second) : context;
}

void GLContext::releaseCurrent()
{
    if (Display* d = glXGetCurrentDisplay())
        glXMakeCurrent(d, None, nullptr);
}

bool swapBuffers(const DeviceContext& dc, bool paces)
{
    Display* d = glXGetCurrentDisplay();
    if (!d || !dc)
        return false;
    bool& unpaced = swapPace().unpaced[dc.drawable];
    if (unpaced == paces) {
        askSwapInterval(d, dc.drawable, paces ? 1 : 0);
        unpaced = !paces;
    }
    glXSwapBuffers(d, dc.drawable);
    if (paces && !waitSimulatedRefresh(dc.drawable))
        paceToSixty(dc.drawable);
    return true;
}

void simulateRefresh(double hz)
{
    g_refresh.period.store(0);
    if (hz <= 0)
        return;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
    g_refresh.start.store(Clock::now().time_since_epoch().count());
    g_refresh.period.store(period.count());
}

uint64_t simulatedRefreshes()
{
    const int64_t period = g_refresh.period.load();
    if (period <= 0)
        return 0;
    return static_cast<uint64_t>((Clock::now().time_since_epoch().count() - g_refresh.start.load()) / period);
}

bool glxHasExtension(const char* name)
{
    Display* d = x11::threadDisplay();
    return d && name && hasGlxExtension(d, name);
}

} // namespace plat
