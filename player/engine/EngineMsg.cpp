// Carrying out the engine's messages on the GL thread.
#include "engine/Engine.h"

#include "engine/EngineCalMsg.h"
#include "orx/utf8.h"
#include "orx/util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace orx {

namespace {

// An operator's text, repeated in a message: only its start, cut between
// characters.
std::string shownText(const std::string& text)
{
    constexpr size_t kShown = 64;
    return text.size() > kShown ? text.substr(0, wholeCharacters(text.data(), kShown)) + "..." : text;
}

// Why the show cannot follow the jump `from`, or one it leads through, to
// a media or pause cue; empty when it can (or `from` is no jump).
std::string jumpNotFollowed(const PlayListItem* from)
{
    const PlayListItem* item = from;
    for (size_t jumps = 0; item && item->type == "jump" && item->playlist; ++jumps) {
        // Jumps round a circle are said where they are followed.
        if (jumps > item->playlist->items.size())
            return {};
        const std::string next = item->getNextUID();
        if (next.empty()) {
            const std::string label = shownText(item->next_label);
            if (item->subtype == "label")
                return "Cannot jump: no cue has the label " + label;
            if (item->subtype == "cue")
                return "Cannot jump: its playlist has no cue number " + label;
            return "Cannot jump: the jump cue with the uid " + item->uid +
                   " has no subtype (\"cue\" or \"label\") that says how to read " + label;
        }
        item = item->playlist->findItemByUID(next);
    }
    return {};
}

// The time a seek text asks for from `now`: a number for an absolute
// time, a leading "<" or ">" for a step back or forward.
double seekTarget(double now, const std::string& par)
{
    if (!par.empty() && par[0] == '<')
        return now - std::atof(par.c_str() + 1);
    if (!par.empty() && par[0] == '>')
        return now + std::atof(par.c_str() + 1);
    return std::atof(par.c_str());
}

// GL thread, of a cue asked to play with a hand-over: false when it cannot
// start over now. One running starts over (a jump leading to it, a play of
// its uid) rather than fade out into itself; one whose first picture is
// still on its way goes on as it is; one fading out comes back (playAsked).
bool startOverAsked(const tb::log::Obj& engine, EMedia& m)
{
    if (m.fading_out != 0 || !m.isRunning() || m.pictureOnItsWay())
        return true;
    if (m.stopNow())
        return true;
    // Its last play is still leaving (or its kind cannot stop): it cannot
    // start over now, and what plays beside it stays as it is.
    engine.error("Cue (%s) cannot start over: its last play has not ended", m.uid.c_str());
    return m.isRunning();
}

// Show lock held: the current cue's media stops.
void stopCurrentCue(EMediaList& list, const ShowLock& held)
{
    if (!held.cueStatus().uid.empty()) {
        if (EMedia* m = list.FindByUID(held.cueStatus().uid))
            m->Stop(nullptr);
    }
}

} // namespace

// The steps of processMsg, one a kind of message.
struct Engine::MsgSteps {
    Engine& e;
    void processMsgLocked(const ShowLock& held, EngineMsg& msg);
    void loadMediaMsg(const EngineMsg& msg);
    void projectOpMsg(const EngineMsg& msg);
    // Without the show lock: each takes it only for the show state.
    void playMediaMsg(const EngineMsg& msg);
    // Whether a cue on the calibration playing now goes on showing beside the next cue asked for: it
    // fades out, or crossfades into the next.
    bool fadesOnPlayingCalibration();
    void stopMediaMsg(const EngineMsg& msg);
    void mediaEndMsg(const ShowLock& held, const EngineMsg& msg);
    void collectStopped(const ShowLock& held, const std::string& uid);
};

void Engine::processMsg(EngineMsg& msg)
{
    MsgSteps steps{*this};
    switch (msg.code) {
    case LoadMedia:
        steps.loadMediaMsg(msg);
        return;
    case msg_project_op:
        steps.projectOpMsg(msg);
        return;
    // Stopping a media waits for its worker to leave, which on a loaded
    // machine takes a while: the show lock is not held through it, so that
    // status requests and the info sessions go on meanwhile.
    case PlayMedia:
        steps.playMediaMsg(msg);
        return;
    case StopMedia:
        steps.stopMediaMsg(msg);
        return;
    default: {
        const ShowLock held(show);
        steps.processMsgLocked(held, msg);
        return;
    }
    }
}

