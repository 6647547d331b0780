#include "media/EMediaHandler.h"

#include "gl/QuadArrays.h"
#include "media/MemoryReturn.h"
#include "orx/PlainFile.h"
#include "tb/syo/Stopwatch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace orx {

namespace {

// A FIFO, device or folder is no media: a handler's reader would wait on it
// for good. A path that names nothing is left to the handlers (their own
// names, such as the generated pictures, are no files).
bool refusedPath(const std::filesystem::path& path)
{
    return namesNonPlainFile(path);
}

// How long a handler being destroyed waits for a worker to let go.
constexpr auto kWorkerExitWait = std::chrono::seconds(2);

bool waitForWorkerExit(const EMedia& m)
{
    const auto until = std::chrono::steady_clock::now() + kWorkerExitWait;
    while (m.workerAlive()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

EMediaHandler::~EMediaHandler()
{
    for (auto& m : media) {
        m->stopNow();
        if (!waitForWorkerExit(*m)) {
            error("Play worker of (%s) did not end; its media stays allocated", m->path.c_str());
            m->detachFromEngine();
            (void)m.release();
        }
    }
    media.clear();
    programs.clear();
}

EMedia* EMediaHandler::OnLoadFile(const std::string&, const std::string&, const std::string&, int)
{
    return nullptr;
}

EMedia* EMediaHandler::adoptProbed(std::unique_ptr<EMedia> fresh, const std::string& uid, const std::string& path,
                                   const std::string& audioPath, const MediaFileInfo& info, bool logInfo)
{
    if (logInfo)
        log("%dx%d %.4f [s] %.2f FPS", info.width, info.height, info.duration, info.fps);
    return adopt(std::move(fresh), uid, path, audioPath, info);
}

EMedia* EMediaHandler::adopt(std::unique_ptr<EMedia> fresh, const std::string& uid, const std::string& path,
                             const std::string& audioPath, const MediaFileInfo& info)
{
    EMedia* m = fresh.get();
    media.push_back(std::move(fresh));
    if (!m->Create(this, uid, path, audioPath, &info)) {
        error("Media not created");
        media.pop_back();
        return nullptr;
    }
    // Ticked until its GL side has started and it rests.
    m->wake();
    return m;
}

std::unique_ptr<EMedia> EMediaHandler::prepare(const std::string& uid, const std::string& path,
                                               const std::string& audioPath, const MediaFileInfo& info)
{
    std::unique_ptr<EMedia> fresh = newMedia();
    if (!fresh)
        return nullptr;
    if (logsProbe())
        log("%dx%d %.4f [s] %.2f FPS", info.width, info.height, info.duration, info.fps);
    if (!fresh->Create(this, uid, path, audioPath, &info)) {
        error("Media not created");
        return nullptr;
    }
    return fresh;
}

EMedia* EMediaHandler::adoptPrepared(std::unique_ptr<EMedia> m)
{
    EMedia* adopted = m.get();
    media.push_back(std::move(m));
    // Ticked until its GL side has started and it rests.
    adopted->wake();
    return adopted;
}

namespace {

// Objects looked at per frame for a change that came without a wake.
constexpr size_t kSweepPerFrame = 32;

} // namespace

bool EMediaHandler::OnGLUpdate(const MediaTick* tick)
{
    sweepSome();
    takeWoken();
    queueSettling();
    bool unloading = false;
    // An object a tick wakes (a successor that a fade-out's end plays) is
    // ticked in the same frame, as it was when every object was.
    for (size_t i = 0; i < ticked.size(); ++i) {
        EMedia* m = ticked[i];
        m->GLTick(tick);
        if (m->unload_state.load() == EMedia::kUnloaded) {
            unloaded.push_back(m);
            unloading = true;
        }
        if (anyWoken.load(std::memory_order_acquire))
            takeWoken();
    }
    std::erase_if(ticked, settles);
    tickSettling(tick);
    // Those a settling unloads are let go of a few thousand at a time: each
    // letting go looks through every object once.
    if (unloading || unloaded.size() >= kReapAtOnce || (settling.empty() && !unloaded.empty()))
        reapUnloaded();
    return true;
}

void EMediaHandler::queueSettling()
{
    std::erase_if(ticked, [this](EMedia* m) {
        // Marked as resting, a play's wake puts it back on `ticked` at once.
        if (!takenOffTicked(m, &EMedia::onlySettles))
            return false;
        if (!m->queued) {
            m->queued = true;
            settling.push_back(m);
        }
        return true;
    });
}

void EMediaHandler::tickSettling(const MediaTick* tick)
{
    // The clock is read every few objects only.
    constexpr size_t kClockEvery = 32;
    for (size_t n = 0; !settling.empty();) {
        if (tick && n >= kSettlesAtLeast && n % kClockEvery == 0 && tb::syo::clockSeconds() >= tick->settle_until)
            break;
        EMedia* m = settling.front();
        settling.pop_front();
        m->queued = false;
        // Woken meanwhile (a play), it is ticked with the others; settled
        // meanwhile (the sweep), there is nothing left to do.
        if (m->ticked || m->atRest())
            continue;
        m->resting.store(false);
        ++n;
        m->GLTick(tick);
        if (m->unload_state.load() == EMedia::kUnloaded) {
            unloaded.push_back(m);
        } else if (!settles(m)) {
            m->ticked = true;
            ticked.push_back(m);
        }
    }
}

void EMediaHandler::wakeMedia(EMedia* m)
{
    std::lock_guard lk(wakeMtx);
    woken.push_back(m);
    anyWoken.store(true, std::memory_order_release);
}

void EMediaHandler::takeWoken()
{
    std::lock_guard lk(wakeMtx);
    for (EMedia* m : woken) {
        if (!m->ticked) {
            m->ticked = true;
            ticked.push_back(m);
        }
    }
    woken.clear();
    anyWoken.store(false, std::memory_order_release);
}

void EMediaHandler::sweepSome()
{
    for (size_t n = std::min(media.size(), kSweepPerFrame); n > 0; --n) {
        if (sweepAt >= media.size())
            sweepAt = 0;
        EMedia* m = media[sweepAt++].get();
        if (m->ticked || m->queued || m->atRest())
            continue;
        m->resting.store(false);
        m->ticked = true;
        ticked.push_back(m);
    }
}

bool EMediaHandler::takenOffTicked(EMedia* m, bool (EMedia::*holds)() const)
{
    if (!(m->*holds)())
        return false;
    m->resting.store(true);
    // A wake between the look and the mark would have found the object
    // still awake and done nothing: look again after marking.
    if (!(m->*holds)()) {
        // Whether it took the mark back itself or a wake queued it (the
        // queue then skips it), it stays ticked.
        m->resting.store(false);
        return false;
    }
    m->ticked = false;
    return true;
}

bool EMediaHandler::settles(EMedia* m)
{
    return takenOffTicked(m, &EMedia::atRest);
}

void EMediaHandler::collectTicked(std::vector<EMedia*>& out)
{
    out.insert(out.end(), ticked.begin(), ticked.end());
    std::lock_guard lk(wakeMtx);
    out.insert(out.end(), woken.begin(), woken.end());
}

void EMediaHandler::reapUnloaded()
{
    // Gathered first and let go of in one pass each: a large show unloads
    // all its objects at once, and forgetting them one by one would look
    // through every list once per object.
    std::unordered_set<const EMedia*> gone;
    for (EMedia* m : unloaded) {
        // GLTick moves an object to "unloaded" only after its worker ended;
        // the second look keeps a kind that starts one later from being
        // freed under it. Such an object stays ticked, and is found again.
        if (m->workerAlive() || !gone.insert(m).second)
            continue;
        m->OnDestroy();
        m->closeOverlayAudio();
        m->flags.fetch_and(static_cast<uint8_t>(~EMedia::kCreated));
    }
    unloaded.clear();
    if (gone.empty())
        return;
    if (manager)
        manager->forgetHandovers(gone);
    else
        forgetHandovers(gone);
    if (engine)
        engine->mediaFreed(gone);
    const auto isGone = [&gone](const EMedia* m) { return gone.count(m) != 0; };
    std::erase_if(ticked, isGone);
    std::erase_if(settling, isGone);
    {
        std::lock_guard lk(wakeMtx);
        std::erase_if(woken, isGone);
    }
    std::erase_if(media, [&isGone](const std::unique_ptr<EMedia>& m) { return isGone(m.get()); });
    memoryreturn::freed(gone.size());
}

void EMediaHandler::forgetHandovers(const std::unordered_set<const EMedia*>& gone)
{
    for (auto& m : media) {
        if (m->handover && gone.count(m->handover) != 0)
            m->handover = nullptr;
        // A crossfade waiting for a picture that will not come runs out.
        if (m->crossfade_into && gone.count(m->crossfade_into) != 0)
            m->dropSuccessor();
    }
}

bool EMediaHandler::makeQuadArrays()
{
    QuadArrays quad{vao, vbo};
    const bool made = quad.make();
    vao = quad.vao;
    vbo = quad.vbo;
    return made;
}

EMediaManager::~EMediaManager()
{
    for (EMediaHandler* h : handlers)
        delete h;
}

EMediaHandler* EMediaManager::install(EMediaHandler* handler)
{
    if (!handler)
        return nullptr;
    handlers.push_back(handler);
    handler->manager = this;
    handler->engine = engine;
    if (handler->engine && handler->OnCreate()) {
        handler->state.exchange(EMediaHandler::kGLStartPending);
        return handler;
    }
    handlers.erase(std::find(handlers.begin(), handlers.end(), handler));
    delete handler;
    return nullptr;
}

void EMediaManager::glStep(const MediaTick& tick)
{
    for (EMediaHandler* h : handlers) {
        const int s = h->state;
        if (s <= EMediaHandler::kNotInstalled)
            continue;
        if (s == EMediaHandler::kGLStartPending) {
            if (!h->OnGLStart())
                continue;
            h->state.exchange(EMediaHandler::kRunning);
        }
        h->OnGLUpdate(&tick);
    }
}

void EMediaManager::collectTicked(std::vector<EMedia*>& out)
{
    for (EMediaHandler* h : handlers)
        h->collectTicked(out);
}

bool EMediaManager::settlingLeft() const
{
    return std::any_of(handlers.begin(), handlers.end(), [](const EMediaHandler* h) { return h->settlingLeft(); });
}

void EMediaManager::glEnd()
{
    for (EMediaHandler* h : handlers) {
        if (h->state == EMediaHandler::kRunning) {
            h->OnGLFinish();
            h->state.exchange(EMediaHandler::kGLStartPending);
        }
    }
}

EMedia* EMediaManager::LoadFile(const std::string& uid, const std::string& path, const std::string& audioPath)
{
    tb::log::Obj::ScopeLog scope(this, "LoadFile(%s,%s,%s)", uid.c_str(), path.c_str(), audioPath.c_str());
    ++load_count;
    if (refusedPath(path))
        return nullptr;
    size_t first = 0;
    {
        std::lock_guard lk(takenLock);
        if (const auto it = takenBy.find(path); it != takenBy.end())
            first = it->second;
    }
    for (size_t i = first; i < handlers.size(); ++i) {
        EMediaHandler* h = handlers[i];
        if (EMedia* m = h->OnLoadFile(uid, path, audioPath, 0)) {
            log("MediaHandler is %s", h->displayName());
            std::lock_guard lk(takenLock);
            if (batch)
                takenBy.emplace(path, i);
            return m;
        }
    }
    return nullptr;
}

std::unique_ptr<EMedia> EMediaManager::prepare(const std::string& uid, const std::string& path,
                                               const std::string& audioPath, const MediaFileInfo& info)
{
    tb::log::Obj::ScopeLog scope(this, "LoadFile(%s,%s,%s)", uid.c_str(), path.c_str(), audioPath.c_str());
    ++load_count;
    if (refusedPath(path))
        return nullptr;
    for (EMediaHandler* h : handlers) {
        if (h->state < EMediaHandler::kGLStartPending || info.decoder != h->shortName())
            continue;
        std::unique_ptr<EMedia> m = h->prepare(uid, path, audioPath, info);
        if (m)
            log("MediaHandler is %s", h->displayName());
        return m;
    }
    return nullptr;
}

EMedia* EMediaManager::adoptPrepared(std::unique_ptr<EMedia> m)
{
    if (!m || !m->handler)
        return nullptr;
    return m->handler->adoptPrepared(std::move(m));
}

void EMediaManager::beginLoads()
{
    {
        std::lock_guard lk(takenLock);
        batch = true;
    }
    for (EMediaHandler* h : handlers)
        h->OnLoadsBegin();
}

void EMediaManager::endLoads()
{
    for (EMediaHandler* h : handlers)
        h->OnLoadsEnd();
    std::unordered_map<std::string, size_t> gone;
    std::lock_guard lk(takenLock);
    batch = false;
    gone.swap(takenBy);
}

bool EMediaManager::getFileInfo(const std::filesystem::path& path, MediaFileInfo& info) const
{
    info = MediaFileInfo{};
    if (refusedPath(path))
        return false;
    for (EMediaHandler* h : handlers) {
        if (h->state < EMediaHandler::kGLStartPending)
            continue;
        MediaFileInfo answer;
        if (h->OnGetFileInfo(path, answer)) {
            info = answer;
            info.decoder = h->shortName();
            return true;
        }
        // A handler that knows the file's kind and cannot play it ends the
        // search: a later kind would only take it as something it is not
        // (a picture as a video of a frame or two).
        if (!answer.refusal.empty()) {
            info.refusal = answer.refusal;
            return false;
        }
    }
    // A file no kind could open for want of descriptors is no file that no
    // kind plays: the player says what it lacks.
    if (const int fd = orx::openPlainFile(path); fd >= 0)
        ::close(fd);
    else if (errno == EMFILE || errno == ENFILE)
        info.fault = std::string("the player cannot open the file: ") + std::strerror(errno);
    return false;
}

bool EMediaHandler::fitsTextures(int width, int height, int maxSide, MediaFileInfo& info)
{
    if (maxSide <= 0 || (width <= maxSide && height <= maxSide))
        return true;
    info = MediaFileInfo{};
    info.refusal = "its " + std::to_string(width) + "x" + std::to_string(height) +
                   " picture is larger than the GL driver's largest texture (" + std::to_string(maxSide) + "x" +
                   std::to_string(maxSide) + ")";
    return false;
}

bool EMediaManager::endWorkers(std::chrono::milliseconds wait)
{
    for (EMediaHandler* h : handlers) {
        for (auto& m : h->media)
            m->stopNow();
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    bool ended = true;
    for (EMediaHandler* h : handlers) {
        for (auto& m : h->media) {
            while (m->workerAlive() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (m->workerAlive()) {
                error("Play worker of (%s) did not end; it is cut off from the engine", m->path.c_str());
                m->detachFromEngine();
                ended = false;
            }
        }
    }
    return ended;
}

void EMediaManager::forgetHandovers(const std::unordered_set<const EMedia*>& gone)
{
    for (EMediaHandler* h : handlers)
        h->forgetHandovers(gone);
}

} // namespace orx
