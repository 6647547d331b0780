// The playlist routes: reading one playlist, editing playlists and their
// cues, and the cue commands.
//
// Every edit finds its playlist and cue again by index or uid under the
// show lock, so a playlist or cue another request removed meanwhile is
// never touched through an old pointer. The lock is released before media
// are probed, before the project is saved (saveProject takes it itself),
// while the add-media wait sleeps, and before the reply is sent. An edit
// whose project file could not be written is answered 500.
#include "engine/Engine.h"

#include "orx/util.h"
#include "remote/RemoteLimits.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orx {

namespace {

using nlohmann::json;

// How long add/media waits for the GL thread to load the new cue's media.
constexpr int kMediaWaitPolls = 200;
constexpr auto kMediaWaitStep = std::chrono::milliseconds(50);

// As atoi reads a number (leading blanks, a sign, the digits up to the
// first other character, 0 without digits), but out of range clamped.
int32_t readNumber(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

// True, with `out` set, when `body` is an object whose `key` holds a text.
bool readText(const json& body, const char* key, std::string& out)
{
    if (!body.is_object())
        return false;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

std::string textOr(const json& body, const char* key)
{
    std::string text;
    readText(body, key, text);
    return text;
}

// An integer or floating-point `key`; 0 otherwise.
double numberOr0(const json& body, const char* key)
{
    if (!body.is_object())
        return 0;
    const auto it = body.find(key);
    return it != body.end() && it->is_number() ? it->get<double>() : 0;
}

// The insert position of an item command's "ipos": a text read like atoi
// (empty: -1), or a plain JSON number; anything else counts as empty, and
// -1 appends.
int insertPosition(const json& body)
{
    const auto it = body.find("ipos");
    if (it == body.end())
        return -1;
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        return text.empty() ? -1 : readNumber(text);
    }
    if (it->is_number()) {
        const double value = std::trunc(it->get<double>());
        return static_cast<int>(std::clamp<double>(value, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
    }
    return -1;
}

// A path as the calibration handlers take it: "/" for every backslash.
std::string forwardSlashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The compact text of a reply; a text that is not valid UTF-8 leaves it
// empty.
std::string dumpJson(const json& j)
{
    try {
        return j.dump();
    } catch (const json::exception&) {
        return {};
    }
}

bool replyJson(net::http::Conn& conn, int code, const json& j)
{
    return conn.reply(code, dumpJson(j), "application/json");
}

// One playlist request: the addressed playlist's index and the operation
// token, and the handlers of the POST rows.
class PlaylistRequest {
public:
    PlaylistRequest(Engine& engine, net::http::Conn& conn) : engine(engine), conn(conn)
    {
        util_SplitString(conn.rest, tokens, '/');
        if (!tokens.empty())
            index = static_cast<long long>(readNumber(tokens[0])) - 1;
    }

    bool hasNumber() const { return !tokens.empty(); }
    bool hasOp() const { return tokens.size() > 1; }
    const std::string& op() const { return tokens[1]; }

    // Under the show lock: the addressed playlist, or null.
    PlayList* listLocked() const
    {
        const auto& lists = engine.project.playlists;
        if (!hasNumber() || index < 0 || static_cast<unsigned long long>(index) >= lists.size())
            return nullptr;
        return lists[static_cast<size_t>(index)].get();
    }
    bool listExists() const
    {
        std::lock_guard lk(engine.showMutex);
        return listLocked() != nullptr;
    }

    // The body as JSON; null, with an error line, when it does not parse.
    json parseBody() const
    {
        json body = json::parse(conn.body(), nullptr, false);
        if (body.is_discarded()) {
            engine.error("Parsing JSON");
            return nullptr;
        }
        return body;
    }

    bool getPlaylist();
    bool post();

private:
    bool addPlaylist();
    bool deletePlaylist();
    // False, having done nothing, when the playlist does not exist.
    bool emptyPlaylist();
    bool updatePlaylist(const json& body);
    void updatePlaylistLocked(PlayList& list, const json& body);

    void cueCommand(const std::string& cmd, const json& body);
    void playCue(const json& body);
    void stepCue(int step);
    void postToCurrentCue(int code, const std::string& par);

    bool itemCommand(const std::string& cmd, const json& body);
    bool addMedia(const json& body);
    bool addJump(const json& body);
    bool addPause(const json& body);
    bool removeItem(const json& body);
    bool moveItem(const json& body);
    bool updateItem(const json& body);
    // The configuration's video defaults into a new cue.
    void takeVideoDefaults(PlayListItem& item) const;
    // add/media's wait for the GL thread's load of the new cue's media.
    void waitForMedia(const std::string& uid, const std::string& filepath, json& j);
    // Writes the project file. When it could not be written the edit, which
    // stays in the show unsaved, is answered 500 here and false returned.
    bool save();

    Engine& engine;
    net::http::Conn& conn;
    std::vector<std::string> tokens;
    long long index = -1;
};

bool PlaylistRequest::getPlaylist()
{
    if (hasOp() && op() == "info") {
        if (!listExists())
            return conn.replyStatus(400);
        json j = engine.getCueStatusJson();
        j["playlist_index"] = index;
        {
            std::lock_guard lk(engine.showMutex);
            j["sys_message"] = engine.sysMessage;
        }
        return replyJson(conn, 200, j);
    }
    json j;
    {
        std::lock_guard lk(engine.showMutex);
        const PlayList* list = listLocked();
        if (!list)
            return conn.replyStatus(400);
        list->toJSON(j);
    }
    return replyJson(conn, 200, j);
}

bool PlaylistRequest::post()
{
    if (const int refused = remoteBodyRefusal(conn.body()))
        return conn.replyStatus(refused);
    const bool full = remoteProjectFull(engine.projectBytes.load(), conn.body().size());
    if (conn.rest == "add")
        return full ? conn.replyStatus(413) : addPlaylist();

    json body;
    bool parsed = false;
    if (hasOp()) {
        if (op() == "delete")
            return deletePlaylist();
        if (op() == "empty" && emptyPlaylist())
            return true;
        if (op() == "update") {
            if (full)
                return conn.replyStatus(413);
            body = parseBody();
            parsed = true;
            if (updatePlaylist(body))
                return true;
        }
    }
    if (!parsed)
        body = parseBody();
    if (!listExists())
        return conn.replyStatus(404);

    // A "cmd" that is not a text is refused before any command runs.
    const bool hasCmd = body.is_object() && body.contains("cmd");
    std::string cmd;
    if (hasCmd && !readText(body, "cmd", cmd))
        return conn.replyStatus(400);

    if (hasOp() && op() == "cue") {
        if (hasCmd)
            cueCommand(cmd, body);
        return conn.reply(200, "null", "application/json");
    }
    // Removing and moving cues stay open to a full project: they are how
    // it is made smaller.
    if (full && hasCmd && (cmd.starts_with("add/") || cmd == "update"))
        return conn.replyStatus(413);
    if (hasCmd && itemCommand(cmd, body))
        return true;
    return conn.replyStatus(400);
}

// --- playlists

bool PlaylistRequest::addPlaylist()
{
    json j;
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = engine.project.addPlayList("");
        if (!list)
            return conn.replyStatus(400);
        list->toJSON(j);
    }
    if (!save())
        return true;
    return replyJson(conn, 200, j);
}

bool PlaylistRequest::deletePlaylist()
{
    {
        tb::log::Obj::ScopeLog scope(&engine.project, "removePlayListByIndex(%lld)", index);
        std::lock_guard lk(engine.showMutex);
        auto& lists = engine.project.playlists;
        if (index >= 0 && static_cast<unsigned long long>(index) < lists.size())
            lists.erase(lists.begin() + index);
    }
    if (!save())
        return true;
    return conn.replyEmptyOK();
}

bool PlaylistRequest::emptyPlaylist()
{
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return false;
        engine.ok("Empty Playlist");
        list->items.clear();
    }
    if (!save())
        return true;
    return conn.replyEmptyOK();
}

bool PlaylistRequest::updatePlaylist(const json& body)
{
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return false;
        updatePlaylistLocked(*list, body);
    }
    if (save())
        conn.replyEmptyOK();
    return true;
}

void PlaylistRequest::updatePlaylistLocked(PlayList& list, const json& body)
{
    const std::string action = textOr(body, "action");
    if (action == "target") {
        engine.log("PlayList> Set Target");
        std::string name, path;
        if (!readText(body, "target_name", name) || !readText(body, "target_path", path)) {
            engine.error("Wrong path");
            return;
        }
        path = forwardSlashes(std::move(path));
        list.target_name = name;
        list.target_path = path;
        if (!path.empty())
            engine.postMsg(LoadCal, "", path, "", 0, 0);
        engine.ok("TARGET> name=[%s] path=[%s]", name.c_str(), path.c_str());
    } else if (action == "remove_target") {
        engine.log("PlayList> Remove Target");
        list.target_name.clear();
        list.target_path.clear();
    } else if (action == "name") {
        engine.log("PlayList> Update name");
        if (!readText(body, "name", list.name))
            engine.error("Wrong name");
    } else if (action == "audio_level") {
        engine.log("Set Audio Level");
        readText(body, "audio_level", list.audio_level);
        engine.ok("PlayList Audio level set to [%s]", list.audio_level.c_str());
    }
}

// --- cue commands

void PlaylistRequest::cueCommand(const std::string& cmd, const json& body)
{
    if (cmd == "play") {
        playCue(body);
    } else if (cmd == "select") {
        const std::string uid = textOr(body, "uid");
        std::lock_guard lk(engine.showMutex);
        engine.cueSelUid = uid;
    } else if (cmd == "stop") {
        postToCurrentCue(StopMedia, "");
    } else if (cmd == "pause") {
        postToCurrentCue(PauseMedia, "");
    } else if (cmd == "first") {
        engine.playItemAt(static_cast<int>(index), 0, 0, false);
    } else if (cmd == "prev") {
        stepCue(-1);
    } else if (cmd == "next") {
        stepCue(1);
    } else if (cmd == "last") {
        const ShowLock held(engine.show);
        if (const PlayList* list = listLocked())
            engine.playItemAtLocked(held, static_cast<int>(index), static_cast<int>(list->items.size()) - 1, 0, false);
    } else if (cmd == "seek") {
        postToCurrentCue(SeekMedia, fmt::format("{:f}", numberOr0(body, "cue_time")));
    } else if (cmd == "audio_level") {
        engine.masterAudioLevel.store(std::clamp(numberOr0(body, "audio_level"), 0.0, 100.0));
    }
}

void PlaylistRequest::playCue(const json& body)
{
    const std::string uid = textOr(body, "uid");
    engine.log("cmd[PLAY] / uid=[%s]", uid.c_str());
    if (!uid.empty()) {
        engine.playItemByUID(uid);
        return;
    }
    // One decision under one lock: the current cue cannot change between
    // looking at it and acting on it.
    const ShowLock held(engine.show);
    const std::string& current = engine.cueStatus.uid;
    if (!current.empty()) {
        const EMedia* m = engine.mediaList.FindByUID(current);
        if (m && m->IsPaused()) {
            engine.postMsg(PauseMedia, current, "", "", 0, 0);
            return;
        }
    }
    if (!engine.cueSelUid.empty()) {
        if (PlayListItem* selected = engine.project.findItemByUID(engine.cueSelUid))
            engine.playItemLocked(held, selected, 1, false);
    } else {
        engine.playItemAtLocked(held, static_cast<int>(index), 0, 0, false);
    }
}

// The cue `step` places after (or before) the current one in this playlist;
// nothing when the current cue is elsewhere or the step leaves the list.
void PlaylistRequest::stepCue(int step)
{
    const ShowLock held(engine.show);
    const PlayList* list = listLocked();
    if (!list)
        return;
    int i = -1;
    if (!list->findItemByUID(engine.cueStatus.uid, &i))
        return;
    const long long target = static_cast<long long>(i) + step;
    if (target >= 0 && static_cast<unsigned long long>(target) < list->items.size())
        engine.playItemAtLocked(held, static_cast<int>(index), static_cast<int>(target), 0, false);
}

void PlaylistRequest::postToCurrentCue(int code, const std::string& par)
{
    std::lock_guard lk(engine.showMutex);
    engine.postMsg(code, engine.cueStatus.uid, "", par, 0, 0);
}

// --- item commands

bool PlaylistRequest::itemCommand(const std::string& cmd, const json& body)
{
    if (cmd == "add/media")
        return addMedia(body);
    if (cmd == "add/jump")
        return addJump(body);
    if (cmd == "add/pause")
        return addPause(body);
    if (cmd == "remove")
        return removeItem(body);
    if (cmd == "move")
        return moveItem(body);
    if (cmd == "update")
        return updateItem(body);
    return false;
}

void PlaylistRequest::takeVideoDefaults(PlayListItem& item) const
{
    const Config& config = engine.config;
    item.buffer_size = config.bufferSize;
    item.fade_type = config.fadeType;
    item.fade_in = config.fadeIn;
    item.fade_out = config.fadeOut;
}

bool PlaylistRequest::save()
{
    if (engine.saveProject())
        return true;
    conn.replyStatus(500);
    return false;
}

bool PlaylistRequest::addMedia(const json& body)
{
    engine.log("ADD/MEDIA");
    if (!body.contains("filepath"))
        return false;
    const int pos = insertPosition(body);
    const std::string filepath = textOr(body, "filepath");
    engine.ok("ADDMEDIA filepath=[%s] at ipos=%d", filepath.c_str(), pos);

    // Probing opens the file: never under the show lock.
    const MediaFileInfo info = PlayList::probeMedia(engine.mediaManager, filepath);
    std::string uid;
    json j;
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return conn.replyStatus(404);
        PlayListItem* item = list->addProbedMedia(filepath, info, pos);
        engine.ok("MEDIA ADDED");
        takeVideoDefaults(*item);
        if (item->type == "media")
            engine.postMsg(LoadMedia, item->uid, item->media_path, "", 0, 0);
        uid = item->uid;
        item->toJSON(j);
    }

