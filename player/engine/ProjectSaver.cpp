#include "engine/ProjectSaver.h"

#include "orx/Config.h"
#include "plat/thread.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orx {

namespace {

// Cues a copy keeps for the next save's reuse beyond those it holds: a
// large show's copy is not kept once the show is gone.
constexpr size_t kSpareCuesKept = 1000;

size_t spareCues(const ProjectRecord& record)
{
    size_t spare = 0;
    for (size_t i = 0; i < record.playlists.size(); ++i) {
        const PlayListRecord& list = record.playlists[i];
        spare += i < record.playlistCount ? list.items.size() - list.itemCount : list.items.size();
    }
    return spare;
}

} // namespace

ProjectSaver::ProjectSaver(ShowState& show, std::function<void(const std::filesystem::path&)> failed)
    : show(show), failed(std::move(failed))
{
}

ProjectSaver::~ProjectSaver()
{
    {
        std::lock_guard lk(mutex);
        ending = true;
        // Asked and not begun: no one waits for it any more.
        projectAsked = projectDone;
        configAsked = configDone;
    }
    asked.notify_all();
    if (writer.joinable())
        writer.join();
}

bool ProjectSaver::startLocked()
{
    if (writer.joinable())
        return true;
    try {
        writer = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

uint64_t ProjectSaver::ask(bool keepName)
{
    uint64_t number = 0;
    {
        std::lock_guard lk(mutex);
        if (ending || !startLocked())
            return 0;
        number = ++projectAsked;
        if (!keepName)
            namingAsked = number;
    }
    asked.notify_one();
    return number;
}

std::filesystem::path ProjectSaver::projectFile() const
{
    const ShowLock held(show, ShowLock::kReadOnly);
    return held.projectFilePath();
}

bool ProjectSaver::waitWritten(uint64_t number, std::string* why, std::chrono::milliseconds limit)
{
    if (number == 0) {
        const std::filesystem::path file = projectFile();
        failed(file);
        if (why)
            *why = "Cannot write project file " + file.string() + " (no writer could be started)";
        return false;
    }
    std::unique_lock lk(mutex);
    if (!done.wait_for(lk, limit, [&] { return projectDone >= number; })) {
        lk.unlock();
        if (why) {
            *why = "Cannot write project file " + projectFile().string() + " yet (the disk has not answered for " +
                   std::to_string(limit.count() / 1000) + " s; the edit goes into the file once it answers)";
        }
        return false;
    }
    if (projectWritten >= number)
        return true;
    if (why)
        *why = notWritten;
    return false;
}

void ProjectSaver::askConfig()
{
    {
        std::lock_guard lk(mutex);
        if (ending || !startLocked())
            return;
        ++configAsked;
    }
    asked.notify_one();
}

void ProjectSaver::forgetCopy()
{
    {
        std::lock_guard lk(mutex);
        if (!writer.joinable())
            return;
        forgetAsked = true;
    }
    asked.notify_one();
}

void ProjectSaver::waitDone()
{
    std::unique_lock lk(mutex);
    done.wait(lk, [&] { return projectDone >= projectAsked && configDone >= configAsked; });
}

void ProjectSaver::finish(std::chrono::milliseconds limit)
{
    std::unique_lock lk(mutex);
    done.wait_for(lk, limit, [&] { return projectDone >= projectAsked && configDone >= configAsked; });
    ending = true;
    const bool idle = projectDone >= projectAsked && configDone >= configAsked;
    lk.unlock();
    asked.notify_all();
    if (!writer.joinable())
        return;
    if (idle)
        writer.join();
    else
        writer.detach();
}

void ProjectSaver::setWriteHook(std::function<void(const std::filesystem::path&)> hook)
{
    std::lock_guard lk(mutex);
    writeHook = std::move(hook);
}

void ProjectSaver::run()
{
    plat::setCurrentThreadName("project-saver");
    std::unique_lock lk(mutex);
    for (;;) {
        asked.wait(lk, [&] {
            return ending || forgetAsked || projectAsked > projectDone || configAsked > configDone;
        });
        if (std::exchange(forgetAsked, false)) {
            lk.unlock();
            record = ProjectRecord();
            lk.lock();
        }
        if (projectAsked > projectDone) {
            // Everything asked up to here was edited before it was asked:
            // the copy about to be taken holds it.
            const uint64_t number = projectAsked;
            const bool takeName = namingAsked > projectDone;
            lk.unlock();
            std::string why;
            const bool written = writeProject(takeName, why);
            lk.lock();
            projectDone = number;
            if (written)
                projectWritten = number;
            else
                notWritten = std::move(why);
            done.notify_all();
        } else if (configAsked > configDone) {
            const uint64_t number = configAsked;
            lk.unlock();
            writeConfig();
            lk.lock();
            configDone = number;
            done.notify_all();
        } else if (ending) {
            return;
        }
    }
}

bool ProjectSaver::writeProject(bool takeName, std::string& why)
{
    // The copy's memory is made ready before the show is held for the copy:
    // a large show's first copy would fault every page of it in meanwhile.
    std::vector<size_t> cues;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        cues.reserve(held.project().playlists.size());
        for (const auto& list : held.project().playlists)
            cues.push_back(list->items.size());
    }
    if (record.playlists.size() < cues.size())
        record.playlists.resize(cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        if (record.playlists[i].items.size() < cues[i])
            record.playlists[i].items.resize(cues[i]);
    }
    std::filesystem::path file;
    // Written without the show lock: writeSave touches none of the project's fields.
    const Project* project = nullptr;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        file = held.projectFilePath();
        recordProject(held.project(), record);
        project = &held.project();
    }
    // A show that takes the file's name (a load, a new project) has the
    // file written with that name, as the show tells it once written.
    if (takeName) {
        record.name = file.filename().string();
        record.path = file.string();
    }
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lk(mutex);
        hook = writeHook;
    }
    if (hook)
        hook(file);
    bool written = false;
    {
        tb::log::Obj::ScopeLog scope(project, "SaveToFile(%s)", file.string().c_str());
        writeProjectText(record, text);
        written = project->writeSave(file, text, &why);
    }
    if (written) {
        show.setProjectBytes(text.size());
        if (takeName) {
            const ShowLock held(show);
            held.project().setFile(file);
        }
    }
    if (spareCues(record) > kSpareCuesKept)
        record = ProjectRecord();
    // The text is made anew each time: a large show's is not kept between saves.
    text = std::string();
    if (!written)
        // The show in memory is ahead of the file now: whoever looks at
        // the interface must learn it, not only the log.
        failed(file);
    return written;
}

void ProjectSaver::writeConfig()
{
    // The save lock orders every writer of config.xml: an older copy is
    // never written over a newer one.
    const auto saving = show.holdSaves();
    Config toSave;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        toSave = held.config();
    }
    toSave.SaveToFile({});
}

} // namespace orx
