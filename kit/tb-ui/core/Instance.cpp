// The UI instance: resources, canvases, the element message queue and the
// resource watcher.
#include "tb-ui/core/Instance.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/legacy/RM.h"
#include "tb-ui/res/Instance.h"

#include "plat/thread.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace tbui {

namespace {

// Code of a queued record that deletes an element: `p1`, or the sender when
// `p1` is null.
constexpr uint32_t kMsgDelete = 100;

Div* deletionTarget(const e_msg& m)
{
    if (m.msg != kMsgDelete || m.to)
        return nullptr;
    return m.p1 ? static_cast<Div*>(m.p1) : m.from;
}

// An empty path stays empty: no archive means the folder's files.
std::string absolutePath(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

} // namespace

bool initLib()
{
    return glewInit() == GLEW_OK;
}

Instance* CreateInstance(std::string folder, std::string archive, std::string rootSource, plat::Window wnd)
{
    auto* inst = new Instance;
    // No folder is the current one, not the root of the file system, whose
    // every file the watcher would walk.
    folder = absolutePath(folder.empty() ? std::string(".") : folder);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    inst->glCreate(std::move(folder), absolutePath(archive), std::move(rootSource), wnd);
    return inst;
}

Instance::Instance() : legacy(new RM) {}

Instance::~Instance()
{
    StopWatcher();
    // One at a time off the list: an element may destroy a canvas of its own
    // as it goes, which then leaves the list itself.
    while (!canvases.empty()) {
        Canvas* c = canvases.front();
        canvases.erase(canvases.begin());
        delete c;
    }
    delete resources;
    delete legacy;
}

bool Instance::glCreate(std::string folder, std::string archive, std::string rootSource, plat::Window wnd)
{
    ScopeLog scope(this, "glCreate(%s,%s,%s)", folder.c_str(), archive.c_str(), rootSource.c_str());
    window = wnd;
    // The elements hold fonts and images of the resources they were styled
    // with: these stay for the instance's life.
    if (resources) {
        appmsg("[ERROR] %s : The resources are made already", logObjName());
        return true;
    }
    resources = new res::Instance(folder, archive);
    if (!resources->Load(rootSource, false)) {
        appmsg("[ERROR] Cannot load uiResources");
        if (res::Node* root = resources->getRoot())
            for (size_t i = 0; i < root->errors.size(); ++i)
                appmsg("[ERROR] %2d : Line %4d = \"%s\"", int(i), root->errors[i].number,
                       root->errors[i].text.c_str());
    }
    {
        std::lock_guard lock(watchLock);
        stopWatch = false;
    }
    // Without a watcher the styles only miss live reloading.
    try {
        watcher = std::thread(&Instance::resInstance_CWorker, this);
    } catch (const std::system_error& e) {
        appmsg("[ERROR] %s : Cannot start the resource watcher: %s", logObjName(), e.what());
    }
    return true;
}

void Instance::resInstance_CWorker()
{
    plat::setCurrentThreadName("res-watch");
    ScopeLog scope(this, "resInstance_CWorker()");
    flags.fetch_or(FLAG_WATCHING);
    std::unique_lock lock(watchLock);
    while (!stopWatch) {
        lock.unlock();
        if (resources->checkForResSourceChange() || resources->checkForChangesInFolderFiles())
            flags.fetch_or(FLAG_RES_CHANGE);
        lock.lock();
        watchWake.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopWatch; });
    }
    flags.fetch_and(~uint32_t(FLAG_WATCHING));
}

void Instance::StopWatcher()
{
    {
        std::lock_guard lock(watchLock);
        stopWatch = true;
    }
    watchWake.notify_all();
    if (watcher.joinable())
        watcher.join();
}

void Instance::setViewport(int x, int y, int width, int height)
{
    viewportX = x;
    viewportY = y;
    viewportWidth = width;
    viewportHeight = height;
}

