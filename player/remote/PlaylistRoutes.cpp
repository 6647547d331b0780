// The playlist routes: reading one playlist, editing playlists and their
// cues, and the cue commands.
//
// Every edit finds its playlist and cue again by index or uid under the
// show lock, so a playlist or cue another request removed meanwhile is
// never touched through an old pointer. The lock is released before media
// are probed, before the project is saved (saveProject takes it itself),
// while the add-media wait sleeps, and before the reply is sent. An edit
// whose project file could not be written is answered 500.
#include "engine/EngineMsg.h"
#include "engine/PlaylistHost.h"

#include "orx/PlainFile.h"
#include "orx/net/http/Server.h"
#include "orx/util.h"
#include "remote/CueMediaWait.h"
#include "remote/RemoteLimits.h"
#include "remote/PlaylistKinds.h"
#include "remote/RouteKit.h"
#include "show/PlayListRecord.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orx {

namespace {

using nlohmann::json;
using route::cueCommandFits;
using route::forwardSlashes;
using route::insertPosition;
using route::itemCommandFits;
using route::itemUpdateFits;
using route::lockForEdit;
using route::numberOr0;
using route::playlistUpdateFits;
using route::readPosition;
using route::readInto;
using route::readNumber;
using route::readText;
using route::replyJson;
using route::replyNotSaved;
using route::textOr;
using route::MediaWait;
using route::waitForCueMedia;

constexpr const char* kGuardWhat = "Playlist request";
// The longest playlist whose copy a worker keeps for its next reply.
constexpr size_t kKeptRecordCues = 1000;

// Whether `a` and `b` give the same text: their own fields and their cues
// up to itemCount are equal (the spare cues past it are not written).
bool sameText(const PlayListRecord& a, const PlayListRecord& b)
{
    if (a.itemCount != b.itemCount || a.uid != b.uid || a.name != b.name || a.target_name != b.target_name ||
        a.target_path != b.target_path || a.audio_level != b.audio_level || a.dict != b.dict)
        return false;
    return std::equal(a.items.begin(), a.items.begin() + static_cast<std::ptrdiff_t>(a.itemCount), b.items.begin());
}

// One playlist request: the addressed playlist's index and the operation
// token, and the handlers of the POST rows.
class PlaylistRequest {
public:
    PlaylistRequest(PlaylistHost& host, net::http::Conn& conn)
        : host(host), show(host.showState()), logger(host.showLog()), conn(conn)
    {
        util_SplitString(conn.rest, tokens, '/');
        if (!tokens.empty())
            index = static_cast<long long>(readNumber(tokens[0])) - 1;
    }

    bool hasNumber() const { return !tokens.empty(); }
    bool hasOp() const { return tokens.size() > 1; }
    const std::string& op() const { return tokens[1]; }

    // Under the show lock: the addressed playlist, or null.
    PlayList* listLocked(const ShowLock& held) const
    {
        const auto& lists = held.project().playlists;
        if (!hasNumber() || index < 0 || static_cast<unsigned long long>(index) >= lists.size())
            return nullptr;
        return lists[static_cast<size_t>(index)].get();
    }
    bool listExists() const
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        return listLocked(held) != nullptr;
    }

    json parseBody() const { return route::parseBody(logger, conn); }

    bool getPlaylist();
    bool post();

private:
    bool addPlaylist();
    bool deletePlaylist();
    // False, having done nothing, when the playlist does not exist.
    bool emptyPlaylist();
    bool updatePlaylist(const json& body);
    // False, having changed nothing, when the action lacks its values.
    bool updatePlaylistLocked(PlayList& list, const json& body);

    void cueCommand(const std::string& cmd, const json& body);
    void playCue(const json& body);
    void stepCue(int step);
    void postToCurrentCue(int code, const std::string& par);

