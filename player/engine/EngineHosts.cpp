// The narrow faces the engine shows the layers below it: the show model's
// context (the media sink is the ring's postMsg, the calibrations' host is
// OutputHost), and the remote routes' show host.
#include "engine/Engine.h"

#include "tb/ffmpeg/audio.h"
#include "cal/kalx/KALX_ECal.h"
#include "orx/PathCompare.h"
#include "orx/util.h"
#include "window/WindowManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace orx {

MediaFileInfo Engine::probeMedia(const std::string& path) { return PlayList::probeMedia(mediaPart.manager, path); }

MediaFileInfo Engine::probePause(const std::string& path) { return PlayList::probePause(mediaPart.manager, path); }

bool Engine::loadMedia(const std::string& uid, const std::string& path, const MediaFileInfo& info)
{
    // The file is opened here, by the probe's result: the GL thread only
    // takes the object in.
    const int number = mediaPart.prepared.media.add(mediaPart.manager.prepare(uid, path, "", info));
    if (postMsg(LoadMedia, uid, path, "", number, kLoadPrepared))
        return true;
    mediaPart.prepared.media.take(number);
    return false;
}

// The show lock keeps a media object found in the list alive while it is held.
bool Engine::mediaLoaded(const ShowLock&, const std::string& uid, bool& ownAudio)
{
    const EMedia* m = mediaPart.list.FindByUID(uid);
    if (m)
        ownAudio = m->has_own_audio != 0;
    return m != nullptr;
}

bool Engine::mediaPaused(const ShowLock&, const std::string& uid)
{
    const EMedia* m = mediaPart.list.FindByUID(uid);
    return m && m->IsPaused();
}

void Engine::applyCueOptions(const ShowLock&, const PlayListItem& cue)
{
    if (EMedia* m = mediaPart.list.FindByUID(cue.uid))
        m->setCueOptions(CueOptions{cue.buffer_size, cue.fade_type, cue.fade_in, cue.fade_out});
}

bool Engine::takeFailedLoad(const ShowLock&, const std::string& uid)
{
    const auto it = std::find(playback.failedMediaLoads.begin(), playback.failedMediaLoads.end(), uid);
    if (it == playback.failedMediaLoads.end())
        return false;
    playback.failedMediaLoads.erase(it);
    return true;
}

std::string Engine::sysMessageLocked(const ShowLock& held) { return held.sysMessage(); }

void Engine::closeAllWindows()
{
    // The main loop would show the outputs again at its next pass.
    outputsHidden.store(true);
    if (windowManager)
        windowManager->postRequest(wnd_msg_hide_all, "", 0, 0, 0, 0, 0, 0);
}

bool Engine::audioAdapters(std::vector<std::string>& names)
{
    if (!audio::Start())
        return false;
    names = audio::getAdapters();
    return true;
}

// The save lock keeps the writes in the order of the edits, so an older
// configuration never lands over a newer one; the file is written without
// the show lock.
ConfigSave Engine::editConfig(const std::function<bool(Config&)>& edit, std::string* why)
{
    const auto saving = show.holdSaves();
    Config toSave;
    {
        const ShowLock held(show);
        if (!edit(held.config()))
            return ConfigSave::Unchanged;
        toSave = held.config();
    }
    return toSave.SaveToFile({}, why) ? ConfigSave::Saved : ConfigSave::Failed;
}

namespace {

// The largest value of one media series since its cursor, which moves on.
double takeMax(const tb::syo::TimeSeries& series, uint64_t& cursor)
{
    const uint64_t available = seriesSince(series, cursor);
    cursor = series.count;
    return seriesMinMax(series, available).second;
}

} // namespace

