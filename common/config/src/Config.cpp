#include "orx/Config.h"

#include "orx/PathCompare.h"

#include <nlohmann/json.hpp>

namespace orx {

namespace {

int32_t findFolder(const std::vector<std::filesystem::path>& list, const std::filesystem::path& p)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (pathsEqual(list[i], p))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Target and project folders hold a single entry in practice, but an entry
// already listed (at any position) leaves a longer list untouched.
bool setOnlyFolder(std::vector<std::filesystem::path>& list, const std::filesystem::path& p)
{
    if (p.empty())
        return false;
    if (findFolder(list, p) < 0)
        list.assign(1, p);
    return true;
}

void addFolderArray(nlohmann::json& out, const char* key, const std::vector<std::filesystem::path>& list)
{
    if (list.empty())
        return;
    nlohmann::json& array = out["folders"][key];
    array = nlohmann::json::array();
    for (const std::filesystem::path& p : list)
        array.push_back(p.string());
}

} // namespace

// The data folder is unknown here; every owner calls setPath before it
// reads or writes, so the default only names the file in the current folder.
Config::Config()
    : pauseLength("10")
    , pauseAudioLevel("100")
{
    path = "./config.xml";
}

Config::~Config() = default;

const char* Config::logObjName() const { return "orx::Config"; }

void Config::setPath(const std::filesystem::path& p) { path = p; }

bool Config::addMediaFolder(const std::filesystem::path& p)
{
    if (p.empty())
        return false;
    if (findMediaFolder(p) < 0)
        mediaFolders.push_back(p);
    return true;
}

int32_t Config::findMediaFolder(const std::filesystem::path& p) const { return findFolder(mediaFolders, p); }

bool Config::setTargetFolder(const std::filesystem::path& p) { return setOnlyFolder(targetFolders, p); }

int32_t Config::findTargetFolder(const std::filesystem::path& p) const { return findFolder(targetFolders, p); }

bool Config::setProjectFolder(const std::filesystem::path& p) { return setOnlyFolder(projectFolders, p); }

int32_t Config::findProjectFolder(const std::filesystem::path& p) const { return findFolder(projectFolders, p); }

std::vector<std::filesystem::path> Config::writableFolders(const std::filesystem::path& dataFolder) const
{
    return writeFolders.empty() ? dataMediaFolders(dataFolder) : writeFolders;
}

std::vector<std::filesystem::path> dataMediaFolders(const std::filesystem::path& dataFolder)
{
    return {dataFolder / "video", dataFolder / "image", dataFolder / "audio"};
}

// Remote clients are written against this exact form: each extension list
// carries one more ";" than it holds, and no servers is null rather than [].
bool Config::ToJson(nlohmann::json& out) const
{
    addFolderArray(out, "media", mediaFolders);
    addFolderArray(out, "target", targetFolders);
    addFolderArray(out, "project", projectFolders);

    nlohmann::json& ext = out["extensions"];
    ext["media"] = extMedia + ";";
    ext["image"] = extImage + ";";
    ext["audio"] = extAudio + ";";
    ext["target"] = extTarget + ";";

    out["last"]["project"] = lastProject;
    out["options"]["back_color"] = {{"r", backColor.r}, {"g", backColor.g}, {"b", backColor.b}};

    nlohmann::json& startup = out["startup"];
    startup["project"] = startupProject;
    startup["playlist"] = startupPlaylist;
    startup["cue"] = startupCue;
    startup["fullscreen"] = fullscreen;
    startup["autostart"] = autostart;
    startup["autostart-delay"] = autostartDelay;

    out["audio"]["level"] = audioLevel;
    out["audio"]["adapter"] = audioAdapter;

    nlohmann::json& video = out["video"];
    video["clock"] = videoClock;
    video["buffer_size"] = bufferSize;
    video["fade_type"] = fadeType;
    video["fade_in"] = fadeIn;
    video["fade_out"] = fadeOut;

    out["misc"]["launch_ui"] = launchUI;

    nlohmann::json& servers = out["http_server"];
    servers = nullptr;
    for (const HttpServerAddr& a : httpServer)
        servers.push_back({{"addr", a.ip}, {"orvanta_port", a.orvanta_port}, {"service_port", a.service_port}});
    return true;
}

} // namespace orx