    waitForMedia(uid, filepath, j);
    if (!save())
        return true;
    return replyJson(conn, 200, j);
}

void PlaylistRequest::waitForMedia(const std::string& uid, const std::string& filepath, json& j)
{
    for (int poll = 0; poll < kMediaWaitPolls; ++poll) {
        {
            std::lock_guard lk(engine.showMutex);
            if (const EMedia* m = engine.mediaList.FindByUID(uid)) {
                if (PlayListItem* item = engine.project.findItemByUID(uid)) {
                    item->audio_embedded = m->has_own_audio != 0;
                    item->toJSON(j);
                }
                return;
            }
            // A file no handler opens will not load however long the wait:
            // the worker goes back to the other requests at once.
            auto& failed = engine.failedMediaLoads;
            if (const auto it = std::find(failed.begin(), failed.end(), uid); it != failed.end()) {
                failed.erase(it);
                engine.error("Media not loaded (%s)", filepath.c_str());
                return;
            }
        }
        std::this_thread::sleep_for(kMediaWaitStep);
    }
    engine.error("Timeout waiting for media to load (%s)", filepath.c_str());
}

bool PlaylistRequest::addJump(const json& body)
{
    engine.log("ADD/JUMP");
    const int pos = insertPosition(body);
    const std::string subtype = textOr(body, "subtype");
    engine.ok("ADDJUMP at ipos=%d", pos);
    json j;
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return conn.replyStatus(404);
        PlayListItem* item = list->addJump("", true, pos);
        if (!item) {
            engine.error("Cannot add JUMP");
            return conn.replyStatus(400);
        }
        item->subtype = subtype;
        item->toJSON(j);
    }
    if (!save())
        return true;
    return replyJson(conn, 200, j);
}