void Engine::MsgSteps::processMsgLocked(const ShowLock& held, EngineMsg& msg)
{
    switch (msg.code) {
    case AddOut:
        e.log("AddOut(%s) @ %d,%d %dx%d", msg.uid.c_str(), msg.iPar[0], msg.iPar[1], msg.iPar[2], msg.iPar[3]);
        if (!e.outputs.Add(msg.uid, msg.iPar[0], msg.iPar[1], msg.iPar[2], msg.iPar[3], 0))
            e.error("Cannot add output (%s)", msg.uid.c_str());
        break;
    case PauseMedia:
        if (EMedia* m = e.mediaPart.list.Find(msg.uid, msg.path, msg.iPar[0])) {
            // A cue asked to play reports "play" while its media starts (a
            // picture decoding, a clip opening): a pause then waits for the
            // start rather than being lost, and a second one takes it back.
            if (m->play_state.load() == EMedia::kStarting)
                e.pauseOnStart = e.pauseOnStart == m->uid ? std::string() : m->uid;
            else
                m->Pause(!m->IsPaused());
        } else {
            e.error("Media not found");
        }
        break;
    case SeekMedia:
        if (EMedia* m = e.mediaPart.list.Find(msg.uid, msg.path, msg.iPar[0])) {
            // A time no double holds would stay the cue's time for good and
            // it would never end: such a seek changes nothing. One before
            // the start starts the cue over; one past its end ends it. A
            // cue without an end stops at the last time a float holds, the
            // most the status can print.
            const double to = seekTarget(m->GetTime(), msg.par);
            if (std::isfinite(to))
                m->Seek(std::clamp(to, 0.0, static_cast<double>(std::numeric_limits<float>::max())));
            else
                e.error("Seek to a time that is not a number (%s)", msg.par.c_str());
        } else {
            e.error("Media not found");
        }
        break;
    case SetMediaDuration: {
        ScopeLog scope(&e, "SetMediaDuration(uid=%s,par=%s)", msg.uid.c_str(), msg.par.c_str());
        if (EMedia* m = e.mediaPart.list.Find(msg.uid, msg.path, msg.iPar[0])) {
            // A length cleared or not a number keeps the duration there is.
            const double seconds = std::atof(msg.par.c_str());
            if (seconds > 0 && util_FitsFloat(seconds) && m->SetDuration(seconds))
                e.ok("Media duration set to %.2f", seconds);
        }
        break;
    }
    case CloseMedia:
        if (EMedia* m = e.mediaPart.list.Find(msg.uid, msg.path, msg.iPar[0])) {
            if (m->askUnload())
                e.mediaPart.list.remove(m);
        } else {
            e.error("Media not found");
        }
        break;
    case LoadCal:
        msgLoadCal(e, e.frameLoop(), held, msg);
        break;
    case PlayCal:
        // The same calibration asked for again later in the ring.
        if (!e.ring.calPlayWaiting(msg.path)) {
            // One PlayCal comes with each play of a cue: so does the message.
            const std::string problem =
                msgPlayCal(e, e.frameLoop(), e.windowManager, msg, fadesOnPlayingCalibration());
            if (!problem.empty())
                e.postSysMessageLocked(held, problem);
        }
        break;
    case StopCal:
        msgStopCal(e, e.frameLoop(), msg);
        break;
    case DisplaysChanged: {
        // The target played last, kept while its display was missing.
        const std::string target = e.frameLoop().playingCalibrationPath();
        std::string problem;
        if (followsDisplays(e.frameLoop(), target)) {
            e.log("Displays changed: playing %s again", target.c_str());
            EngineMsg again;
            again.code = PlayCal;
            again.path = target;
            problem = msgPlayCal(e, e.frameLoop(), e.windowManager, again, false, true);
            if (!problem.empty()) {
                // Said once while the display stays away, not again at each
                // change of the others; and only while a cue would show there:
                // after a stop nothing is kept from showing.
                if (!held.cueStatus().uid.empty() && held.sysMessage() != problem)
                    e.postSysMessageLocked(held, problem);
            } else if (held.sysMessage().find("(" + target + ")") != std::string::npos) {
                // What was said of the target no longer holds; a cue stopped
                // meanwhile does not show again.
                e.setSysMessageLocked(held, "");
                if (!held.cueStatus().uid.empty())
                    e.playback.pendingSysPosts.push_back("The display of " + target + " is back: its cue shows again");
            }
        }
        // A cue on its way out (a crossfade's) follows its display as well;
        // the playing cue's message comes first.
        const std::vector<CalShownNowhere> gone = followDisplaysBefore(e, e.frameLoop(), e.windowManager);
        if (problem.empty() && !gone.empty() && held.sysMessage() != gone.front().message) {
            e.postSysMessageLocked(held, gone.front().message);
            e.playback.fadingNowhere = gone.front().path;
            e.playback.fadingNowhereMessage = gone.front().message;
        }
        break;
    }
    case CloseCal:
        msgCloseCal(e, e.frameLoop(), e.windowManager, msg);
        break;
    case msg_cb_media_start:
        e.log("msg_cb_media_start(%s)", msg.uid.c_str());
        if (held.project().findItemByUID(msg.uid)) {
            e.ok("msg_cb_media_start(%s) - FOUND PLI", msg.uid.c_str());
            e.prepareNextLocked(held, msg.uid);
        }
        break;
    case msg_cb_media_end:
        mediaEndMsg(held, msg);
        break;
    case msg_cb_media_fault:
        if (msg.iPar[0] == kMediaFaultOver) {
            // What the media said no longer holds: it goes unless something
            // else has been said since (the message kept may be cut short).
            e.log("msg_cb_media_fault(%s) over: %s", msg.uid.c_str(), msg.par.c_str());
            if (!held.sysMessage().empty() && std::string_view(msg.par).starts_with(held.sysMessage()))
                e.setSysMessageLocked(held, "");
            break;
        }
        // The media logged the details; the operator reads the status and
        // the info stream, where a black screen would otherwise go unsaid.
        e.log("msg_cb_media_fault(%s) %s", msg.uid.c_str(), msg.par.c_str());
        e.postSysMessageLocked(held, msg.par);
        break;
    default:
        break;
    }
}

