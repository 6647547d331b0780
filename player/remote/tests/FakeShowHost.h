// A show host without an engine: a real show state, and a record of what
// the routes ask of the rest. Its log lines go out under the engine's name,
// so they read as the player's own.
#pragma once
#include "engine/EngineMsg.h"
#include "engine/ShowHost.h"
#include "show/ShowContext.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace remotetest {

class FakeShowHost : public orx::ShowHost, public orx::ShowContext, public tb::log::Obj {
public:
    const char* logObjName() const override { return "Engine"; }

    // --- the show context of the fake's project ---
    // A uid drawn beyond those the drawing thread reserved is counted: the
    // uid file would have been written under the show lock. As with the
    // real counter, a thread's reserve is its own.
    uint64_t nextUID() override
    {
        std::lock_guard lk(mutex);
        uint64_t& mine = reservedUids[std::this_thread::get_id()];
        if (mine == 0)
            ++unreservedDraws;
        else
            --mine;
        return ++lastUid;
    }
    orx::Config& showConfig() override { return *config; }

    // --- the show host ---
    orx::ShowState& showState() override { return show; }
    const tb::log::Obj& showLog() const override { return *this; }
    bool postMsg(int code, std::string uid, std::string path, std::string par, int, int) override
    {
        std::lock_guard lk(mutex);
        // A LoadMedia of a file named in `loads` ends its load at once.
        // A LoadCal whose file was not read first would read it on the GL thread.
        if (code == orx::LoadCal && calsRead.erase(path) == 0)
            unreadCals.push_back(path);
        if (code == orx::LoadMedia) {
            if (const auto it = loads.find(path); it != loads.end()) {
                if (it->second)
                    loaded[uid] = true;
                else
                    failed.insert(uid);
            }
        }
        calls.push_back("post " + std::to_string(code) + " " + uid + " " + par);
        return true;
    }
    bool playItemLocked(const orx::ShowLock&, orx::PlayListItem* item, int option, bool) override
    {
        return record("item " + item->uid + " " + std::to_string(option));
    }
    bool playItemAt(int list, int cue, int, bool) override
    {
        return record("at " + std::to_string(list) + " " + std::to_string(cue));
    }
    bool playItemAtLocked(const orx::ShowLock&, int list, int cue, int, bool) override
    {
        return record("atLocked " + std::to_string(list) + " " + std::to_string(cue));
    }
    bool playItemByUID(const std::string& uid) override { return record("uid " + uid); }
    bool waitProjectOpened(std::chrono::milliseconds) override { return record("wait"); }
    void reserveUids(uint64_t count) override
    {
        std::lock_guard lk(mutex);
        reservedUids[std::this_thread::get_id()] += count;
    }
    void readCalibrationFile(const std::string& path) override
    {
        std::lock_guard lk(mutex);
        calsRead.insert(path);
    }
    bool saveProject(std::string* why = nullptr) override
    {
        record("save");
        return saved(why);
    }
    orx::MediaFileInfo probeMedia(const std::string&) override { return {640, 480, 0, 10, 60, "proc", "", ""}; }
    orx::MediaFileInfo probePause(const std::string&) override { return {}; }
    bool mediaLoaded(const orx::ShowLock&, const std::string& uid, bool& ownAudio) override
    {
        std::lock_guard lk(mutex);
        const auto it = loaded.find(uid);
        if (it == loaded.end())
            return false;
        ownAudio = it->second;
        return true;
    }
    bool mediaPaused(const orx::ShowLock&, const std::string& uid) override
    {
        std::lock_guard lk(mutex);
        return paused.count(uid) != 0;
    }
    void applyCueOptions(const orx::ShowLock&, const orx::PlayListItem& cue) override
    {
        record("options " + cue.uid + " " + cue.buffer_size + " " + cue.fade_type + " " + cue.fade_in + " " +
               cue.fade_out);
    }
    bool takeFailedLoad(const orx::ShowLock&, const std::string& uid) override
    {
        std::lock_guard lk(mutex);
        return failed.erase(uid) != 0;
    }
    nlohmann::json getCueStatusJson() override { return {{"cue_uid", "7"}}; }
    std::string sysMessageLocked(const orx::ShowLock&) override { return sysMessage; }
    size_t projectSize() const override { return 0; }
    void setMasterAudioLevel(double level) override { masterLevel.store(level); }
    std::filesystem::path showDataFolder() const override { return dataFolder; }
    std::filesystem::path projectFileFolder() const override { return projectFolder; }
    bool saveProjectAs(const std::filesystem::path& file, std::string* why = nullptr) override
    {
        record("save as " + file.string());
        return saved(why);
    }
    bool LoadProject(const std::filesystem::path& file) override
    {
        record("load " + file.string());
        if (loadsRefused.load()) {
            ++refused;
            return false;
        }
        return projectLoads.load();
    }
    uint64_t refusedMessages() const override { return refused.load(); }
    void setSysMessage(const std::string& text) override { record("sys message " + text); }
    void postSysMessage(const std::string& text) override { record("queue " + text); }
    // The source's name with ".jpg", in the data folder's "thumbnails".
    std::filesystem::path makeThumbnail(const std::filesystem::path& source) override
    {
        record("thumbnail " + source.string());
        return dataFolder / "thumbnails" / (source.filename().string() + ".jpg");
    }
    void setShowMode(bool on) override { record(on ? "show mode on" : "show mode off"); }
    void setShowStats(bool on) override { record(on ? "show stats on" : "show stats off"); }
    std::vector<DisplayRect> displays() override { return {{"DISPLAY1", 0, 0, 1920, 1080}, {"DISPLAY2", 1920, 0, 1280, 1024}}; }
    void retargetCalibrations(const orx::ShowLock&, const std::string& path, int32_t x, int32_t y, int32_t w,
                              int32_t h) override
    {
        record("retarget " + path + " " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
               "," + std::to_string(h));
    }
    void closeAllWindows() override { record("close windows"); }
    nlohmann::json getStatusJson() override { return {{"cue_uid", "7"}, {"show_mode", false}}; }
    orx::RunOptions& runOptions() override { return options; }
    bool audioAdapters(std::vector<std::string>& names) override
    {
        std::lock_guard lk(mutex);
        if (!adapters)
            return false;
        names = *adapters;
        return true;
    }
    // As the engine: the edit under the show lock, the file written outside
    // it (to the configuration's own path), unless `configWritable` is off.
    orx::ConfigSave editConfig(const std::function<bool(orx::Config&)>& edit, std::string* why = nullptr) override
    {
        std::lock_guard saving(saveMutex);
        orx::Config toSave;
        {
            const orx::ShowLock held(show);
            if (!edit(held.config()))
                return orx::ConfigSave::Unchanged;
            toSave = held.config();
        }
        if (!configWritable.load()) {
            if (why)
                *why = kConfigRefusal;
            return orx::ConfigSave::Failed;
        }
        return toSave.SaveToFile({}, why) ? orx::ConfigSave::Saved : orx::ConfigSave::Failed;
    }
    // Each take hands out `perf` and counts itself in the cursor.
    orx::PerfSample takePerformance(orx::PerfCursor& cursor) override
    {
        ++cursor.frames;
        std::lock_guard lk(mutex);
        ++perfTakes;
        return perf;
    }
    void endProgram(bool restart) override { record(restart ? "restart" : "end"); }