bool PlaylistRequest::addPause(const json& body)
{
    engine.log("ADD/PAUSE");
    const int pos = insertPosition(body);
    const std::string filepath = textOr(body, "filepath");
    const MediaFileInfo info = PlayList::probePause(engine.mediaManager, filepath);
    json j;
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return conn.replyStatus(404);
        PlayListItem* item = list->addProbedPause(filepath, info, pos);
        if (!item) {
            engine.error("Cannot add PAUSE");
            return conn.replyStatus(400);
        }
        takeVideoDefaults(*item);
        item->toJSON(j);
        if (item->type == "media" || item->type == "pause")
            engine.postMsg(LoadMedia, item->uid, item->media_path, "", 0, 0);
    }
    if (!save())
        return true;
    return replyJson(conn, 200, j);
}

bool PlaylistRequest::removeItem(const json& body)
{
    const std::string uid = textOr(body, "uid");
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return conn.replyStatus(404);
        if (!list->removeItemByUID(uid))
            return false;
    }
    if (!save())
        return true;
    return conn.replyEmptyOK();
}

bool PlaylistRequest::moveItem(const json& body)
{
    const std::string uid = textOr(body, "uid");
    const std::string newpos = textOr(body, "newpos");
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return conn.replyStatus(404);
        if (!list->findItemByUID(uid)) {
            engine.error("Item not found");
            return false;
        }
        if (!list->moveItemByUID(uid, readNumber(newpos)))
            return false;
    }
    if (!save())
        return true;
    return conn.replyEmptyOK();
}