void Engine::MsgSteps::loadMediaMsg(const EngineMsg& msg)
{
    e.log("LoadMedia(%s)", msg.path.c_str());
    // Made by the poster, the file opened there, the object is only taken
    // in here; a load posted as a bare path (tests) opens the file here,
    // never under the show lock.
    EMedia* m = (msg.iPar[1] & kLoadPrepared) != 0
                    ? e.mediaPart.manager.adoptPrepared(e.mediaPart.prepared.media.take(msg.iPar[0]))
                    : e.mediaPart.manager.LoadFile(msg.uid, msg.path, "");
    if (!m) {
        e.error("Cannot open media");
        {
            const ShowLock held(e.show);
            e.playback.failedMediaLoads.push_back(msg.uid);
            if (e.playback.failedMediaLoads.size() > CuePlayback::kFailedLoadsKept)
                e.playback.failedMediaLoads.pop_front();
            held.mediaLoadEnded();
        }
        e.postSysMessage("Cannot open media (%s)", msg.path.c_str());
        return;
    }
    const ShowLock held(e.show);
    e.mediaPart.list.add(m);
    held.mediaLoadEnded();
    // Its cue may have gone while the load waited in the ring; only then
    // is the show swept, which a large show's loads would otherwise ask
    // for once each.
    if (PlayListItem* cue = held.project().findItemByUID(m->uid))
        e.applyCueSettings(held, *cue, *m, e.show.masterAudioLevel());
    else
        e.cuesRemoved();
}

bool Engine::MsgSteps::fadesOnPlayingCalibration()
{
    const std::string& path = e.playingCalibrationPath();
    bool fades = false;
    e.mediaPart.list.forEach([&](EMedia* m) {
        if (fades || path.empty() || m->calibrationPath != path || m->play_state.load() != EMedia::kPlaying)
            return;
        const CueOptions options = m->cueOptions();
        fades = m->fading_out != 0 || (options.fade_type == "crossfade" && std::atof(options.fade_out.c_str()) > 0);
    });
    return fades;
}