    // What was asked since the last take, in order.
    std::vector<std::string> take()
    {
        std::lock_guard lk(mutex);
        return std::exchange(calls, {});
    }

    orx::ShowState show{this};
    // The show's configuration, as its project reaches it: with the show
    // lock held.
    orx::Config* const config = &orx::ShowLock(show, orx::ShowLock::kReadOnly).config();
    std::filesystem::path dataFolder;    // set before the first request
    std::filesystem::path projectFolder; // set before the first request
    std::string sysMessage; // show lock
    orx::RunOptions options;
    std::atomic<bool> configWritable{true};
    static constexpr const char* kConfigRefusal = "Cannot write configuration file config.xml (no room)";
    std::mutex saveMutex;
    std::atomic<bool> saves{true};
    static constexpr const char* kSaveRefusal = "Cannot write project file project.kdn (no room)";
    std::atomic<bool> projectLoads{true}; // whether a project file reads whole
    std::atomic<bool> loadsRefused{false}; // whether the full ring refuses a load
    std::atomic<uint64_t> refused{0};
    std::atomic<double> masterLevel{100};
    std::mutex mutex; // guards the members below
    std::map<std::string, bool> loads; // file → whether its load succeeds
    std::map<std::string, bool> loaded; // uid → own audio
    std::set<std::string> failed;
    std::set<std::string> paused;
    std::optional<std::vector<std::string>> adapters; // none: the audio system cannot start
    orx::PerfSample perf;
    int perfTakes = 0;
    uint64_t lastUid = 0; // the last uid drawn
    std::map<std::thread::id, uint64_t> reservedUids; // by the reserving thread
    uint64_t unreservedDraws = 0;
    std::set<std::string> calsRead;      // read and not yet loaded
    std::vector<std::string> unreadCals; // LoadCal paths posted unread

private:
    // Whether the saves write; the reason of one that does not.
    bool saved(std::string* why) const
    {
        if (saves.load())
            return true;
        if (why)
            *why = kSaveRefusal;
        return false;
    }
    bool record(const std::string& call)
    {
        std::lock_guard lk(mutex);
        calls.push_back(call);
        return true;
    }

    std::vector<std::string> calls;
};

} // namespace remotetest
