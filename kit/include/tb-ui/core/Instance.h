// The toolkit bound to one GL context and window: its style resources, the
// legacy resource manager, the canvases and the element message queue, and
// the resource watcher thread that flags edited style files. The thread that
// owns the GL context calls Iterate and then Draw once per frame.
#pragma once
#include "tb-ui/api.h"
#include "tb-ui/core/Div.h"

#include "plat/window.h"
#include "tb/log.h"

#include <glm/vec2.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tbui {

class Canvas;
class RM;
namespace res {
class Instance;
}

// Starts GLEW on the calling thread's current context; true on success.
TBUI_API bool initLib();

class TBUI_API Instance : public tb::log::Obj {
public:
    enum : uint32_t {
        FLAG_WATCHING = 0x1,   // the watcher runs
        FLAG_RES_CHANGE = 0x2, // a style file changed; applied at the next Iterate
    };

    // An empty legacy manager; no resources until glCreate.
    Instance();
    // Stops the watcher, then deletes the canvases (and their elements), the
    // resource instance and the legacy manager; on the GL thread, with its
    // context current.
    virtual ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const char* logObjName() const override { return "tbui::Instance"; }

    // Loads the resources (failures go to the application log) and starts the
    // watcher. Always true.
    bool glCreate(std::string folder, std::string archive, std::string rootSource, plat::Window wnd);
    int Iterate(int x, int y, int width, int height);
    int Draw();
    Canvas* CreateCanvas();
    Canvas* GetCanvas(int index);
    // Any thread. Delivered in order at the next Iterate on the GL thread.
    bool Queue(Div* from, Div* to, unsigned long msg, const std::string& text, void* p1 = nullptr,
               unsigned long n1 = 0, void* p2 = nullptr, unsigned long n2 = 0);
    void setViewport(int x, int y, int width, int height);
    plat::Window getWndHandler() const { return window; }
    res::Instance* resInst() { return resources; }
    RM* GetResMan() { return legacy; }
    // The pointer in the window's client area; (0, 0) without a window.
    virtual glm::vec2 getCursorPos();

    // Ends the watcher and waits for it: it reads the resource instance, so
    // it must be gone before that is. Again later: nothing.
    void StopWatcher();
    // Drops the queued records that name `div` (it is being destroyed).
    void ForgetQueued(Div* div);
    // Takes a canvas that is being destroyed out of the list.
    void ForgetCanvas(Canvas* canvas);

    RM* legacy = nullptr;
    double loadProgress = 0;  // percent of the legacy images loaded
    std::vector<Canvas*> canvases;
    int32_t viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
    plat::Window window;
    std::atomic<uint32_t> flags{0};
    res::Instance* resources = nullptr;
    std::deque<e_msg> queue;   // guarded by queueLock; first in, first out
    std::mutex queueLock;      // a leaf: nothing else is taken while held

private:
    void resInstance_CWorker();
    void applyResourceChange();
    void dispatchMessages();

    std::thread watcher;
    std::mutex watchLock;  // guards stopWatch
    std::condition_variable watchWake;
    bool stopWatch = false;
};

// An instance for the folder and the archive made absolute; never null, also
// when the resources failed to load.
TBUI_API Instance* CreateInstance(std::string folder, std::string archive, std::string rootSource,
                                  plat::Window wnd);

} // namespace tbui