void Engine::MsgSteps::playMediaMsg(const EngineMsg& msg)
{
    // A play or a stop asked after a pause that waits for a start overrides it.
    e.pauseOnStart.clear();
    // A later change of cue waits in the ring: this one would only be
    // started to be stopped again.
    if ((msg.iPar[1] & 1) != 0 && e.ring.handoverWaiting())
        return;
    e.keepPictureComposed();
    {
        const ShowLock held(e.show);
        if (msg.uid == e.playback.askedCueUid)
            e.playback.askedCueRan = true;
    }
    // Only this thread removes media from the list and frees them: what it
    // finds stays alive without the show lock.
    EMedia* m = e.mediaPart.list.Find(msg.uid, msg.path, msg.iPar[0]);
    if (!m) {
        e.error("Media not found");
        return;
    }
    m->calibrationPath = e.playingCalibrationPath();
    if ((msg.iPar[1] & 1) == 0) {
        m->Play(0);
        return;
    }
    // On screen as it is asked again: what fades out beside it is leaving
    // already, and hands nothing over to it.
    const bool onScreen = m->fading_out == 0 && m->drawsPicture();
    if (!startOverAsked(e, *m))
        return;
    // The running media are stopped outside the list's lock: a stop may
    // start the successor at once. A media still starting counts as
    // running: one started earlier in the same drain would otherwise go on
    // beside this one, and two cue chains would run side by side. The one
    // asked for is never among them: it would hand over to itself.
    e.playingMedia.clear();
    e.mediaPart.list.forEach([this, m](EMedia* p) {
        const uint8_t state = p->play_state.load();
        if (p != m && (state == EMedia::kStarting || state == EMedia::kPlaying))
            e.playingMedia.push_back(p);
    });
    // Running, with everything else crossfading into it already: nothing
    // changes.
    if (m->isRunning() && m->fading_out == 0 &&
        std::all_of(e.playingMedia.begin(), e.playingMedia.end(), [m](const EMedia* p) { return p->crossfadeInto() == m; }))
        return;
    // Started, brought back from its fade-out, or left on its way.
    const auto playAsked = [m] {
        if (!m->isRunning() || m->fading_out != 0)
            m->Play(0);
    };
    if (e.playingMedia.empty()) {
        playAsked();
        return;
    }

    // The cue the running ones were changing to leads this change: the
    // ones still crossfading into it are already leaving, and when it
    // crossfades into `m` they follow it from the levels they show, so the
    // picture on screen mixes into `m` over its whole crossfade. A cue
    // fading out and asked for again comes back from its level the same
    // way, as the lead crossfades back into it.
    const auto lead = std::find_if(e.playingMedia.begin(), e.playingMedia.end(),
                                   [](const EMedia* p) { return p->fading_out == 0; });
    if (lead == e.playingMedia.end() && onScreen) {
        playAsked();
        return;
    }
    EMedia* first = lead != e.playingMedia.end() ? *lead : e.playingMedia.front();
    // A lead whose picture is not up yet was skipped over before it showed
    // (quick nexts): it is not started at all, and what is on screen goes
    // on into `m` as it would have into the lead.
    const bool unseen = first->fading_out == 0 && !first->drawsPicture() && first->pictureOnItsWay();
    const bool handedOver = first->Stop(m);
    const bool crossfading = first->crossfadeInto() == m;
    for (EMedia* p : e.playingMedia) {
        if (p == first)
            continue;
        if (crossfading && p->crossfadeInto())
            p->followCrossfade(*first);
        else
            p->Stop(nullptr);
    }
    if (unseen)
        first->stopNow();
    // A media that could not be stopped (a kind that cannot while it
    // starts, a worker that did not answer within the stop's wait) goes on
    // or ends on its own; the cue asked for still plays rather than
    // nothing at all.
    if (!handedOver || unseen || m->fading_out != 0)
        playAsked();
}