void Instance::applyResourceChange()
{
    // Cleared first: a change seen while this one is applied is applied at
    // the next frame.
    flags.fetch_and(~uint32_t(FLAG_RES_CHANGE));
    if (!resources)
        return;
    resources->CallResSourceChange();
    resources->CallForChangesInFolderFiles();
    for (Canvas* c : std::vector<Canvas*>(canvases)) {
        if (!c->resInst())
            continue;
        c->OnUpdateStyle();
        for (int i = 0; i < c->dGetChildrenCount(); ++i)
            if (Div* d = c->dGetChild(i))
                d->UpdateStyle();
    }
}

int Instance::Iterate(int x, int y, int width, int height)
{
    setViewport(x, y, width, height);
    for (Canvas* c : canvases)
        c->setViewport(x, y, width, height);
    if (flags.load() & FLAG_RES_CHANGE)
        applyResourceChange();
    if (legacy)
        legacy->glMaintain(&loadProgress, nullptr);
    else
        loadProgress = 100.0;
    // Nothing moves or draws until the legacy images are there.
    if (loadProgress < 100.0)
        return 0;
    dispatchMessages();
    // A handler may add a canvas: walk a copy.
    for (Canvas* c : std::vector<Canvas*>(canvases))
        if (!c->noIterate)
            c->Iterate();
    return 0;
}

void Instance::dispatchMessages()
{
    for (;;) {
        e_msg m;
        {
            // Taken out before delivery: what the delivery destroys leaves
            // the queue, and must not take a later record with it.
            std::lock_guard lock(queueLock);
            if (queue.empty())
                return;
            m = std::move(queue.front());
            queue.pop_front();
        }
        if (m.to) {
            m.to->OnMsg(&m);
        } else if (m.from) {
            if (m.msg == kMsgDelete)
                delete (m.p1 ? static_cast<Div*>(m.p1) : m.from);
            else
                m.from->OnMsg(&m);
        }
    }
}

int Instance::Draw()
{
    if (loadProgress < 100.0)
        return 0;
    for (Canvas* c : std::vector<Canvas*>(canvases)) {
        c->setViewport(viewportX, viewportY, viewportWidth, viewportHeight);
        glDisable(GL_SCISSOR_TEST);
        if (!c->noDraw)
            c->Draw();
    }
    return 0;
}

Canvas* Instance::CreateCanvas()
{
    auto* c = new Canvas;
    c->Create(this);
    canvases.push_back(c);
    return c;
}

Canvas* Instance::GetCanvas(int index)
{
    if (index < 0 || size_t(index) >= canvases.size())
        return nullptr;
    return canvases[size_t(index)];
}

bool Instance::Queue(Div* from, Div* to, unsigned long msg, const std::string& text, void* p1, unsigned long n1,
                     void* p2, unsigned long n2)
{
    e_msg m;
    m.msg = static_cast<uint32_t>(msg);
    m.from = from;
    m.to = to;
    m.p1 = p1;
    m.n1 = static_cast<uint32_t>(n1);
    m.p2 = p2;
    m.n2 = static_cast<uint32_t>(n2);
    m.str = text;
    std::lock_guard lock(queueLock);
    // Deleting twice would free the element twice.
    if (Div* victim = deletionTarget(m)) {
        for (const e_msg& q : queue)
            if (deletionTarget(q) == victim)
                return true;
    }
    queue.push_back(std::move(m));
    return true;
}

void Instance::ForgetQueued(Div* div)
{
    if (!div)
        return;
    std::lock_guard lock(queueLock);
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [div](const e_msg& m) { return m.from == div || m.to == div || m.p1 == div; }),
                queue.end());
}

void Instance::ForgetCanvas(Canvas* canvas)
{
    canvases.erase(std::remove(canvases.begin(), canvases.end(), canvas), canvases.end());
}

glm::vec2 Instance::getCursorPos()
{
    if (!window)
        return {0, 0};
    int x = 0, y = 0;
    plat::cursorPosition(&x, &y);
    plat::WindowRect r = window.rect();
    return {float(x - r.x), float(y - r.y)};
}

} // namespace tbui