// Reads a text or boolean of the "item" object into `field`; a missing key
// or another type leaves it as it is.
bool readInto(const json& item, const char* key, std::string& field) { return readText(item, key, field); }

void readInto(const json& item, const char* key, bool& field)
{
    if (!item.is_object())
        return;
    const auto it = item.find(key);
    if (it != item.end() && it->is_boolean())
        field = it->get<bool>();
}

bool PlaylistRequest::updateItem(const json& body)
{
    json item = body.contains("item") ? body["item"] : json();
    const auto uidAt = body.find("uid");
    if (uidAt != body.end() && !uidAt->is_string()) {
        engine.error("Invalid Item UID");
        return false;
    }
    const std::string uid = textOr(body, "uid");
    const std::string action = textOr(body, "action");

    bool failed = false;
    json j;
    {
        std::lock_guard lk(engine.showMutex);
        PlayList* list = listLocked();
        if (!list)
            return conn.replyStatus(404);
        PlayListItem* pli = list->findItemByUID(uid);
        if (!pli) {
            engine.error("Item not found");
            return false;
        }
        if (action == "all") {
            // A cue object that lacks a key would stop the read half-way:
            // try it on a scratch cue first, so the cue changes whole or not
            // at all. The uid stays: media, jumps and the current cue find
            // the cue by it, and another cue's uid would make two of them.
            try {
                json trial = item;
                PlayListItem scratch(list);
                scratch.fromJSON(trial);
                const std::string kept = pli->uid;
                pli->fromJSON(item);
                pli->uid = kept;
            } catch (const json::exception&) {
                engine.error("BAD ITEM");
                failed = true;
            }
        } else if (action == "label") {
            readInto(item, "label", pli->label);
        } else if (action == "next_label") {
            readInto(item, "next_label", pli->next_label);
        } else if (action == "length") {
            if (readInto(item, "length", pli->length))
                engine.postMsg(SetMediaDuration, pli->uid, "", pli->length, 0, 0);
        } else if (action == "audio_level") {
            readInto(item, "audio_level", pli->audio_level);
        } else if (action == "opt") {
            readInto(item, "buffer_size", pli->buffer_size);
            readInto(item, "fade_type", pli->fade_type);
            readInto(item, "fade_in", pli->fade_in);
            readInto(item, "fade_out", pli->fade_out);
            if (EMedia* m = engine.mediaList.FindByUID(pli->uid))
                m->setCueOptions(CueOptions{pli->buffer_size, pli->fade_type, pli->fade_in, pli->fade_out});
        } else if (action == "target") {
            std::string name, path;
            if (!readText(item, "target_name", name) || !readText(item, "target_path", path)) {
                engine.error("Wrong path");
                failed = true;
            } else {
                pli->target_name = name;
                pli->target_path = forwardSlashes(std::move(path));
                if (!pli->target_path.empty())
                    engine.postMsg(LoadCal, "", pli->target_path, "", 0, 0);
            }
        } else if (action == "remove_target") {
            pli->target_name.clear();
            pli->target_path.clear();
        } else if (action == "audio") {
            std::string name, path;
            if (!readText(item, "audio_name", name) || !readText(item, "audio_path", path)) {
                engine.error("Wrong path");
                failed = true;
            } else {
                pli->audio_name = name;
                pli->audio_path = path;
                engine.ok("AUDIO> name=[%s] path=[%s]", name.c_str(), path.c_str());
            }
        } else if (action == "remove_audio") {
            pli->audio_name.clear();
            pli->audio_path.clear();
        } else if (action == "loop") {
            readInto(item, "loop", pli->loop);
        }
        pli->toJSON(j);
    }
    if (!save())
        return true;
    return replyJson(conn, failed ? 400 : 200, j);
}

// Runs a handler so that nothing a peer sends ends more than its request:
// a fault not met above answers 400.
template <class Fn>
bool guarded(Engine& engine, net::http::Conn& conn, Fn&& fn)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        engine.error("Playlist request failed (%s)", e.what());
    }
    return conn.replied() || conn.replyStatus(400);
}

} // namespace

bool Engine::httpGetPlaylist(net::http::Conn& conn)
{
    return guarded(*this, conn, [&] {
        PlaylistRequest request(*this, conn);
        if (!request.hasNumber())
            return conn.replyStatus(400);
        return request.getPlaylist();
    });
}

bool Engine::httpPostPlaylist(net::http::Conn& conn)
{
    return guarded(*this, conn, [&] { return PlaylistRequest(*this, conn).post(); });
}

} // namespace orx
