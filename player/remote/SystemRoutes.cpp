// GET and POST "sys/<item>": the configuration as the browser interface
// edits it (each change written to config.xml at once, which is also how
// the service's start-up settings change), the status, the run-time
// options, the audio devices and the deletion of a file in a write folder.
#include "remote/SystemRoutes.h"

#include "engine/SystemHost.h"
#include "orx/Config.h"
#include "remote/RemoteLimits.h"
#include "remote/RouteKit.h"
#include "remote/ShowFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orx {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A reply never goes blank because one folder name or device name is not
// UTF-8: such bytes are shown as replacement characters.
bool replyText(net::http::Conn& conn, const json& j)
{
    return conn.reply(200, j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The two ways the routes read their body: with the parser's position in
// the error line, or with a plain "Parsing JSON". Either way the route goes
// on without members.
json bodyWithPosition(const tb::log::Obj& logger, const net::http::Conn& conn)
{
    try {
        return json::parse(conn.body());
    } catch (const json::parse_error& e) {
        logger.error("parse at byte %d", static_cast<int>(e.byte));
    } catch (const json::exception& e) {
        logger.error("parse: %s", e.what());
    }
    return nullptr;
}

using route::readInt;

bool readBool(const json& body, const char* key, bool& out)
{
    if (!body.is_object())
        return false;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

// The reply to an edit of the configuration. A file that could not be
// written is answered 500 with why: the change holds until the player
// ends, but the client must not think it was stored.
bool replySaved(SystemHost& host, net::http::Conn& conn, ConfigSave result, const std::string& why)
{
    if (result == ConfigSave::Failed) {
        host.showLog().error("Cannot write the configuration");
        return route::replyJson(conn, 500,
                                json{{"error", why.empty() ? std::string("Cannot write the configuration") : why}});
    }
    return conn.replyEmptyOK();
}

bool getAudioAdapters(SystemHost& host, net::http::Conn& conn)
{
    const tb::log::Obj& logger = host.showLog();
    tb::log::Obj::ScopeLog scope(&logger, "sys/audio_adapters");
    std::vector<std::string> names;
    if (!host.audioAdapters(names))
        return conn.reply(400, json{{"error", "Cannot start audio"}}.dump(), "application/json");
    // Device names stay as the audio system gives them (UTF-8), accented
    // letters included.
    json adapters = json::array({"Default Audio Adapter"});
    for (const std::string& name : names) {
        logger.log("adding[%s]", name.c_str());
        adapters.push_back(name);
    }
    logger.log("Done adding!");
    std::string selected;
    {
        const ShowLock held(host.showState(), ShowLock::kReadOnly);
        selected = held.config().audioAdapter;
    }
    return replyText(conn, {{"adapter", std::move(adapters)}, {"selected", std::move(selected)}});
}

bool getSysRoute(SystemHost& host, net::http::Conn& conn)
{
    const std::string& rest = conn.rest;
    if (rest == "config") {
        json out = json::object();
        {
            const ShowLock held(host.showState(), ShowLock::kReadOnly);
            held.config().ToJson(out);
        }
        return replyText(conn, out);
    }
    if (rest == "info")
        return replyText(conn, host.getStatusJson());
    if (rest == "options") {
        const RunOptions& o = host.runOptions();
        return replyText(conn, {{"active_display", o.activeDisplay.load()},
                                {"on_screen_stats", o.onScreenStats.load()},
                                {"sync_pattern", o.syncPattern.load()}});
    }
    if (rest == "audio_adapters")
        return getAudioAdapters(host, conn);
    return conn.replyStatus(404);
}

bool postOptions(SystemHost& host, net::http::Conn& conn, const json& body)
{
    if (!route::kindsFit(host.showLog(), body,
                         {{"sync_pattern", route::Kind::Bool},
                          {"on_screen_stats", route::Kind::Bool},
                          {"active_display", route::Kind::Bool}}))
        return conn.replyStatus(400);
    RunOptions& o = host.runOptions();
    const struct {
        const char* key;
        std::atomic<bool>& flag;
    } options[] = {{"sync_pattern", o.syncPattern}, {"on_screen_stats", o.onScreenStats}, {"active_display", o.activeDisplay}};
    for (const auto& option : options) {
        bool on = false;
        if (!readBool(body, option.key, on))
            continue;
        option.flag.store(on);
        host.showLog().log("option:%s=%s", option.key, on ? "true" : "false");
    }
    return conn.replyEmptyOK();
}

enum class FolderKind { Media, Target, Project };

std::vector<fs::path>& foldersOf(Config& config, FolderKind kind)
{
    switch (kind) {
    case FolderKind::Media: return config.mediaFolders;
    case FolderKind::Target: return config.targetFolders;
    case FolderKind::Project: break;
    }
    return config.projectFolders;
}

int32_t findFolder(const Config& config, FolderKind kind, const fs::path& folder)
{
    switch (kind) {
    case FolderKind::Media: return config.findMediaFolder(folder);
    case FolderKind::Target: return config.findTargetFolder(folder);
    case FolderKind::Project: break;
    }
    return config.findProjectFolder(folder);
}

bool postFolder(SystemHost& host, net::http::Conn& conn, const json& body, FolderKind kind, bool add)
{
    const tb::log::Obj& logger = host.showLog();
    if (!route::kindsFit(logger, body, {{"folder", route::Kind::Path}}))
        return conn.replyStatus(400);
    std::string folder;
    if (!route::readText(body, "folder", folder))
        logger.error("Cannot find folder");
    static const char* const names[] = {"media", "target", "project"};
    const char* name = names[static_cast<int>(kind)];
    // Every route but the project folder's removal reports before it acts.
    if (add || kind != FolderKind::Project)
        logger.ok("folder/%s/%s (%s)", name, add ? "add" : "remove", folder.c_str());
    if (folder.empty()) {
        if (!add && kind == FolderKind::Project)
            logger.error("Cannot remove folder @ %s", folder.c_str());
        return conn.replyStatus(400);
    }
    const fs::path path(folder);
    std::string why;
    const ConfigSave result = host.editConfig([&](Config& config) {
        if (add) {
            if (kind == FolderKind::Media)
                return config.addMediaFolder(path);
            return kind == FolderKind::Target ? config.setTargetFolder(path) : config.setProjectFolder(path);
        }
        const int32_t at = findFolder(config, kind, path);
        if (at < 0)
            return false;
        std::vector<fs::path>& list = foldersOf(config, kind);
        list.erase(list.begin() + at);
        return true;
    }, &why);
    if (result == ConfigSave::Unchanged) {
        if (!add && kind == FolderKind::Project)
            logger.error("Cannot remove folder @ %s", folder.c_str());
        return conn.replyStatus(400);
    }
    if (!add && kind == FolderKind::Project)
        logger.ok("folder/project/remove (%s)", folder.c_str());
    return replySaved(host, conn, result, why);
}

bool postBackColor(SystemHost& host, net::http::Conn& conn, const json& body)
{
    using route::Kind;
    if (!route::kindsFit(host.showLog(), body, {{"r", Kind::Integer}, {"g", Kind::Integer}, {"b", Kind::Integer}}))
        return conn.replyStatus(400);
    Config::Rgb rgb;
    int32_t* channels[] = {&rgb.r, &rgb.g, &rgb.b};
    const char* keys[] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i) {
        if (!readInt(body, keys[i], *channels[i])) {
            // What was read stays; the rest are 0.
            host.showLog().error("Parsing config/back_color");
            break;
        }
    }
    std::string why;
    const ConfigSave result = host.editConfig([&](Config& config) {
        config.backColor = rgb;
        return true;
    }, &why);
    host.showLog().ok("Back color set to %d,%d,%d", rgb.r, rgb.g, rgb.b);
    return replySaved(host, conn, result, why);
}

// False when a member of a plain setting's body has a value of another
// kind than the setting takes.
bool settingsFit(const tb::log::Obj& logger, const std::string& rest, const json& body)
{
    using route::Kind;
    if (rest == "config/audio")
        return route::kindsFit(logger, body, {{"adapter", Kind::Text}, {"level", Kind::Decimal}});
    if (rest == "config/video")
        return route::kindsFit(logger, body,
                               {{"clock", Kind::Text},
                                {"buffer_size", Kind::Decimal},
                                {"fade_in", Kind::Decimal},
                                {"fade_out", Kind::Decimal},
                                {"fade_type", Kind::Text}});
    if (rest == "config/misc")
        return route::kindsFit(logger, body, {{"launch_ui", Kind::Integer}});
    return route::kindsFit(logger, body,
                           {{"project", Kind::Text},
                            {"playlist", Kind::Text},
                            {"cue", Kind::Text},
                            {"fullscreen", Kind::Integer},
                            {"autostart", Kind::Integer},
                            {"autostart-delay", Kind::Integer}});
}

// The texts and numbers of the plain settings: each member present with
// its type replaces the setting, the others stay.
bool postSettings(SystemHost& host, net::http::Conn& conn, const std::string& rest, const json& body)
{
    if (!settingsFit(host.showLog(), rest, body))
        return route::replyRefused(conn);
    std::string why;
    const ConfigSave result = host.editConfig([&](Config& c) {
        if (rest == "config/audio") {
            route::readText(body, "adapter", c.audioAdapter);
            route::readText(body, "level", c.audioLevel);
        } else if (rest == "config/video") {
            route::readText(body, "clock", c.videoClock);
            route::readText(body, "buffer_size", c.bufferSize);
            route::readText(body, "fade_in", c.fadeIn);
            route::readText(body, "fade_out", c.fadeOut);
            route::readText(body, "fade_type", c.fadeType);
        } else if (rest == "config/misc") {
            readInt(body, "launch_ui", c.launchUI);
        } else {
            route::readText(body, "project", c.startupProject);
            route::readText(body, "playlist", c.startupPlaylist);
            route::readText(body, "cue", c.startupCue);
            readInt(body, "fullscreen", c.fullscreen);
            readInt(body, "autostart", c.autostart);
            readInt(body, "autostart-delay", c.autostartDelay);
        }
        return true;
    }, &why);
    return replySaved(host, conn, result, why);
}

// Deletes one regular file, and only inside the write folders, where the
// uploads and transfers may put files: whoever reaches the interface must
// not be able to remove the player's own files or anything else the
// process may write.
bool postDeleteFile(SystemHost& host, net::http::Conn& conn, const json& body)
{
    const tb::log::Obj& logger = host.showLog();
    if (!route::kindsFit(logger, body, {{"path", route::Kind::Path}}))
        return conn.replyStatus(400);
    std::string path;
    if (!route::readText(body, "path", path))
        logger.error("Cannot find path");
    logger.log("Delete File (%s)", path.c_str());
    const std::optional<fs::path> file = route::fileInside(path, route::writeRoots(host));
    if (!file) {
        logger.error("Delete File refused (%s): no plain file name inside the write folders", path.c_str());
        return conn.replyStatus(403);
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(*file, ec);
    // Nothing there is what the client asked for.
    if (status.type() == fs::file_type::not_found)
        return conn.replyEmptyOK();
    if (status.type() != fs::file_type::regular) {
        logger.error("Delete File refused (%s): not a regular file", path.c_str());
        return conn.replyStatus(403);
    }
    if (!fs::remove(*file, ec) && ec) {
        logger.error("Cannot delete (%s): %s", path.c_str(), ec.message().c_str());
        return conn.replyStatus(500);
    }
    return conn.replyEmptyOK();
}

bool postSysRoute(SystemHost& host, net::http::Conn& conn)
{
    const std::string& rest = conn.rest;
    const tb::log::Obj& logger = host.showLog();
    static const std::string kFolders = "config/folder/";
    const bool folderRoute = rest.compare(0, kFolders.size(), kFolders) == 0;
    const bool plainRoute = rest == "options" || rest == "task/delete" || rest == "config" || rest == "config/audio" ||
                            rest == "config/video" || rest == "config/misc" || rest == "config/startup";
    if (!plainRoute && !folderRoute && rest != "config/back_color" && rest != "delete/file")
        return conn.replyStatus(404);
    if (const int refusal = remoteBodyRefusal(conn.body()))
        return conn.replyStatus(refusal);
    if (!route::bodyIsUtf8(logger, conn))
        return conn.replyStatus(400);
    // The rest write config.xml or delete a file, on a disk that may stall.
    const bool writes = rest != "options" && rest != "task/delete" && rest != "config";
    std::shared_ptr<void> waiting;
    if (writes && !(waiting = route::holdForWrite(conn)))
        return true;

    const json body = plainRoute ? bodyWithPosition(logger, conn) : route::parseBody(logger, conn);
    // A settings edit whose body is no JSON object says nothing it could
    // apply: it is refused rather than answered as done.
    const bool edit = rest != "task/delete" && rest != "config" && !folderRoute && rest != "delete/file";
    if (edit && !body.is_object())
        return conn.replyStatus(400);
    if (rest == "options")
        return postOptions(host, conn, body);
    if (rest == "task/delete")
        return conn.replyEmptyOK();
    if (rest == "config")
        return conn.reply(200, "null", "application/json");
    if (plainRoute)
        return postSettings(host, conn, rest, body);
    if (rest == "config/back_color")
        return postBackColor(host, conn, body);
    if (rest == "delete/file")
        return postDeleteFile(host, conn, body);

    const std::string which = rest.substr(kFolders.size());
    static const struct {
        const char* rest;
        FolderKind kind;
        bool add;
    } folderRoutes[] = {{"media/add", FolderKind::Media, true},     {"media/remove", FolderKind::Media, false},
                        {"target/add", FolderKind::Target, true},   {"target/remove", FolderKind::Target, false},
                        {"project/add", FolderKind::Project, true}, {"project/remove", FolderKind::Project, false}};
    for (const auto& r : folderRoutes) {
        if (which == r.rest)
            return postFolder(host, conn, body, r.kind, r.add);
    }
    return conn.replyStatus(404);
}

} // namespace

bool route::getSys(SystemHost& host, net::http::Conn& conn)
{
    return route::guarded(host.showLog(), conn, "sys/", [&] { return getSysRoute(host, conn); });
}

bool route::postSys(SystemHost& host, net::http::Conn& conn)
{
    return route::guarded(host.showLog(), conn, "sys/", [&] { return postSysRoute(host, conn); });
}

} // namespace orx