    bool itemCommand(const std::string& cmd, const json& body);
    // The 400 of an item command whose values do not fit: an add of what is
    // no regular file (a folder, a FIFO) names the file and why, as an add
    // of a file no media kind plays does.
    bool refuseItemCommand(const std::string& cmd, const json& body);
    bool addMedia(const json& body);
    bool addJump(const json& body);
    bool addPause(const json& body);
    bool removeItem(const json& body);
    bool moveItem(const json& body);
    bool updateItem(const json& body);
    // The update's answer: 200 done, 400 the action's values were unusable,
    // 503 the full ring refused what would carry it to the cue's media; the
    // cue keeps what it had unless done.
    int updateItemLocked(const ShowLock& held, PlayList& list, PlayListItem& cue, const std::string& action,
                         json& item);
    // The configuration's video defaults into a new cue.
    void takeVideoDefaults(const ShowLock& held, PlayListItem& item) const;
    // Writes the project file. When it could not be written the edit, which
    // stays in the show unsaved, is answered 500 here and false returned.
    bool save();

    // What an edit's change made of the addressed playlist.
    enum class Edit {
        kChanged, // saved, then answered by the edit's reply
        kRefused, // nothing saved or answered: the caller answers 400
        kBad,     // nothing saved; answered 400 here
        kKept,    // nothing changed or saved; answered by the edit's reply
    };
    // One edit of the addressed playlist: under the show lock it is found
    // again (gone: 404) and `change` runs on it; outside the lock
    // `beforeSave` runs, the project is saved and `reply` answers.
    // `target`: the object whose target the change sets, if any.
    template <class Change, class Reply, class BeforeSave>
    bool editList(Change&& change, Reply&& reply, BeforeSave&& beforeSave, const json* target = nullptr);
    template <class Change, class Reply>
    bool editList(Change&& change, Reply&& reply)
    {
        return editList(std::forward<Change>(change), std::forward<Reply>(reply), [] {});
    }

    PlaylistHost& host;
    ShowState& show;
    const tb::log::Obj& logger;
    net::http::Conn& conn;
    std::vector<std::string> tokens;
    long long index = -1;
};

bool PlaylistRequest::getPlaylist()
{
    if (hasOp() && op() == "info") {
        if (!listExists())
            return conn.replyStatus(400);
        json j = host.getCueStatusJson();
        j["playlist_index"] = index;
        {
            const ShowLock held(show, ShowLock::kReadOnly);
            j["sys_message"] = host.sysMessageLocked(held);
        }
        return replyJson(conn, 200, j);
    }
    // Each worker keeps its copy and text from one reply to the next: a
    // reply then costs little more than the copy under the lock, and the
    // text is written again only when the copy differs from the one it was
    // written from.
    thread_local PlayListRecord record;
    thread_local PlayListRecord written;
    thread_local std::string text;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        const PlayList* list = listLocked(held);
        if (!list)
            return conn.replyStatus(400);
        recordPlayList(*list, record);
    }
    if (text.empty() || !sameText(record, written)) {
        // Broken UTF-8 in the show's texts is replaced: the playlist is
        // always there to read.
        writePlayListText(record, text);
        std::swap(record, written);
    }
    const bool sent = conn.reply(200, text, "application/json");
    // A long playlist's copy is not kept by every worker.
    if (written.items.size() > kKeptRecordCues || record.items.size() > kKeptRecordCues) {
        record = PlayListRecord();
        written = PlayListRecord();
        text = std::string();
    }
    return sent;
}

