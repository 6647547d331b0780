// The writer of the project file and of config.xml: a thread of its own
// that copies the project under the show lock and makes and writes its
// text with the lock let go, so that a save of a large show holds what
// plays only for the copy.
//
// Saves are numbered. An edit asks for a save after it let go of the show
// and gets the save's number; the writer copies the project as it stands
// when it takes the newest number asked, so one file it writes holds every
// edit asked for up to that number, and edits that arrive while a file is
// written go into the next one together. An edit's reply waits for the
// file that holds it only, and learns whether it was written.
//
// Threads: network threads ask and wait; the GL thread only asks (it never
// writes a file nor waits for one). Locks: the saver's own is a leaf, under
// which no other is taken; the writer takes the save lock, then the show
// lock, as everyone else does (ShowState.h).
#pragma once
#include "engine/ShowState.h"
#include "show/PlayListRecord.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orx {

class ProjectSaver {
public:
    // `failed` is told, on the writer, of a project file that could not be written.
    ProjectSaver(ShowState& show, std::function<void(const std::filesystem::path&)> failed);
    // Waits for the file being written, if any; what is asked and not begun is left.
    ~ProjectSaver();
    ProjectSaver(const ProjectSaver&) = delete;
    ProjectSaver& operator=(const ProjectSaver&) = delete;

    // Any thread without the show lock: the project as it stands now is to be
    // written to the show's project file. Returns the save's number, 0 when
    // no writer could be started. A save that holds an edit makes that file
    // the project's own (its path and name); one asked with `keepName`
    // alone (a loaded show's) leaves them as the load set them.
    uint64_t ask(bool keepName = false);
    // An edit's reply waits this long at most for its file: a disk that
    // stalls must not hold the request, and its worker, for good.
    static constexpr std::chrono::milliseconds kLongestWait{60000};

    // Until the save `number` is done, or `limit` has passed: true when a
    // file that holds it was written; else false, with `why` (when given)
    // naming the file and why it was not written (not yet, at the limit:
    // the edit goes into the file once the disk answers).
    bool waitWritten(uint64_t number, std::string* why = nullptr, std::chrono::milliseconds limit = kLongestWait);
    // ask and waitWritten.
    bool save(std::string* why = nullptr) { return waitWritten(ask(), why); }
    // Any thread without the show lock: config.xml is to be written as the
    // show's configuration then stands, in turn with the other writers of it.
    void askConfig();
    // Any thread: the copy of the show kept for the next save's reuse is let
    // go (a show that is gone, which may have been a large one).
    void forgetCopy();
    // Until every save and configuration write asked so far is done.
    void waitDone();
    // The player's stop: waits up to `limit` for what was asked to be written,
    // then lets the writer end (a writer still busy is left to the exit).
    void finish(std::chrono::milliseconds limit);

    // Tests: called on the writer with the file it is about to write, after
    // the copy is taken; it may hold the write open.
    void setWriteHook(std::function<void(const std::filesystem::path&)> hook);

private:
    bool startLocked();
    // The project file as the show names it now (takes the show lock).
    std::filesystem::path projectFile() const;
    void run();
    bool writeProject(bool takeName, std::string& why);
    void writeConfig();

    ShowState& show;
    const std::function<void(const std::filesystem::path&)> failed;

    std::mutex mutex; // guards what follows; a leaf
    std::condition_variable asked; // the writer waits for work
    std::condition_variable done;  // askers wait for their save
    uint64_t projectAsked = 0;
    uint64_t namingAsked = 0;    // the newest save asked without keepName
    uint64_t projectDone = 0;    // saves begun and ended up to this number
    uint64_t projectWritten = 0; // the newest save whose file was written
    std::string notWritten;      // why the newest file that failed was not written
    uint64_t configAsked = 0;
    uint64_t configDone = 0;
    bool forgetAsked = false;
    bool ending = false;
    std::function<void(const std::filesystem::path&)> writeHook;
    std::thread writer;

    // The writer's alone. The copy is kept from one save to the next: the
    // next copies into its memory, which holds the show for a shorter time.
    ProjectRecord record;
    std::string text;
};

} // namespace orx
