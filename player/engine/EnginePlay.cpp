// Playing cues, the per-frame playlist pass, and the start-up autoplay of a
// loaded project (loading one: EnginePlayLoad.cpp).
#include "engine/Engine.h"

#include "engine/EngineCalMsg.h"
#include "orx/Config.h"
#include "orx/PathCompare.h"
#include "orx/utf8.h"
#include "orx/util.h"
#include "plat/thread.h"
#include "window/WindowManager.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace orx {

namespace {

// The last component of a path written with "/" or "\\" (the project's
// paths may come from either kind of system).
std::string_view fileNameOf(std::string_view path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// An audio level text as a factor; empty counts as 100 percent, and so
// does one no double holds, which would otherwise reach the sound as such.
double levelOf(const std::string& percent)
{
    const double level = percent.empty() ? 100.0 : std::atof(percent.c_str());
    return std::isfinite(level) ? level / 100.0 : 1.0;
}

// A number the status carries as a float: 0 for one a float does not hold
// (a stored file may hold what no route takes), which would reach every
// reply as infinity.
float statusNumber(double v)
{
    return util_FitsFloat(v) ? static_cast<float>(v) : 0.0f;
}

// The cue's effective target path, without making a copy of it.
const std::string& effectiveTarget(const PlayListItem& cue, const Project& project)
{
    if (!cue.target_path.empty())
        return cue.target_path;
    if (cue.playlist && !cue.playlist->target_path.empty())
        return cue.playlist->target_path;
    return project.target_path;
}

// Where the cue stands in its playlist, as a desk following the show counts
// the cues; -1 when it is in none.
void placeInPlaylist(const PlayListItem& cue, CueStatus& rec)
{
    rec.cueIndex = -1;
    rec.cueCount = 0;
    if (!cue.playlist)
        return;
    const auto& items = cue.playlist->items;
    const auto it = std::find_if(items.begin(), items.end(), [&cue](const auto& c) { return c.get() == &cue; });
    if (it != items.end())
        rec.cueIndex = static_cast<int32_t>(it - items.begin());
    rec.cueCount = static_cast<int32_t>(items.size());
}

// The target forms a newcomer can give a cue, its playlist or the project.
// The longest the status names a cue that ended on its own while its end
// message is on its way; the ring carries it out within a few frames.
constexpr double kOutgoingHoldSeconds = 2.0;

constexpr const char* kTargetForms =
    "\"$[kalx]/[display]/DISPLAY1\" (a whole display), \"$[kalx]/[custom]/x,y,w,h\" (a rectangle of the desktop) "
    "or \"$[custom_target]/<set>.ect/<target>\" (a target of a custom target set)";

} // namespace

bool Engine::playItem(PlayListItem* item, int option, bool noPlay)
{
    bool played;
    {
        const ShowLock held(show);
        played = playItemLocked(held, item, option, noPlay);
    }
    flushSysPosts();
    return played;
}

// Sets the system message and queues it for flushSysPosts.
void Engine::postSysMessageLocked(const ShowLock& held, const std::string& text)
{
    playback.cueFaultMessage = setSysMessageLocked(held, text.c_str());
    playback.pendingSysPosts.push_back(text);
}

void Engine::flushSysPosts()
{
    std::vector<std::string> posts;
    {
        const ShowLock held(show);
        if (playback.pendingSysPosts.empty())
            return;
        posts.swap(playback.pendingSysPosts);
    }
    for (const std::string& text : posts)
        postSysMessage("%s", text.c_str());
}

bool Engine::playItemLocked(const ShowLock& held, PlayListItem* item, int option, bool noPlay)
{
    if (!item) {
        held.cueStatus().cueIndex = -1;
        return false;
    }
    if (!noPlay)
        playback.cueCommanded = true;
    if (!show.setShowMode(true)) {
        // The first cue's target opens the outputs before this cue plays.
        playItemAtLocked(held, 0, 0, 0, true);
    }

    CueStatus rec;
    rec.type = item->type;
    rec.uid = item->uid;
    rec.cueIndex = -1;
    int listIndex = -1;
    for (size_t i = 0; i < held.project().playlists.size(); ++i) {
        const auto& list = held.project().playlists[i];
        const auto it = std::find_if(list->items.begin(), list->items.end(),
                                     [item](const auto& cue) { return cue.get() == item; });
        if (it != list->items.end()) {
            rec.cueIndex = static_cast<int32_t>(it - list->items.begin());
            rec.cueCount = static_cast<int32_t>(list->items.size());
            listIndex = static_cast<int>(i);
            break;
        }
    }

    if (item->type == "media" || item->type == "pause") {
        // What an earlier play said of its own fault is not this play's.
        if (!noPlay && !playback.showGoesOn && !playback.cueFaultMessage.empty() &&
            held.sysMessage() == playback.cueFaultMessage)
            setSysMessageLocked(held, "");
        EMedia* m = rec.cueIndex < 0 ? nullptr : mediaPart.list.FindByUID(item->uid);
        if (!m) {
            // Its file was missing or no handler could open it when the cue
            // was added or the project loaded: say so where the operator
            // looks, rather than play nothing in silence.
            if (rec.cueIndex >= 0 && !noPlay) {
                const std::string file = item->media_path.empty() ? item->media_name : item->media_path;
                error("Cue %d of playlist %d (uid %s) cannot play: its media (%s) is not loaded", rec.cueIndex + 1,
                      listIndex + 1, item->uid.c_str(), file.c_str());
                postSysMessageLocked(held, "Cannot play cue " + std::to_string(rec.cueIndex + 1) + " of playlist " +
                                     std::to_string(listIndex + 1) + ": the media file " + file +
                                     " could not be loaded");
            }
            return false;
        }
        rec.mediaName = fileNameOf(m->path);
        // The project's target serves the cues that name none, as it does
        // in the status.
        rec.targetPath = effectiveTarget(*item, held.project());
        rec.targetName = fileNameOf(rec.targetPath);
        rec.width = item->width;
        rec.height = item->height;
        rec.fps = statusNumber(item->fps);
        rec.length = statusNumber(std::atof(item->length.c_str()));
        m->setCueOptions(CueOptions{item->buffer_size, item->fade_type, item->fade_in, item->fade_out});
        applyCueSettings(held, *item, *m, show.masterAudioLevel());
        // The calibration goes first: when the full ring refuses either
        // message, the cue has not changed (and the caller can say so).
        if (!rec.targetPath.empty()) {
            if (!postMsg(PlayCal, "", rec.targetPath, "", 0, 0))
                return false;
        } else if (!noPlay) {
            // An empty path would play whichever calibration is first in
            // the list; the outputs stay as they are instead. Said when the
            // cue plays, not when show mode only prepares it, so that one
            // play gives one line.
            error("Cue %d of playlist %d (uid %s) has no target: its picture goes nowhere. Give the cue, its "
                  "playlist or the project a target_path: %s",
                  rec.cueIndex + 1, listIndex + 1, item->uid.c_str(), kTargetForms);
        }
        if (!noPlay) {
            if (!postMsg(PlayMedia, item->uid, "", "", 0, option))
                return false;
            playback.askedCueUid = item->uid;
            playback.askedCueRan = false;
            playback.askedCueAt = tb::syo::clockSeconds();
            playback.askedCueStartSeen = 0;
        }
        held.cueStatus() = rec;
        return true;
    }
    if (item->type == "jump" && noPlay) {
        // Preparing starts nothing: a jump would lead on and start the
        // cue it leads to, so that cue is prepared in its place.
        PlayListItem* next = item->playlist ? item->playlist->resolveJumps(item) : nullptr;
        if (next)
            return playItemLocked(held, next, option, true);
        held.cueStatus() = rec;
        return false;
    }
    if (item->type == "jump") {
        postMsg(msg_cb_media_start, item->uid, "", "", 0, 0);
        postMsg(msg_cb_media_end, item->uid, "", "", 2, 0);
        held.cueStatus() = rec;
        return true;
    }
    held.cueStatus() = rec;
    log("[PLAY][UNKNOWN] item(%s)", item->uid.c_str());
    return false;
}

bool Engine::playOnLocked(const ShowLock& held, PlayListItem* next)
{
    // Bounded by the playlist's length: jumps may lead round a circle of
    // such cues.
    for (size_t passed = 0; next; ++passed) {
        playback.showGoesOn = true;
        const bool played = playItemLocked(held, next, 1, false);
        playback.showGoesOn = false;
        if (played)
            return true;
        const bool unloaded = (next->type == "media" || next->type == "pause") && !mediaPart.list.FindByUID(next->uid);
        if (!unloaded || !next->playlist || passed >= next->playlist->items.size())
            return false;
        const std::string after = next->getNextUID();
        next = after.empty() ? nullptr : held.project().findItemByUID(after);
        if (next && next->playlist)
            next = next->playlist->resolveJumps(next);
    }
    return false;
}

void Engine::prepareNextLocked(const ShowLock& held, const std::string& startedUid)
{
    const PlayListItem* cue = held.project().findItemByUID(startedUid);
    if (!cue || !cue->playlist)
        return;
    const std::string after = cue->getNextUID();
    PlayListItem* next = after.empty() ? nullptr : held.project().findItemByUID(after);
    if (next && next->playlist)
        next = next->playlist->resolveJumps(next);
    EMedia* m = next && next->type == "media" ? mediaPart.list.FindByUID(next->uid) : nullptr;
    const std::string uid = m ? m->uid : std::string();
    auto at = std::find_if(playback.preparedCues.begin(), playback.preparedCues.end(),
                           [cue](const auto& entry) { return entry.first == cue->playlist; });
    if (at != playback.preparedCues.end() && at->second == uid)
        return;
    if (at != playback.preparedCues.end()) {
        if (EMedia* before = mediaPart.list.FindByUID(at->second))
            before->prepare(false);
        playback.preparedCues.erase(at);
    }
    if (!m)
        return;
    m->prepare(true);
    playback.preparedCues.emplace_back(cue->playlist, uid);
}

bool Engine::playItemAt(int playlistIndex, int cueIndex, int unused, bool noPlay)
{
    bool played;
    {
        const ShowLock held(show);
        played = playItemAtLocked(held, playlistIndex, cueIndex, unused, noPlay);
    }
    flushSysPosts();
    return played;
}

bool Engine::playItemAtLocked(const ShowLock& held, int playlistIndex, int cueIndex, int, bool noPlay)
{
    if (playlistIndex < 0 || cueIndex < 0 || static_cast<size_t>(playlistIndex) >= held.project().playlists.size())
        return false;
    const PlayList* list = held.project().playlists[static_cast<size_t>(playlistIndex)].get();
    if (!list || static_cast<size_t>(cueIndex) >= list->items.size())
        return false;
    PlayListItem* cue = list->items[static_cast<size_t>(cueIndex)].get();
    if (!cue)
        return false;
    return playItemLocked(held, cue, 1, noPlay);
}

bool Engine::stopCuesLocked(const ShowLock& held)
{
    playback.cueCommanded = true;
    CueStatus& status = held.cueStatus();
    if (!postMsg(StopMedia, status.uid, "", "", 0, kStopWholePlaylist))
        return false;
    // Said at once: a desk reading the status next must not see the cue
    // that was about to start, nor one fading out.
    ++playback.stopsAsked;
    playback.askedCueUid.clear();
    status.status.assign("stop");
    status.uid.clear();
    status.time = 0;
    status.clockOrigin = 0;
    status.frameIndex = 0;
    return true;
}

bool Engine::playItemByUID(const std::string& uid)
{
    bool played = false;
    {
        const ShowLock held(show);
        if (PlayListItem* cue = held.project().findItemByUID(uid)) {
            played = playItemLocked(held, cue, 1, false);
        } else {
            // A controller's stale list, a typing error: said where the
            // operator looks rather than nothing at all. The uid is the
            // sender's text: only its start is repeated, cut between
            // characters.
            constexpr size_t kShown = 64;
            const std::string shown =
                uid.size() > kShown ? uid.substr(0, wholeCharacters(uid.data(), kShown)) + "..." : uid;
            error("No cue has the uid [%s]", shown.c_str());
            postSysMessageLocked(held, "Cannot play: no cue has the uid " + shown);
        }
    }
    flushSysPosts();
    return played;
}

// Fills frameMedia with the listed media not at rest, in list order,
// without allocating once grown: a frame costs what plays, not the show.
void Engine::collectLiveMedia()
{
    frameMedia.clear();
    mediaPart.manager.collectTicked(frameMedia);
    mediaPart.list.appendUnowned(frameMedia);
    // The handlers also tick objects on their way out of the list.
    std::erase_if(frameMedia, [](const EMedia* m) { return m->list_order.load() == 0; });
    std::sort(frameMedia.begin(), frameMedia.end(),
              [](const EMedia* a, const EMedia* b) { return a->list_order.load() < b->list_order.load(); });
    frameMedia.erase(std::unique(frameMedia.begin(), frameMedia.end()), frameMedia.end());
}

// Show lock held: the cue's loop, audio level and path, and whether its
// media brings audio of its own, onto its media.
void Engine::applyCueSettings(const ShowLock& held, PlayListItem& cue, EMedia& m, double master) const
{
    const double listLevel = cue.playlist ? levelOf(cue.playlist->audio_level) : 1.0;
    m.SetLoop(cue.loop);
    m.SetAudioLevel(listLevel * levelOf(held.project().audio_level) * levelOf(cue.audio_level) * master);
    m.setAudioPath(cue.audio_path);
    cue.audio_embedded = m.has_own_audio != 0;
}

void Engine::takeBackColor(const Config::Rgb& rgb)
{
    frameBackColor = rgb;
    const auto part = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
    if (windowManager)
        windowManager->newWindowBackground.store(part(rgb.r) << 16 | part(rgb.g) << 8 | part(rgb.b));
}

void Engine::playlistTick()
{
    const ShowLock held(show);
    takeBackColor(held.config().backColor);
    collectLiveMedia();

    CueStatus& rec = tickStatus;
    rec.clear();
    rec.status.assign("stop");
    const double master = show.masterAudioLevel();
    rec.audioLevel = static_cast<float>(master);

    // Only media that play, start, fade or stop take their cue's settings
    // here (a resting one takes them as its cue is asked to play), so that
    // changes made while a cue plays reach its media by the next frame.
    for (EMedia* m : frameMedia) {
        // One that never played and is only being started on the GL side (a
        // show just opened: each of its objects) takes them at its play.
        if (m->play_state.load() == EMedia::kIdle && m->fading_out == 0 && m->near_end.load() != 1)
            continue;
        // A cue's settings go to the first media of its uid, as the look-up
        // of a play finds it.
        if (mediaPart.list.FindByUID(m->uid) != m)
            continue;
        PlayListItem* cue = held.project().findItemByUID(m->uid);
        if (!cue)
            continue;
        applyCueSettings(held, *cue, *m, master);
        if (m->near_end.load() == 1) {
            // An operator's stop on its way ends the show here.
            if (const PlayList* list = playback.stopsAsked > 0 ? nullptr : cue->playlist) {
                int current = -1;
                list->findItemByUID(held.cueStatus().uid, &current);
                if (current >= 0 && static_cast<size_t>(current) + 1 < list->items.size())
                    playOnLocked(held, list->items[static_cast<size_t>(current) + 1].get());
            }
            m->near_end.store(2);
        }
    }

    if (!pauseOnStart.empty()) {
        EMedia* m = mediaPart.list.FindByUID(pauseOnStart);
        const uint8_t state = m ? m->play_state.load() : static_cast<uint8_t>(EMedia::kIdle);
        if (state == EMedia::kPlaying && !m->IsPaused())
            m->Pause(true);
        if (state != EMedia::kStarting)
            pauseOnStart.clear();
    }

    EMedia* reported = nullptr;
    for (EMedia* m : frameMedia) {
        // One fading out is leaving: the status names what comes after it,
        // or "stop" once an operator's stop made it the last.
        if (m->play_state.load() != EMedia::kPlaying || m->fading_out != 0 || playback.stopsAsked > 0)
            continue;
        rec.status.assign(m->IsPaused() ? "pause" : "play");
        rec.time = static_cast<float>(m->GetTime());
        rec.clockOrigin = m->standsStill() && !m->IsPaused() ? tb::syo::clockSeconds() - m->GetTime() : 0;
        rec.frameIndex = m->GetFrameIndex();
        reported = m;
    }
    statusMedia = reported;
    // What was said of a cue on its way out that shows nowhere holds while
    // it still fades.
    if (!playback.fadingNowhere.empty()) {
        const ECal* gone = calList.findByPath(playback.fadingNowhere);
        const bool fades = gone && std::any_of(frameMedia.begin(), frameMedia.end(), [gone](const EMedia* m) {
                               return m->play_state.load() == EMedia::kPlaying &&
                                      ECalList::samePath(m->calibrationPath, gone->path);
                           });
        if (!fades) {
            if (!held.sysMessage().empty() && playback.fadingNowhereMessage.starts_with(held.sysMessage()))
                setSysMessageLocked(held, "");
            playback.fadingNowhere.clear();
            playback.fadingNowhereMessage.clear();
        }
    }
    EMedia* asked = askedCueMedia(held);
    keepsPicture = asked != nullptr;
    askedMedia = asked;
    if (asked && asked != reported) {
        // Its play is on its way: what runs now is about to give way to it.
        rec.status.assign("play");
        rec.time = 0;
        rec.clockOrigin = 0;
        rec.frameIndex = 0;
        reported = asked;
    }
    if (reported) {
        playback.outgoingUid.clear();
        playback.outgoingEnded.clear();
    } else if (holdsOutgoing(held)) {
        // The status stays as the outgoing cue left it, and so does the
        // screen: the cue stopped drawing as it ended, and whether the
        // background or the next cue's picture follows is known only once
        // its end is carried out, in the same frame as the status changes.
        keepsPicture = true;
        return;
    }
    if (!reported && !held.cueSelUid().empty())
        reported = mediaPart.list.FindByUID(held.cueSelUid());
    if (reported) {
        rec.cueIndex = -1;
        rec.uid.assign(reported->uid);
        rec.length = statusNumber(reported->GetDuration());
        rec.fps = statusNumber(reported->info.fps);
        rec.width = reported->info.width;
        rec.height = reported->info.height;
        rec.mediaName.assign(fileNameOf(reported->path));
        if (const PlayListItem* cue = held.project().findItemByUID(reported->uid)) {
            const std::string& target = effectiveTarget(*cue, held.project());
            rec.targetPath.assign(target);
            rec.targetName.assign(fileNameOf(target));
            rec.type.assign(cue->type);
            placeInPlaylist(*cue, rec);
        }
    } else {
        // A desk that asks while nothing plays still sees where the show stood.
        rec.cueIndex = held.cueStatus().cueIndex;
        rec.cueCount = held.cueStatus().cueCount;
    }
    held.cueStatus() = rec;
}

// Show lock held, nothing playing or asked: whether the status still names
// the cue that ended on its own, its end (and the play of the next cue it
// leads to) not yet carried out.
bool Engine::holdsOutgoing(const ShowLock& held)
{
    const CueStatus& last = held.cueStatus();
    if (playback.stopsAsked > 0 || last.uid.empty() || last.status != "play" || last.uid == playback.outgoingEnded) {
        playback.outgoingUid.clear();
        return false;
    }
    const double now = tb::syo::clockSeconds();
    if (playback.outgoingUid != last.uid) {
        const EMedia* m = mediaPart.list.FindByUID(last.uid);
        const uint8_t state = m ? m->play_state.load() : static_cast<uint8_t>(EMedia::kIdle);
        if (state != EMedia::kStopAsked && state != EMedia::kEnded)
            return false;
        playback.outgoingUid = last.uid;
        playback.outgoingSince = now;
    }
    return now - playback.outgoingSince < kOutgoingHoldSeconds;
}

void Engine::setFirstPictureHold(double seconds)
{
    const ShowLock held(show);
    playback.firstPictureHold = seconds;
}

// Show lock held, after collectLiveMedia: the asked cue's media while
// its play is on its way, its first picture included; null (and the uid
// let go) otherwise.
EMedia* Engine::askedCueMedia(const ShowLock& held)
{
    if (playback.askedCueUid.empty())
        return nullptr;
    EMedia* m = mediaPart.list.FindByUID(playback.askedCueUid);
    const uint8_t state = m ? m->play_state.load() : static_cast<uint8_t>(EMedia::kIdle);
    // Its start under way: waiting for the worker of its last play to
    // leave (a cue played again), starting, or playing while its first
    // picture is still being made (a clip filling its queue). Timed from
    // the first frame that finds it so once this ask's play message was
    // carried out.
    const bool onItsWay = m && (m->play_waits_worker.load() || state == EMedia::kStarting ||
                                (state == EMedia::kPlaying && m->pictureOnItsWay() && !m->drawsPicture()));
    const bool starting = onItsWay && playback.askedCueRan;
    const double now = tb::syo::clockSeconds();
    if (!starting)
        playback.askedCueStartSeen = 0;
    else if (playback.askedCueStartSeen == 0)
        playback.askedCueStartSeen = now;
    // A start that hangs (an open or a first read that never returns, a
    // worker of the last play that never leaves) holds the picture on
    // screen no longer than a slow first picture may: the play is given
    // up, and the show goes on. A still's decode is left to end (see
    // startNeverGivenUp), unless its last worker never leaves.
    if (starting && (m->play_waits_worker.load() || !m->startNeverGivenUp()) &&
        now - playback.askedCueStartSeen >= playback.firstPictureHold) {
        giveUpStartLocked(held, *m);
        // The cue the show went on to holds the picture in its turn.
        return askedCueMedia(held);
    }
    if (onItsWay)
        return m;
    if (m && state != EMedia::kPlaying) {
        // Its play message not yet carried out, or waiting for a fade-out
        // to hand over to it.
        if (!playback.askedCueRan)
            return m;
        // Ended before it started (its file went bad since its add): until
        // its end is carried out, which asks for the next cue, the picture
        // on screen stays.
        if (state == EMedia::kEnded && m->ended_unstarted.load() && playback.stopsAsked == 0 &&
            playback.outgoingEnded != m->uid && now - playback.askedCueAt < playback.firstPictureHold)
            return m;
        // A media handing over is fading out, so never at rest.
        for (EMedia* other : frameMedia)
            if (other->handover == m)
                return m;
    }
    // It plays (and is reported as any playing media), or its play came to
    // nothing.
    playback.askedCueUid.clear();
    return nullptr;
}

void Engine::giveUpStartLocked(const ShowLock& held, EMedia& m)
{
    const bool waitsWorker = m.play_waits_worker.load();
    // Its end, whenever its worker comes to post it, leads nowhere: the
    // show goes on from here.
    m.stopNow();
    playback.askedCueUid.clear();
    playback.askedCueStartSeen = 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", playback.firstPictureHold);
    const std::string why =
        "The media file " + m.path + " did not start within " + seconds + " s (" +
        (waitsWorker ? "the worker of its last play has not ended" : "its opening or first reads do not return") +
        "): its cue (" + m.uid + ") is given up";
    error("%s", why.c_str());
    postSysMessageLocked(held, why);
    if (const PlayListItem* cue = held.project().findItemByUID(m.uid))
        playAfterLocked(held, *cue);
    // The cue the show went on to took the message out as it played: what
    // became of this one stays said until a later cue plays.
    if (held.sysMessage().empty())
        playback.cueFaultMessage = setSysMessageLocked(held, why.c_str());
}

void Engine::startAutoPlay()
{
    if (!autoplay.enter())
        return;
    try {
        std::thread([this] {
            plat::setCurrentThreadName("autoplay");
            autoPlay();
            // The last touch of this engine: the destructor may go on once
            // the count reaches 0.
            autoplay.leave();
        }).detach();
    } catch (const std::system_error& e) {
        autoplay.leave();
        error("Cannot start auto play (%s)", e.what());
    }
}

void Engine::autoPlay()
{
    std::string playlistText, cueText;
    {
        const ShowLock held(show);
        playlistText = held.config().startupPlaylist;
        cueText = held.config().startupCue;
    }
    log("Load auto play PLAYLIST=[%s] CUE=[%s]", playlistText.c_str(), cueText.c_str());
    if (!autoplay.sleep(std::chrono::milliseconds(1000)))
        return;
    // A large show may still be opening its media after that second.
    waitProjectOpened(kProjectOpenWait);
    const int p = std::atoi(playlistText.c_str());
    const int c = std::atoi(cueText.c_str());
    log("plindex=%d cueindex=%d", p, c);
    if (p > 0 && c > 0) {
        const ShowLock held(show);
        if (playback.cueCommanded) {
            // A desk that played or stopped a cue meanwhile is not overridden.
            log("Auto play does nothing: a cue was played or stopped before it");
        } else if (static_cast<size_t>(p) <= held.project().playlists.size()) {
            const PlayList* list = held.project().playlists[static_cast<size_t>(p) - 1].get();
            if (static_cast<size_t>(c) <= list->items.size())
                playItemLocked(held, list->items[static_cast<size_t>(c) - 1].get(), 1, false);
        }
    }
    // The desktop here has no taskbar window to switch to; the second pause
    // is kept so that what follows the autoplay keeps its timing.
    autoplay.sleep(std::chrono::milliseconds(1000));
}

} // namespace orx