void Engine::MsgSteps::stopMediaMsg(const EngineMsg& msg)
{
    e.pauseOnStart.clear();
    // An operator's stop (stopCuesLocked) names the cue the status named.
    const bool operatorStop = (msg.iPar[1] & kStopWholePlaylist) != 0;
    EMedia* named = operatorStop ? (msg.uid.empty() ? nullptr : e.mediaPart.list.FindByUID(msg.uid))
                                 : e.mediaPart.list.Find(msg.uid, msg.path, msg.iPar[0]);
    if (!operatorStop) {
        if (named)
            named->Stop(nullptr);
        else
            e.error("Media not found");
        const ShowLock held(e.show);
        held.cueStatus().uid.clear();
        held.cueStatus().status.assign("stop");
        e.playback.askedCueUid.clear();
        return;
    }
    {
        const ShowLock held(e.show);
        collectStopped(held, msg.uid);
    }
    // The cue the status named may not have started yet: what fades out
    // into it, crossfades into it or plays before it ends as well, or it
    // would start it and the show would run on.
    for (EMedia* m : e.playingMedia) {
        m->dropSuccessor();
        if (m->fading_out != 0)
            continue; // it fades out to nothing
        if (m->play_state.load() == EMedia::kStarting || !m->drawsPicture())
            m->stopNow();
        else
            m->Stop(nullptr);
    }
    const ShowLock held(e.show);
    if (e.playback.stopsAsked > 0)
        --e.playback.stopsAsked;
    // A play asked after the stop is on its way in the ring.
    if (e.playback.askedCueUid.empty()) {
        held.cueStatus().uid.clear();
        held.cueStatus().status.assign("stop");
    }
}

// GL thread: the media an operator's stop of `uid` ends, the cue's
// playlist's (every media when the cue is in none). Show lock held.
void Engine::MsgSteps::collectStopped(const ShowLock& held, const std::string& uid)
{
    const PlayListItem* cue = uid.empty() ? nullptr : held.project().findItemByUID(uid);
    const PlayList* list = cue ? cue->playlist : nullptr;
    // Whatever plays or fades is never at rest, so it is among the live media.
    e.collectLiveMedia();
    e.playingMedia.clear();
    for (EMedia* m : e.frameMedia) {
        if (!m->isRunning() && m->fading_out == 0 && !m->handover)
            continue;
        if (list && m->uid != uid) {
            const PlayListItem* of = held.project().findItemByUID(m->uid);
            if (of && of->playlist != list)
                continue;
        }
        e.playingMedia.push_back(m);
    }
}

void Engine::MsgSteps::mediaEndMsg(const ShowLock& held, const EngineMsg& msg)
{
    e.log("msg_cb_media_end(%s) iPar[0]=%d", msg.uid.c_str(), msg.iPar[0]);
    // The status names the cue no longer once its end is carried out: the
    // next cue is asked for from here, or the show stops.
    if (msg.uid == e.playback.outgoingUid || msg.uid == held.cueStatus().uid) {
        e.playback.outgoingUid.clear();
        e.playback.outgoingEnded = msg.uid;
    }
    PlayListItem* cue = held.project().findItemByUID(msg.uid);
    if (!cue)
        return;
    e.ok("msg_cb_media_end(%s) - FOUND PLI (opt=%d)", msg.uid.c_str(), msg.iPar[0]);
    if ((msg.iPar[0] & 2) == 0)
        return;
    e.playAfterLocked(held, *cue);
}

void Engine::playAfterLocked(const ShowLock& held, const PlayListItem& cue)
{
    // An operator's stop on its way ends the show here.
    if (playback.stopsAsked > 0)
        return;
    const std::string nextUid = cue.getNextUID();
    log("Playing Next (%s)", nextUid.c_str());
    PlayListItem* next = nextUid.empty() ? nullptr : held.project().findItemByUID(nextUid);
    if (const std::string why = jumpNotFollowed(cue.type == "jump" ? &cue : next); !why.empty()) {
        // The show ends here: said where the operator looks.
        error("%s", why.c_str());
        postSysMessageLocked(held, why);
        return;
    }
    // Jumps are followed here rather than through their own messages, so
    // that jumps leading round in a circle end with an error line instead
    // of keeping the GL thread in this drain for ever.
    if (next && next->playlist) {
        PlayListItem* resolved = next->playlist->resolveJumps(next);
        if (!resolved && next->type == "jump")
            postSysMessageLocked(held, "Cannot jump: the jumps from the cue with the uid " + next->uid +
                                           " reach no media or pause cue");
        next = resolved;
    }
    if (next)
        playOnLocked(held, next);
}