bool PlaylistRequest::post()
{
    if (const int refused = remoteBodyRefusal(conn.body()))
        return conn.replyStatus(refused);
    if (!route::bodyIsUtf8(logger, conn))
        return conn.replyStatus(400);
    // Every request here but a cue command is an edit, answered once a
    // project file that holds it is written.
    std::shared_ptr<void> waiting;
    if (!(hasOp() && op() == "cue") && !(waiting = route::holdForWrite(conn)))
        return true;
    const bool full = remoteProjectFull(host.projectSize(), conn.body().size());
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
            // A body that is no JSON object or holds a value of the wrong
            // kind changes nothing and says so.
            if (listExists() && !body.is_object())
                return conn.replyStatus(400);
            if (listExists() && !playlistUpdateFits(logger, body))
                return route::replyRefused(conn);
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
        // A body it cannot read is not answered as done.
        if (!route::bodyIsObjectOrEmpty(logger, conn, body))
            return conn.replyStatus(400);
        // A command whose message the full ring refused did not happen:
        // the controller is told to send it again rather than "done".
        if (hasCmd && !cueCommandFits(logger, cmd, body))
            return conn.replyStatus(400);
        const uint64_t refusedBefore = host.refusedMessages();
        if (hasCmd)
            cueCommand(cmd, body);
        if (host.refusedMessages() != refusedBefore)
            return conn.replyStatus(503);
        return replyJson(conn, 200, nullptr);
    }
    // Removing and moving cues stay open to a full project: they are how
    // it is made smaller.
    if (full && hasCmd && (cmd.starts_with("add/") || cmd == "update"))
        return conn.replyStatus(413);
    if (hasCmd && !itemCommandFits(logger, cmd, body))
        return refuseItemCommand(cmd, body);
    if (hasCmd && itemCommand(cmd, body))
        return true;
    return conn.replyStatus(400);
}

// --- playlists

bool PlaylistRequest::addPlaylist()
{
    json j;
    {
        const ShowLock held = lockForEdit(host);
        PlayList* list = held.project().addPlayList("");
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
        const ShowLock held = lockForEdit(host);
        tb::log::Obj::ScopeLog scope(&held.project(), "removePlayListByIndex(%lld)", index);
        auto& lists = held.project().playlists;
        if (index >= 0 && static_cast<unsigned long long>(index) < lists.size())
            lists.erase(lists.begin() + index);
    }
    host.cuesRemoved();
    if (!save())
        return true;
    return conn.replyEmptyOK();
}

bool PlaylistRequest::emptyPlaylist()
{
    {
        const ShowLock held = lockForEdit(host);
        PlayList* list = listLocked(held);
        if (!list)
            return false;
        logger.ok("Empty Playlist");
        list->items.clear();
    }
    host.cuesRemoved();
    if (!save())
        return true;
    return conn.replyEmptyOK();
}

bool PlaylistRequest::updatePlaylist(const json& body)
{
    {
        const ShowLock held = lockForEdit(host, textOr(body, "action") == "target" ? &body : nullptr);
        PlayList* list = listLocked(held);
        if (!list)
            return false;
        // An action missing the values it sets changed nothing.
        if (!updatePlaylistLocked(*list, body))
            return conn.replyStatus(400);
    }
    if (save())
        conn.replyEmptyOK();
    return true;
}

bool PlaylistRequest::updatePlaylistLocked(PlayList& list, const json& body)
{
    const std::string action = textOr(body, "action");
    if (action == "target") {
        logger.log("PlayList> Set Target");
        std::string name, path;
        if (!readText(body, "target_name", name) || !readText(body, "target_path", path)) {
            return logger.error("Wrong path");
        }
        path = forwardSlashes(std::move(path));
        list.target_name = name;
        list.target_path = path;
        if (!path.empty())
            host.postMsg(LoadCal, "", path, "", 0, 0);
        logger.ok("TARGET> name=[%s] path=[%s]", name.c_str(), path.c_str());
    } else if (action == "remove_target") {
        logger.log("PlayList> Remove Target");
        list.target_name.clear();
        list.target_path.clear();
    } else if (action == "name") {
        logger.log("PlayList> Update name");
        if (!readText(body, "name", list.name))
            return logger.error("Wrong name");
    } else if (action == "audio_level") {
        logger.log("Set Audio Level");
        readText(body, "audio_level", list.audio_level);
        logger.ok("PlayList Audio level set to [%s]", list.audio_level.c_str());
    }
    return true;
}

