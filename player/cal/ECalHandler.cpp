/*
 * Opens calibrations through the installed handlers, keeps each handler's list of those it made
 * and advances them frame by frame. LoadFile takes the file copy read earlier, parks it in
 * `opening` and asks the handlers in install order; a handler's openWith then checks the path,
 * makes the object and creates it. gl_stepHandlers carries a handler from its pending GL start to
 * running, and stepCals deletes calibrations once they are closed. adopt links a handler to its
 * manager and host before OnCreate, so the kind can use both there.
 */
#include "cal/ECalHandler.h"

#include "gl/NormProgram.h"
#include "orx/PlainFile.h"

#include <algorithm>

namespace orx {

// Unlike stepCals, this calls no OnDestroy: whatever a calibration still holds is left to its
// destructor.
ECalHandler::~ECalHandler()
{
    for (ECal* cal : cals)
        delete cal;
    cals.clear();
    programs.clear();
}

ECal* ECalHandler::OnLoadFile(const std::string& uid, const std::string& path)
{
    (void)uid;
    (void)path;
    return nullptr;
}

bool ECalHandler::OnGetFileInfo(const std::string& path, CalFileInfo& info)
{
    (void)path;
    (void)info;
    return false;
}

bool ECalHandler::step(double t)
{
    (void)t;
    return true;
}

ECal* ECalHandler::getCal(size_t i) const
{
    (void)i;
    return nullptr;
}

ECal* ECalHandler::openWith(const std::string& uid, const std::string& path, const char* refusal, ECal* (*make)())
{
    ScopeLog scope(this, "OnLoadFile(%s,%s)", uid.c_str(), path.c_str());
    CalFileInfo info;
    info.outputs = 0;
    // Cleared first, so a reason left by an earlier path is not reported for this one.
    refusalReason.clear();
    if (!OnGetFileInfo(path, info)) {
        if (refusal)
            error("%s", refusal);
        return nullptr;
    }
    ECal* cal = make();
    // The handler owns the calibration while Create runs. A failed Create must take it out again
    // before the delete, or stepCals would step a dangling pointer.
    cals.push_back(cal);
    // The calibration gets its own share of the copy, because `opening` is emptied when LoadFile
    // returns and the GL start that reads the file may come in a later frame.
    if (manager)
        cal->file = manager->copyBeingOpened(path);
    if (!cal->Create(this, uid, path, &info)) {
        error("Cal not created");
        // The kind took the path as its own: its reason is the one that counts.
        refusalReason = cal->problem;
        cals.erase(std::find(cals.begin(), cals.end(), cal));
        delete cal;
        return nullptr;
    }
    return cal;
}

CalFileCopy::Reading ECalHandler::fileToRead(const std::string& path) const
{
    // A copy is found only while LoadFile is opening this same path; at other times the path
    // itself is read.
    const std::shared_ptr<const CalFileCopy> copy = manager ? manager->copyBeingOpened(path) : nullptr;
    return copy ? copy->open() : CalFileCopy::Reading(path);
}

bool ECalHandler::startDrawProgram()
{
    if (!programs.count("draw"))
        programs["draw"] = norm::createProgram();
    return true;
}

bool ECalHandler::stepCals(double t)
{
    // All are stepped before any is removed, so one that becomes closed during this pass is
    // deleted in the same frame.
    for (ECal* cal : cals)
        cal->gl_OnIterate(t);
    for (auto it = cals.begin(); it != cals.end();) {
        ECal* cal = *it;
        if (cal->closeState.load() != ECal::kClosed) {
            ++it;
            continue;
        }
        cal->OnDestroy();
        cal->flags.fetch_and(static_cast<uint8_t>(~ECal::kLoaded));
        // erase gives the iterator to go on from; the pointer was saved in `cal`, so the delete
        // can follow.
        it = cals.erase(it);
        delete cal;
    }
    return true;
}

ECalManager::~ECalManager()
{
    for (ECalHandler* handler : handlers)
        delete handler;
    handlers.clear();
}

ECalHandler* ECalManager::adopt(ECalHandler* handler)
{
    // Joins the list before OnCreate runs; pop_back below relies on it still being the last one.
    // Without an engine OnCreate is not called at all.
    handlers.push_back(handler);
    handler->manager = this;
    handler->engine = engine;
    if (handler->engine && handler->OnCreate()) {
        // Until this exchange gl_stepHandlers passes the handler over. The copy limit set below
        // only grows: kinds reading at most 1000 and then 400 bytes leave it at 1001 or more.
        handler->state.exchange(ECalHandler::kGLStartPending);
        // One byte past what a kind reads tells it the file is too long.
        if (const size_t largest = handler->largestFile(); largest > 0)
            copies.setLimit(std::max(copies.limitBytes(), largest + 1));
        return handler;
    }
    handlers.pop_back();
    delete handler;
    return nullptr;
}

ECal* ECalManager::LoadFile(const std::string& path)
{
    ScopeLog scope(this, "LoadFile(%s)", path.c_str());
    std::string uid = "m";
    // Raised before use, so the first uid is "m1".
    uid += std::to_string(++uidCounter);
    std::string why;
    // Whatever the handlers make of it, the copy goes with this call.
    struct Opening {
        std::pair<std::string, std::shared_ptr<const CalFileCopy>>& slot;
        ~Opening() { slot = {}; }
    } opened{opening};
    opening = {path, copies.take(path)};
    // A copy answers for the kind of file it was read from; the path itself is examined only when
    // there is no copy. The bare pointer holds because `opening` keeps the copy until this call
    // returns.
    const CalFileCopy* copy = opening.second.get();
    if (copy ? copy->nonPlain() : namesNonPlainFile(path)) {
        // No kind opens a FIFO, device or folder: its reader would wait on it.
        error("Not a regular file (%s)", path.c_str());
        why = "it is not a regular file";
    } else {
        for (ECalHandler* handler : handlers) {
            if (ECal* cal = handler->OnLoadFile(uid, path)) {
                ok("CalHandler is %s", handler->getDisplayName());
                // An older refusal must go, or refusalOf would still report it for a path that is
                // now open.
                refusals.erase(path);
                return cal;
            }
            if (why.empty())
                why = handler->refusalReason;
        }
    }
    // A path already listed is overwritten in place. A new one arriving at 256 entries empties the
    // map first, so it never grows past 256, and the paths dropped then read as never refused.
    if (refusals.size() >= kRefusalsKept && !refusals.count(path))
        refusals.clear();
    refusals[path] = why;
    return nullptr;
}

void ECalManager::readFile(const std::string& path)
{
    if (!namesNoFile(path))
        copies.read(path);
}

bool ECalManager::namesNoFile(const std::string& path) const
{
    return std::any_of(handlers.begin(), handlers.end(), [&](const ECalHandler* h) { return h->namesNoFile(path); });
}

bool ECalManager::followsDisplays(const std::string& path) const
{
    return std::any_of(handlers.begin(), handlers.end(),
                       [&](const ECalHandler* h) { return h->followsDisplays(path); });
}

std::shared_ptr<const CalFileCopy> ECalManager::copyBeingOpened(const std::string& path) const
{
    return opening.first == path ? opening.second : nullptr;
}

std::optional<std::string> ECalManager::refusalOf(const std::string& path) const
{
    const auto it = refusals.find(path);
    if (it == refusals.end())
        return std::nullopt;
    return it->second;
}

void ECalManager::gl_stepHandlers(double t)
{
    for (ECalHandler* handler : handlers) {
        const int32_t state = handler->state.load();
        if (state <= ECalHandler::kNotInstalled)
            continue;
        if (state == ECalHandler::kGLStartPending) {
            if (!handler->OnGLStart())
                continue;
            handler->state.exchange(ECalHandler::kRunning);
        }
        // The result is not looked at: a step that returns false holds up neither this handler's
        // next frame nor the handlers after it.
        handler->step(t);
    }
}

} // namespace orx