void Engine::MsgSteps::projectOpMsg(const EngineMsg& msg)
{
    if (msg.path == "new") {
        ScopeLog scope(&e, "msg_project_op::new");
        // The playlist's uid comes drawn with the message: a draw here could
        // read and write the uid file on this thread.
        if (msg.uid.empty()) {
            e.error("A new project was asked without its playlist's uid");
            return;
        }
        {
            const ShowLock held(e.show);
            e.closeProjectMedia(held);
            held.project().Create();
            held.project().addPlayList("", msg.uid);
        }
        // Written by the saver: the frames do not wait for a file.
        e.saver.ask();
        e.setSysMessage("%s", "");
        e.postSysMessage("reload");
    } else if (msg.path == "clear") {
        ScopeLog scope(&e, "msg_project_op::clear");
        {
            const ShowLock held(e.show);
            e.closeProjectMedia(held);
            e.setSysMessageLocked(held, "");
        }
        e.postSysMessage("reload");
    } else if (msg.path == "load") {
        e.loadProjectFile(msg.par, e.opens.take(msg.iPar[0]), e.mediaPart.prepared.shows.take(msg.iPar[1]));
        e.opens.done(1);
    }
    e.cuesRemoved();
}

ECal* Engine::openCalibration(const ShowLock& held, const std::string& path)
{
    return orx::openCalibration(*this, frameLoop(), held, path);
}

void Engine::cuesRemoved()
{
    mediaPart.orphanSweepAsked.store(true, std::memory_order_release);
    wakeFrames();
}

// GL thread: closes every media whose cue no project playlist holds.
void Engine::closeOrphanedMedia()
{
    // A removed cue still playing is looked at alone each frame; once it
    // stopped, the whole show is swept again.
    const std::vector<std::string>& orphans = mediaPart.playingOrphans;
    const bool orphanStopped = std::any_of(orphans.begin(), orphans.end(), [this](const std::string& uid) {
        const EMedia* m = mediaPart.list.FindByUID(uid);
        const uint8_t state = m ? m->play_state.load() : static_cast<uint8_t>(EMedia::kIdle);
        return state != EMedia::kStarting && state != EMedia::kPlaying;
    });
    if (!mediaPart.orphanSweepAsked.exchange(false, std::memory_order_acq_rel) && !orphanStopped)
        return;
    mediaPart.playingOrphans.clear();
    const ShowLock held(show);
    std::unordered_set<std::string_view> cueUids;
    for (const auto& list : held.project().playlists)
        for (const auto& cue : list->items)
            if (!cue->uid.empty())
                cueUids.insert(cue->uid);
    const size_t closed = mediaPart.list.removeIf([&](EMedia* m) {
        if (cueUids.count(m->uid) != 0)
            return false;
        // A removed cue that is playing plays on; its media goes once it
        // stopped, so the next frames look again.
        const uint8_t state = m->play_state.load();
        if (state == EMedia::kStarting || state == EMedia::kPlaying) {
            mediaPart.playingOrphans.push_back(m->uid);
            return false;
        }
        if (!m->askUnload())
            return false;
        ok("Destroying Media (%s) ... ", m->path.c_str());
        return true;
    });
    if (closed > 0)
        log("Closed %d media of removed cues", static_cast<int>(closed));
}

bool Engine::closeProjectMedia(const ShowLock& held)
{
    stopCurrentCue(mediaPart.list, held);
    // Sorted and searched rather than hashed: a set of a large show's
    // objects cost a node each to make and to free.
    std::vector<const EMedia*> cueMedia;
    for (const auto& list : held.project().playlists) {
        for (const auto& cue : list->items) {
            // Pause cues get media of their own at each project load; left
            // loaded, they would pile up with every load.
            if (cue->type != "media" && cue->type != "pause")
                continue;
            // A cue without a uid has no media: looking it up would take
            // whatever media happens to be first.
            if (cue->uid.empty())
                continue;
            if (const EMedia* m = mediaPart.list.FindByUID(cue->uid))
                cueMedia.push_back(m);
        }
    }
    std::sort(cueMedia.begin(), cueMedia.end());
    // One pass over the list: taking the objects out one by one would move
    // the rest of a large show's list once per cue.
    mediaPart.list.removeIf([&](EMedia* m) {
        if (!std::binary_search(cueMedia.begin(), cueMedia.end(), m))
            return false;
        ok("Destroying Media (%s) ... ", m->path.c_str());
        return m->askUnload();
    });
    return true;
}

} // namespace orx