// --- cue commands

void PlaylistRequest::cueCommand(const std::string& cmd, const json& body)
{
    // A command that comes while the player starts acts on the stored
    // show's cues once their media are open, rather than on none. A stop
    // acts at once, whatever opens meanwhile: what plays stops, and the
    // show opening starts nothing of its own after it.
    if (cmd != "stop")
        host.waitProjectOpened(PlaylistHost::kProjectOpenWait);
    if (cmd == "play") {
        playCue(body);
    } else if (cmd == "select") {
        const std::string uid = textOr(body, "uid");
        const ShowLock held(show);
        held.cueSelUid() = uid;
    } else if (cmd == "stop") {
        const ShowLock held(show);
        host.stopCuesLocked(held);
    } else if (cmd == "pause") {
        postToCurrentCue(PauseMedia, "");
    } else if (cmd == "first") {
        host.playItemAt(static_cast<int>(index), 0, 0, false);
    } else if (cmd == "prev") {
        stepCue(-1);
    } else if (cmd == "next") {
        stepCue(1);
    } else if (cmd == "last") {
        const ShowLock held(show);
        if (const PlayList* list = listLocked(held))
            host.playItemAtLocked(held, static_cast<int>(index), static_cast<int>(list->items.size()) - 1, 0, false);
    } else if (cmd == "seek") {
        postToCurrentCue(SeekMedia, fmt::format("{:f}", numberOr0(body, "cue_time")));
    } else if (cmd == "audio_level") {
        host.setMasterAudioLevel(std::clamp(numberOr0(body, "audio_level"), 0.0, 100.0));
    }
}

void PlaylistRequest::playCue(const json& body)
{
    const std::string uid = textOr(body, "uid");
    logger.log("cmd[PLAY] / uid=[%s]", uid.c_str());
    if (!uid.empty()) {
        host.playItemByUID(uid);
        return;
    }
    // One decision under one lock: the current cue cannot change between
    // looking at it and acting on it.
    const ShowLock held(show);
    const std::string& current = held.cueStatus().uid;
    if (!current.empty()) {
        if (host.mediaPaused(held, current)) {
            host.postMsg(PauseMedia, current, "", "", 0, 0);
            return;
        }
    }
    if (!held.cueSelUid().empty()) {
        if (PlayListItem* selected = held.project().findItemByUID(held.cueSelUid()))
            host.playItemLocked(held, selected, 1, false);
    } else {
        host.playItemAtLocked(held, static_cast<int>(index), 0, 0, false);
    }
}

// The cue `step` places after (or before) the current one in this playlist;
// nothing when the current cue is elsewhere or the step leaves the list.
void PlaylistRequest::stepCue(int step)
{
    const ShowLock held(show);
    const PlayList* list = listLocked(held);
    if (!list)
        return;
    int i = -1;
    if (!list->findItemByUID(held.cueStatus().uid, &i))
        return;
    const long long target = static_cast<long long>(i) + step;
    if (target >= 0 && static_cast<unsigned long long>(target) < list->items.size())
        host.playItemAtLocked(held, static_cast<int>(index), static_cast<int>(target), 0, false);
}