// The show lock keeps every media object of the list alive while it is
// read. Media without performance series are listed with zero figures.
PerfSample Engine::takePerformance(PerfCursor& cursor)
{
    PerfSample sample;
    // A reader's first take starts at the newest sample, not at the history.
    const bool first = !cursor.started;
    if (first) {
        frameStats.takeFramePeriod(cursor.frames);
        cursor.started = true;
    } else {
        sample.framePeriod = frameStats.takeFramePeriod(cursor.frames);
        // A loop standing still runs no frames to measure, while its outputs
        // hold their picture at the display's rate.
        if (!sample.framePeriod && (waiting.load() || idleWaits.load() != cursor.idleWaits))
            sample.framePeriod = frameStats.period.load();
    }
    cursor.idleWaits = idleWaits.load();
    std::map<std::string, std::array<uint64_t, 4>> seen;
    const ShowLock held(show, ShowLock::kReadOnly);
    mediaPart.list.forEach([&](EMedia* m) {
        if (m->play_state.load() != EMedia::kPlaying)
            return;
        PerfSample::Media figures;
        figures.fname = m->fname;
        if (EMedia::PerfSeries* perf = m->perf.get()) {
            const std::lock_guard<std::mutex> series(perf->mutex);
            std::array<uint64_t, 4> at{};
            if (const auto it = cursor.media.find(m->uid); it != cursor.media.end())
                at = it->second;
            else if (first)
                at = {perf->read_time.count, perf->payload.count, perf->process_time.count, perf->upload_time.count};
            figures.readTime = takeMax(perf->read_time, at[0]);
            figures.payload = takeMax(perf->payload, at[1]);
            figures.processTime = takeMax(perf->process_time, at[2]);
            figures.uploadTime = takeMax(perf->upload_time, at[3]);
            seen[m->uid] = at;
        }
        sample.media.push_back(std::move(figures));
    });
    cursor.media = std::move(seen);
    return sample;
}

ECal* FrameLoop::playingCalibration() const { return calList.findByPath(playingCalPath); }

namespace {

// The same file however its folder is named (through a link, say): the
// file itself may not be there yet.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (pathsEqual(a, b))
        return true;
    std::error_code ec;
    return a.filename() == b.filename() && std::filesystem::equivalent(a.parent_path(), b.parent_path(), ec);
}

} // namespace

bool Engine::saveProjectAs(const std::filesystem::path& file, std::string* why)
{
    std::filesystem::path own;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        own = held.projectFilePath();
    }
    // The show's own file has one writer, the saver: a copy written here
    // could be older than the file the saver has just written for another
    // desk's answered edit, and put over it. Waited for before the save
    // hold, which the saver takes for config.xml.
    const bool ownFile = file.empty() || sameFile(file, own);
    if (ownFile && !saveProject(why))
        return false;
    Config toSave;
    const auto saving = show.holdSaves();
    if (!ownFile) {
        // A copy under the lock, its text made and written without it
        // (writeSave touches none of the project's fields).
        ProjectRecord record;
        const Project* project = nullptr;
        {
            const ShowLock held(show, ShowLock::kReadOnly);
            recordProject(held.project(), record);
            project = &held.project();
        }
        std::string text;
        writeProjectText(record, text);
        if (!project->writeSave(file, text, why)) {
            postSysMessage("Cannot save the project (%s)", file.string().c_str());
            return false;
        }
    }
    {
        const ShowLock held(show);
        held.config().lastProject = file.string();
        toSave = held.config();
    }
    toSave.SaveToFile({});
    return true;
}

std::vector<ShowHost::DisplayRect> Engine::displays()
{
    std::vector<DisplayRect> out;
    for (const DisplayInfo& d : knownDisplays.get().displays)
        out.push_back({d.name, d.x, d.y, d.w, d.h});
    return out;
}

// The calibrations change only under the show lock, so none goes while
// the list is walked; their rectangles are read whole by the GL thread.
void Engine::retargetCalibrations(const ShowLock&, const std::string& path, int32_t x, int32_t y, int32_t w,
                                  int32_t h)
{
    for (ECal* cal : calList) {
        log("CAL(%s) type=(%s) getSrcPath(%s)", cal->uid.c_str(), cal->getShortName(), cal->path.c_str());
        if (cal->path != path || std::string(cal->getShortName()) != "kalx")
            continue;
        auto* kalx = static_cast<ch::KALX_ECal*>(cal);
        kalx->x = x;
        kalx->y = y;
        kalx->w = w;
        kalx->h = h;
        log("Changed CAL to (%d,%d) (%dx%d)", x, y, w, h);
        if (playingCalPath == path)
            postMsg(PlayCal, "", path, "", 0, 0);
    }
}

} // namespace orx
