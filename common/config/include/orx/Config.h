// The content of config.xml, shared by the player and the watchdog service.
//
// Several independent objects exist at run time (start-up, the engine, the
// service); none of them holds a lock. The engine's object is guarded by the
// show mutex of its owner.
#pragma once

#include "tb/log.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orx {

class Config final : public tb::log::Obj {
public:
    struct HttpServerAddr {
        std::string ip;
        int32_t orvanta_port = 80;
        int32_t service_port = 81;
        bool operator==(const HttpServerAddr&) const = default;
    };
    struct NetAddr {
        std::string ip;
        int32_t port = 0;
        bool operator==(const NetAddr&) const = default;
    };
    struct Rgb {
        int32_t r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
    };
    struct Offset {
        int32_t x = 0, y = 0;
        bool operator==(const Offset&) const = default;
    };

    Config();
    ~Config();

    const char* logObjName() const override;

    void setPath(const std::filesystem::path& p);

    // An empty argument means `path`. False for a file that is missing,
    // unreadable, empty, malformed or without an "orx" root; the members
    // that every read resets then hold their reset values. A file whose
    // bytes do not parse is moved aside as "<name>.bad" so that the next
    // save cannot destroy what the user wrote.
    bool LoadFromFile(std::filesystem::path p = {});
    // An empty argument means `path`. Writes a temporary file beside the
    // target and renames it over the target; on any failure the old file is
    // left as it was and the result is false, with `why` (when given)
    // naming the file and the reason.
    bool SaveToFile(std::filesystem::path p = {}, std::string* why = nullptr) const;
    // Adds the view that remote control reports to `out`. Always true.
    bool ToJson(nlohmann::json& out) const;

    bool addMediaFolder(const std::filesystem::path& p);
    int32_t findMediaFolder(const std::filesystem::path& p) const;
    bool setTargetFolder(const std::filesystem::path& p);
    int32_t findTargetFolder(const std::filesystem::path& p) const;
    bool setProjectFolder(const std::filesystem::path& p);
    int32_t findProjectFolder(const std::filesystem::path& p) const;
    // Where remote peers may put and remove files: `writeFolders`, or the
    // data folder's own media folders when the file names none.
    std::vector<std::filesystem::path> writableFolders(const std::filesystem::path& dataFolder) const;

    std::vector<std::filesystem::path> mediaFolders;
    std::vector<std::filesystem::path> targetFolders;
    std::vector<std::filesystem::path> projectFolders;
    // Set by hand in the file only: no remote request changes it, so that
    // no peer can widen where the network writes. Every save keeps it as
    // it was read.
    std::vector<std::filesystem::path> writeFolders;
    // The same for where project files are saved and loaded, beside the
    // data folder's own project folder.
    std::vector<std::filesystem::path> projectFileFolders;
    std::string tempFolder;
    std::string extMedia;
    std::string extImage;
    std::string extAudio;
    std::string extTarget;
    std::filesystem::path path;
    std::vector<HttpServerAddr> httpServer;
    std::vector<NetAddr> tcpControl;
    std::vector<NetAddr> oscIn;
    std::string oscInPrefix;
    std::vector<NetAddr> oscOut;
    std::string oscOutPrefix;
    std::string audioAdapter;
    std::string audioLevel;
    std::string videoClock;
    std::string bufferSize;
    std::string fadeType;
    std::string fadeIn;
    std::string fadeOut;
    int32_t launchUI = 0;
    std::string pauseLength;
    bool pauseLoop = false;
    std::string pauseAudioLevel;
    std::string lastProject;
    Rgb backColor;
    Offset globalOffset;
    std::string startupProject;
    std::string startupPlaylist;
    std::string startupCue;
    int32_t fullscreen = 0;
    int32_t autostart = 0;
    int32_t autostartDelay = 30;
};

// The media folders a new config.xml is given: "video", "image" and
// "audio" of the data folder.
std::vector<std::filesystem::path> dataMediaFolders(const std::filesystem::path& dataFolder);

// Moves a damaged file (or whatever stands in its place, a folder too) out
// of the way so that the next save cannot destroy it: to "<name>.bad", or
// "<name>.bad-2", "<name>.bad-3"... when that is taken, so that an earlier
// damaged file is never replaced. The new path, or empty when nothing could
// be moved.
std::filesystem::path keepAside(const std::filesystem::path& file);
// The name keepAside would give `file` now; empty when none is free.
std::filesystem::path asideName(const std::filesystem::path& file);

} // namespace orx
