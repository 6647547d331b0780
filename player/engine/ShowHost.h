// What the remote routes may reach of the program that plays the show: the
// show state with its lock, cue playback, the message ring, the project
// save, the loaded media, the status, the windows and the program's end.
// The engine is the one host; the route tests use a fake, so the routes
// never need the whole engine.
#pragma once
#include "engine/ShowState.h"
#include "media/MediaFileInfo.h"
#include "tb/log.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

namespace orx {

struct PlayListItem;
class Config;

// The run-time options the system routes show and set; they last as long
// as the program and are not stored.
struct RunOptions {
    std::atomic<bool> syncPattern{false};
    std::atomic<bool> onScreenStats{false};
    std::atomic<bool> activeDisplay{false};
};

// What an edit of the configuration came to.
enum class ConfigSave { Unchanged, Saved, Failed };

// One reader's place in the performance series: each reader sees every
// sample once, however many read the same series.
struct PerfCursor {
    bool started = false; // a first take starts at the newest samples
    uint64_t frames = 0;
    std::map<std::string, std::array<uint64_t, 4>> media; // by media uid: read, payload, process, upload
};

// The performance figures added since a reader's previous take: the
// largest frame period, and the largest read time, packet size, decode
// time and upload time of each media object that plays or is paused.
struct PerfSample {
    std::optional<double> framePeriod; // none when no frame period came
    struct Media {
        std::string fname;
        double readTime = 0, payload = 0, processTime = 0, uploadTime = 0;
    };
    std::vector<Media> media; // in load order
};

class ShowHost {
public:
    // The show state; its mutex is the show lock.
    virtual ShowState& showState() = 0;
    // The object the routes' log lines go out under.
    virtual const tb::log::Obj& showLog() const = 0;

    // Any thread. False, and the message is lost, when the ring is full.
    virtual bool postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1) = 0;
    // Any thread: how many messages the full ring has refused so far.
    virtual uint64_t refusedMessages() const { return 0; }
    // Any thread, with or without the show lock: cues were removed, so
    // their media are to be closed once no cue uses them.
    virtual void cuesRemoved() {}

    // Cue playback: without the show lock, or the ...Locked forms with it.
    virtual bool playItemLocked(const ShowLock& held, PlayListItem* item, int option, bool noPlay) = 0;
    virtual bool playItemAt(int playlistIndex, int cueIndex, int unused, bool noPlay) = 0;
    virtual bool playItemAtLocked(const ShowLock& held, int playlistIndex, int cueIndex, int unused,
                                  bool noPlay) = 0;
    virtual bool playItemByUID(const std::string& uid) = 0;
    // Without the show lock: until the project loads posted so far have
    // opened their media, at most `limit`. False when the wait ran out.
    virtual bool waitProjectOpened(std::chrono::milliseconds limit) = 0;
    // How long a cue command waits for that: a show of many files opens in
    // seconds; an answer later than this would look like a hung player.
    static constexpr std::chrono::milliseconds kProjectOpenWait{10000};
    // Without the show lock: writes the project file; false, with a system
    // message for the info clients, when it could not be written.
    virtual bool saveProject() = 0;

    // Without the show lock: what the media handlers make of a file.
    virtual MediaFileInfo probeMedia(const std::string& path) = 0;
    virtual MediaFileInfo probePause(const std::string& path) = 0;

    // The loaded media object of a cue, asked with the show lock held.
    // Whether it is loaded; `ownAudio` then says whether it has its own sound.
    virtual bool mediaLoaded(const ShowLock& held, const std::string& uid, bool& ownAudio) = 0;
    virtual bool mediaPaused(const ShowLock& held, const std::string& uid) = 0;
    // Hands the cue's buffer and fade options to its loaded media, if any.
    virtual void applyCueOptions(const ShowLock& held, const PlayListItem& cue) = 0;
    // True, taking it out, when a load of `uid` failed since it was posted.
    virtual bool takeFailedLoad(const ShowLock& held, const std::string& uid) = 0;

    // Without the show lock: the cue status as the status routes give it.
    virtual nlohmann::json cueStatusJson() = 0;
    virtual std::string sysMessageLocked(const ShowLock& held) = 0;
    // The size of the project text last saved or loaded.
    virtual size_t projectSize() const = 0;
    virtual void setMasterAudioLevel(double level) = 0;

    // Without the show lock: the whole status (the cue's and the show's).
    virtual nlohmann::json statusJson() = 0;
    virtual RunOptions& runOptions() = 0;
    // Without the show lock: starts the audio system when it does not run
    // yet and lists its devices' names (UTF-8); false when it cannot start.
    virtual bool audioAdapters(std::vector<std::string>& names) = 0;
    // Without the show lock: runs `edit` on the configuration under it and,
    // when `edit` returns true, writes config.xml (after any earlier edit's
    // write, never over a later one).
    virtual ConfigSave editConfig(const std::function<bool(Config&)>& edit) = 0;
    // Without the show lock: the performance figures since `cursor`, which
    // moves on.
    virtual PerfSample takePerformance(PerfCursor& cursor) = 0;
    // --- the project, file and thumbnail routes ---
    // Constant after start: the data folder, and the folder of the project
    // file that start-up opens.
    virtual std::filesystem::path showDataFolder() const = 0;
    virtual std::filesystem::path projectFileFolder() const = 0;
    // Without the show lock: writes the project to `file` (empty: its
    // current file), then records `file` as the configuration's last
    // project and writes the configuration. False when the project file
    // could not be written.
    virtual bool saveProjectAs(const std::filesystem::path& file) = 0;
    // Without the show lock: reads the project file whole and posts its
    // load to the GL thread, which then replaces the show with what was
    // read. False, with nothing posted and the show as it was, when the
    // file does not read as a project.
    virtual bool loadProject(const std::filesystem::path& file) = 0;
    // Without the show lock: the system message, and a message for every
    // info client.
    virtual void setSysMessageText(const std::string& text) = 0;
    virtual void queueSysMessage(const std::string& text) = 0;
    // Any thread, no lock: the thumbnail of a media file, or the default
    // picture. Blocks while the thumbnail is made.
    virtual std::filesystem::path thumbnailOf(const std::filesystem::path& source) = 0;
    // Without the show lock.
    virtual void setShowMode(bool on) = 0;
    virtual void setShowStats(bool on) = 0;
    // The desktop's displays in the platform's order.
    struct DisplayRect {
        std::string name; // "DISPLAY" and the 1-based position
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
    };
    virtual std::vector<DisplayRect> displays() = 0;
    // Every loaded KALX calibration opened from `path` takes the rectangle;
    // the playing one is played again, which moves its output.
    virtual void retargetCalibrations(const ShowLock& held, const std::string& path, int32_t x, int32_t y,
                                      int32_t w, int32_t h) = 0;

    // Any thread: asks the window side to hide every window.
    virtual void closeAllWindows() = 0;
    // Any thread: ends the frame loop, and the program with it; `restart`
    // makes the program start again.
    virtual void endProgram(bool restart) = 0;

protected:
    ~ShowHost() = default;
};

} // namespace orx