void PlaylistRequest::postToCurrentCue(int code, const std::string& par)
{
    const ShowLock held(show);
    host.postMsg(code, held.cueStatus().uid, "", par, 0, 0);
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

void PlaylistRequest::takeVideoDefaults(const ShowLock& held, PlayListItem& item) const
{
    const Config& config = held.config();
    item.buffer_size = config.bufferSize;
    item.fade_type = config.fadeType;
    item.fade_in = config.fadeIn;
    item.fade_out = config.fadeOut;
}

bool PlaylistRequest::save()
{
    std::string why;
    if (host.saveProject(&why))
        return true;
    replyNotSaved(conn, why);
    return false;
}

template <class Change, class Reply, class BeforeSave>
bool PlaylistRequest::editList(Change&& change, Reply&& reply, BeforeSave&& beforeSave, const json* target)
{
    bool found = false;
    Edit edit = Edit::kRefused;
    {
        const ShowLock held = lockForEdit(host, target);
        if (PlayList* list = listLocked(held)) {
            found = true;
            edit = change(*list, held);
        }
    }
    if (!found)
        return conn.replyStatus(404);
    if (edit == Edit::kRefused)
        return false;
    if (edit == Edit::kBad)
        return conn.replyStatus(400);
    if (edit == Edit::kKept)
        return reply();
    beforeSave();
    if (!save())
        return true;
    return reply();
}

bool PlaylistRequest::refuseItemCommand(const std::string& cmd, const json& body)
{
    const auto path = body.find("filepath");
    if ((cmd != "add/media" && cmd != "add/pause") || path == body.end() || !path->is_string() ||
        path->get_ref<const std::string&>().find('\0') != std::string::npos ||
        !namesNonPlainFile(path->get_ref<const std::string&>()))
        return route::replyRefused(conn);
    const std::string& file = path->get_ref<const std::string&>();
    return replyJson(conn, 400, json{{"error", "Cannot add media (" + file + "): it is not a regular file"}});
}

bool PlaylistRequest::addMedia(const json& body)
{
    logger.log("ADD/MEDIA");
    if (!body.contains("filepath"))
        return false;
    const int pos = insertPosition(body);
    const std::string filepath = textOr(body, "filepath");
    logger.ok("ADDMEDIA filepath=[%s] at ipos=%d", filepath.c_str(), pos);

    // Probing opens the file: never under the show lock.
    const MediaFileInfo info = host.probeMedia(filepath);
    if (!info.fault.empty()) {
        logger.error("Media not added (%s): %s", filepath.c_str(), info.fault.c_str());
        return replyJson(conn, 500, json{{"error", "Cannot add media (" + filepath + "): " + info.fault}});
    }
    std::string uid;
    std::string mediaPath;
    // A file no media kind plays, or whose media cannot be made, would be a
    // cue that stops the show where it stands: it is not added.
    bool refused = false;
    bool gone = false;
    json j;
    const auto refuse = [&](const char* why) {
        logger.error("Media not added (%s): %s", filepath.c_str(), why);
        refused = true;
        j = json{{"error", "Cannot add media (" + filepath + "): " + why}};
    };
    return editList(
        [&](PlayList& list, const ShowLock& held) {
            if (info.decoder.empty()) {
                refuse(info.refusal.empty() ? "no media kind plays the file" : info.refusal.c_str());
                return Edit::kKept;
            }
            PlayListItem* item = list.addProbedMedia(filepath, info, pos);
            logger.ok("MEDIA ADDED");
            takeVideoDefaults(held, *item);
            if (item->type == "media")
                mediaPath = item->media_path;
            uid = item->uid;
            item->toJSON(j);
            return Edit::kChanged;
        },
        [&] { return replyJson(conn, refused ? 400 : gone ? 409 : 200, j); },
        // What the load found out about the media is saved with the cue.
        // Loading opens the file too: not under the show lock either.
        [&] {
            if (!mediaPath.empty())
                host.loadMedia(uid, mediaPath, info);
            const MediaWait waited = waitForCueMedia(host, logger, uid, filepath, j);
            gone = waited == MediaWait::kGone;
            if (waited != MediaWait::kFailed)
                return;
            // Taken out again before the show is saved.
            const ShowLock held = lockForEdit(host);
            if (PlayList* list = listLocked(held); list && list->removeItemByUID(uid))
                host.cuesRemoved();
            refuse("its media cannot be opened");
        });
}

bool PlaylistRequest::addJump(const json& body)
{
    logger.log("ADD/JUMP");
    const int pos = insertPosition(body);
    const std::string subtype = textOr(body, "subtype");
    logger.ok("ADDJUMP at ipos=%d", pos);
    json j;
    return editList(
        [&](PlayList& list, const ShowLock&) {
            PlayListItem* item = list.addJump("", true, pos);
            if (!item) {
                logger.error("Cannot add JUMP");
                return Edit::kBad;
            }
            item->subtype = subtype;
            item->toJSON(j);
            return Edit::kChanged;
        },
        [&] { return replyJson(conn, 200, j); });
}

bool PlaylistRequest::addPause(const json& body)
{
    logger.log("ADD/PAUSE");
    const int pos = insertPosition(body);
    const std::string filepath = textOr(body, "filepath");
    const MediaFileInfo info = host.probePause(filepath);
    if (!info.fault.empty()) {
        logger.error("Pause not added (%s): %s", filepath.c_str(), info.fault.c_str());
        return replyJson(conn, 500, json{{"error", "Cannot add pause (" + filepath + "): " + info.fault}});
    }
    std::string uid;
    std::string mediaPath;
    bool gone = false;
    json j;
    return editList(
        [&](PlayList& list, const ShowLock& held) {
            PlayListItem* item = list.addProbedPause(filepath, info, pos);
            if (!item) {
                logger.error("Cannot add PAUSE");
                return Edit::kBad;
            }
            takeVideoDefaults(held, *item);
            item->toJSON(j);
            if (item->type == "media" || item->type == "pause") {
                uid = item->uid;
                mediaPath = item->media_path;
            }
            return Edit::kChanged;
        },
        [&] { return replyJson(conn, gone ? 409 : 200, j); },
        // As with a media cue, the reply comes once the pause can play: a
        // play sent right after it would otherwise find no media.
        [&] {
            if (uid.empty())
                return;
            host.loadMedia(uid, mediaPath, info);
            gone = waitForCueMedia(host, logger, uid, mediaPath, j) == MediaWait::kGone;
        });
}

bool PlaylistRequest::removeItem(const json& body)
{
    const std::string uid = textOr(body, "uid");
    return editList(
        [&](PlayList& list, const ShowLock&) {
            if (!list.removeItemByUID(uid))
                return Edit::kRefused;
            host.cuesRemoved();
            return Edit::kChanged;
        },
        [&] { return conn.replyEmptyOK(); });
}

bool PlaylistRequest::moveItem(const json& body)
{
    const std::string uid = textOr(body, "uid");
    const int newpos = readPosition(body, "newpos");
    return editList(
        [&](PlayList& list, const ShowLock&) {
            if (!list.findItemByUID(uid)) {
                logger.error("Item not found");
                return Edit::kRefused;
            }
            return list.moveItemByUID(uid, newpos) ? Edit::kChanged : Edit::kRefused;
        },
        [&] { return conn.replyEmptyOK(); });
}

bool PlaylistRequest::updateItem(const json& body)
{
    json item = body.contains("item") ? body["item"] : json();
    const auto uidAt = body.find("uid");
    if (uidAt != body.end() && !uidAt->is_string()) {
        logger.error("Invalid Item UID");
        return false;
    }
    const std::string uid = textOr(body, "uid");
    const std::string action = textOr(body, "action");

    // Looked at before the show lock is taken: a path is checked on the
    // disk, which may be slow.
    const bool fits = itemUpdateFits(logger, action, item);
    int status = 200;
    json j;
    return editList(
        [&](PlayList& list, const ShowLock& held) {
            PlayListItem* pli = list.findItemByUID(uid);
            if (!pli) {
                logger.error("Item not found");
                return Edit::kRefused;
            }
            // A value of the wrong kind is refused with the cue as it was.
            if (!fits) {
                status = 400;
                pli->toJSON(j);
                if (!route::lastRefusal().empty())
                    j["error"] = route::lastRefusal();
                return Edit::kKept;
            }
            status = updateItemLocked(held, list, *pli, action, item);
            pli->toJSON(j);
            return status != 200 ? Edit::kKept : Edit::kChanged;
        },
        [&] { return replyJson(conn, status, j); }, [] {}, fits && action == "target" ? &item : nullptr);
}

int PlaylistRequest::updateItemLocked(const ShowLock& held, PlayList& list, PlayListItem& cue,
                                      const std::string& action, json& item)
{
    bool failed = false;
    // A loaded cue's media keeps the length it was given: a new one goes
    // to it by the ring, and one the full ring refused is no change.
    const auto lengthReachesMedia = [&](const std::string& length, bool unchangedToo) {
        if ((length == cue.length && !unchangedToo) || host.postMsg(SetMediaDuration, cue.uid, "", length, 0, 0))
            return true;
        logger.error("The cue is not changed (uid %s): the player is busy", cue.uid.c_str());
        return false;
    };
    if (action == "all") {
        // A cue object that lacks a key would stop the read half-way:
        // try it on a scratch cue first, so the cue changes whole or not
        // at all. The uid stays: media, jumps and the current cue find
        // the cue by it, and another cue's uid would make two of them.
        try {
            json trial = item;
            PlayListItem scratch(&list);
            scratch.fromJSON(trial);
            if (!lengthReachesMedia(scratch.length, false))
                return 503;
            const std::string kept = cue.uid;
            cue.fromJSON(item);
            cue.uid = kept;
        } catch (const json::exception&) {
            logger.error("BAD ITEM");
            failed = true;
        }
    } else if (action == "label") {
        readInto(item, "label", cue.label);
    } else if (action == "next_label") {
        readInto(item, "next_label", cue.next_label);
    } else if (action == "length") {
        std::string length;
        if (readInto(item, "length", length)) {
            if (!lengthReachesMedia(length, true))
                return 503;
            cue.length = length;
        }
    } else if (action == "audio_level") {
        readInto(item, "audio_level", cue.audio_level);
    } else if (action == "opt") {
        readInto(item, "buffer_size", cue.buffer_size);
        readInto(item, "fade_type", cue.fade_type);
        readInto(item, "fade_in", cue.fade_in);
        readInto(item, "fade_out", cue.fade_out);
        host.applyCueOptions(held, cue);
    } else if (action == "target") {
        std::string name, path;
        if (!readText(item, "target_name", name) || !readText(item, "target_path", path)) {
            logger.error("Wrong path");
            failed = true;
        } else {
            cue.target_name = name;
            cue.target_path = forwardSlashes(std::move(path));
            if (!cue.target_path.empty())
                host.postMsg(LoadCal, "", cue.target_path, "", 0, 0);
        }
    } else if (action == "remove_target") {
        cue.target_name.clear();
        cue.target_path.clear();
    } else if (action == "audio") {
        std::string name, path;
        if (!readText(item, "audio_name", name) || !readText(item, "audio_path", path)) {
            logger.error("Wrong path");
            failed = true;
        } else {
            cue.audio_name = name;
            cue.audio_path = path;
            logger.ok("AUDIO> name=[%s] path=[%s]", name.c_str(), path.c_str());
        }
    } else if (action == "remove_audio") {
        cue.audio_name.clear();
        cue.audio_path.clear();
    } else if (action == "loop") {
        readInto(item, "loop", cue.loop);
    }
    return failed ? 400 : 200;
}

} // namespace

bool route::getPlaylist(PlaylistHost& host, net::http::Conn& conn)
{
    return guarded(host.showLog(), conn, kGuardWhat, [&] {
        PlaylistRequest request(host, conn);
        if (!request.hasNumber())
            return conn.replyStatus(400);
        return request.getPlaylist();
    });
}

bool route::postPlaylist(PlaylistHost& host, net::http::Conn& conn)
{
    return guarded(host.showLog(), conn, kGuardWhat, [&] { return PlaylistRequest(host, conn).post(); });
}

} // namespace orx
