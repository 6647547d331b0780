// Loading a project: reading its file, closing the open show's media and
// opening the new show's, in batches of cues.
#include "engine/Engine.h"

#include "orx/Config.h"
#include "orx/PathCompare.h"
#include "orx/util.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace orx {

bool Engine::waitProjectOpened(std::chrono::milliseconds limit) { return opens.wait(limit); }

// What a project load opens: which cues, read from the project under the
// show lock. What each cue opens is read from the cue as its turn comes,
// under the lock it is looked up under anyway: a copy of a large show's
// every path cost more than opening its cues.
struct CueLoad {
    bool opens = false; // whether the cue had media to load
    std::string uid;
    std::string targetPath;
};

struct PlaylistLoad {
    size_t index = 0; // in the project's playlists, when the load began
    std::string targetPath;
    std::vector<CueLoad> cues; // in the playlist's order then
    // The show opens more cues than a batch: each batch's cues are told of
    // in one line (their errors still each in their own), not in the lines
    // of each cue's open, which would flood the log.
    bool summarised = false;
};

struct ProjectOpenList {
    std::filesystem::path path;
    std::string projectTarget;
    std::vector<PlaylistLoad> lists;
};

namespace {

// The cue of `uid`, looked for first where it stood when the load began:
// a look-up in the project's index of a large show's cues, in their
// order, cost a cache miss each. A load gives every cue a uid of its own,
// so the cue found there is the one the index would give.
PlayListItem* cueOf(const Project& project, const PlaylistLoad& pl, size_t item, const std::string& uid)
{
    if (!uid.empty() && pl.index < project.playlists.size() && project.playlists[pl.index]) {
        const auto& items = project.playlists[pl.index]->items;
        if (item < items.size() && items[item] && items[item]->uid == uid)
            return items[item].get();
    }
    return project.findItemByUID(uid);
}

bool opensMedia(const PlayListItem& cue)
{
    return (cue.type == "media" || cue.type == "pause") && !cue.media_path.empty();
}

// Cues opened per turn of the show lock: a large show takes the lock a few
// times a batch rather than a few times a cue, and a network thread waits
// for at most one batch's look-ups. A show of more cues than one batch is
// logged a batch a line.
constexpr size_t kCuesAtOnce = 256;

ProjectOpenList openListOf(const Project& project, const std::filesystem::path& path)
{
    ProjectOpenList open;
    open.path = path;
    open.projectTarget = project.target_path;
    open.lists.reserve(project.playlists.size());
    size_t opening = 0;
    for (const auto& list : project.playlists) {
        PlaylistLoad& pl = open.lists.emplace_back();
        pl.index = open.lists.size() - 1;
        pl.targetPath = list->target_path;
        pl.cues.reserve(list->items.size());
        for (const auto& cue : list->items) {
            CueLoad& c = pl.cues.emplace_back();
            if (opensMedia(*cue)) {
                c.opens = true;
                c.uid = cue->uid;
            }
            c.targetPath = cue->target_path;
        }
        opening += pl.cues.size();
    }
    for (PlaylistLoad& pl : open.lists)
        pl.summarised = opening > kCuesAtOnce;
    return open;
}

// The largest uid of the project that the counter could have handed out.
// Larger ones (hand-made files) are left out: raising the counter to them
// would bring it near its end, and it never reaches them anyway.
uint64_t highestUid(const Project& project)
{
    constexpr uint64_t kLimit = uint64_t(1) << 62;
    const auto value = [](const std::string& text) -> uint64_t {
        if (text.empty() || text.size() > 19)
            return 0;
        uint64_t v = 0;
        for (const char c : text) {
            if (c < '0' || c > '9')
                return 0;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        return v < kLimit ? v : 0;
    };
    uint64_t highest = 0;
    for (const auto& list : project.playlists) {
        highest = std::max(highest, value(list->uid));
        for (const auto& cue : list->items)
            highest = std::max(highest, value(cue->uid));
    }
    return highest;
}

// What a cue of a show about to load opens.
struct CueSource {
    std::string uid;
    std::string mediaPath;
    std::string audioPath;
};

// The calibration files a show about to load names: its own target, its
// playlists' and its cues', each once.
std::vector<std::string> targetPaths(const Project& project)
{
    std::vector<std::string> paths;
    const auto add = [&](const std::string& path) {
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    };
    add(project.target_path);
    for (const auto& list : project.playlists) {
        add(list->target_path);
        for (const auto& cue : list->items)
            add(cue->target_path);
    }
    return paths;
}

std::vector<CueSource> cueSources(const Project& project, bool& many)
{
    std::vector<CueSource> sources;
    size_t cues = 0;
    for (const auto& list : project.playlists) {
        cues += list->items.size();
        for (const auto& cue : list->items) {
            if (opensMedia(*cue) && !cue->uid.empty())
                sources.push_back({cue->uid, cue->media_path, cue->audio_path});
        }
    }
    many = cues > kCuesAtOnce;
    return sources;
}

// The media of `sources`, probed and opened on the calling thread: the GL
// thread only takes them in. A show's cues often share their files: each
// file is probed once.
PreparedCues prepareCues(EMediaManager& manager, const std::vector<CueSource>& sources, bool quietly)
{
    std::optional<tb::log::QuietLines> quiet;
    if (quietly)
        quiet.emplace();
    manager.beginLoads();
    std::unordered_map<std::string, MediaFileInfo> probed;
    PreparedCues prepared;
    for (const CueSource& s : sources) {
        const auto [info, fresh] = probed.try_emplace(s.mediaPath);
        if (fresh)
            manager.getFileInfo(s.mediaPath, info->second);
        prepared[s.uid] = {s.mediaPath, s.audioPath, manager.prepare(s.uid, s.mediaPath, s.audioPath, info->second)};
    }
    manager.endLoads();
    return prepared;
}

} // namespace

// The steps of a project's load.
struct Engine::LoadSteps {
    Engine& e;
    // Without the show lock: `path` read into a new project that starts from what a load keeps of the
    // open one; null when it did not read whole.
    std::unique_ptr<Project> readProjectWhole(const std::filesystem::path& path);
    // Show lock held: reports a project file that could not be loaded (log line and system message,
    // returned); the stored project's file is kept aside.
    std::string projectLoadFailedLocked(const ShowLock& held, const std::filesystem::path& path);
    // GL thread, without the show lock: takes in the media of a loading playlist's cues that the
    // project still holds.
    void openPlaylistCues(const PlaylistLoad& pl, PreparedCues& prepared);
};

bool Engine::LoadProject(const std::filesystem::path& path)
{
    log("LoadProject(%s) - 2", path.string().c_str());
    // The start-up's stored project is read already and not read again by
    // the first load of it; a later one reads the file like any other.
    bool stored = false;
    {
        const ShowLock held(show);
        stored = playback.storedOpen && !playback.storedClaimed && pathsEqual(playback.storedOpen->path, path);
        playback.storedClaimed = playback.storedClaimed || stored;
    }
    std::unique_ptr<Project> loaded;
    if (!stored && !(loaded = LoadSteps{*this}.readProjectWhole(path)))
        return false;
    // The uid file is read and written here: the GL thread, which takes the
    // show in, finds the counter above the show's uids already.
    if (loaded)
        uids.reserveAbove(highestUid(*loaded));
    // The cues' and the targets' files are opened and read here; the GL
    // thread takes in what was made. A project the show holds already is
    // opened too: by the time the load is carried out the show may hold
    // another one.
    std::vector<CueSource> sources;
    std::vector<std::string> targets;
    bool many = false;
    if (loaded) {
        sources = cueSources(*loaded, many);
        targets = targetPaths(*loaded);
    } else {
        const ShowLock held(show);
        sources = cueSources(held.project(), many);
        targets = targetPaths(held.project());
    }
    for (const std::string& target : targets)
        calManager.readFile(target);
    const int number = opens.add(std::move(loaded));
    const int media = mediaPart.prepared.shows.add(prepareCues(mediaPart.manager, sources, many));
    if (!postMsg(msg_project_op, "", "load", path.string(), number, media)) {
        opens.take(number);
        mediaPart.prepared.shows.take(media);
        opens.done(1);
        if (stored) {
            const ShowLock held(show);
            playback.storedClaimed = false;
        }
        return false;
    }
    return true;
}

std::unique_ptr<Project> Engine::LoadSteps::readProjectWhole(const std::filesystem::path& path)
{
    auto loaded = std::make_unique<Project>(static_cast<ShowContext*>(&e));
    {
        const ShowLock held(e.show);
        loaded->keepFrom(held.project());
    }
    if (!loaded->LoadFromFile(path))
        return nullptr;
    return loaded;
}

std::string Engine::LoadSteps::projectLoadFailedLocked(const ShowLock& held, const std::filesystem::path& path)
{
    std::string message;
    std::error_code ec;
    const bool stored =
        pathsEqual(path, held.projectFilePath()) && std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (!stored) {
        e.error("The project file (%s) cannot be loaded", path.string().c_str());
        message = "The project file " + path.string() + " cannot be loaded";
    } else {
        // The next edit saves the project over this file: what the file
        // holds after the damage would be gone with it.
        const std::filesystem::path kept = keepAside(path);
        if (kept.empty()) {
            e.error("The project file (%s) cannot be loaded, nor moved aside", path.string().c_str());
            message = "The project file " + path.string() + " cannot be loaded, nor moved aside";
        } else {
            e.error("The project file (%s) cannot be loaded; it is kept as (%s), the show starts empty",
                  path.string().c_str(), kept.string().c_str());
            message = "The project file cannot be loaded; it is kept as " + kept.string();
        }
        // An empty show rather than the part of the file read before the
        // damage, which would pass for the whole show.
        held.project().Create();
        held.project().addPlayList("");
    }
    e.setSysMessageLocked(held, message.c_str());
    return message;
}

bool Engine::loadStoredProject()
{
    std::filesystem::path file;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        file = held.projectFilePath();
    }
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        return true;
    ScopeLog scope(this, "loadStoredProject(%s)", file.string().c_str());
    std::string failure;
    {
        const ShowLock held(show);
        if (held.project().LoadFromFile(file)) {
            std::error_code sizeError;
            const auto bytes = std::filesystem::file_size(file, sizeError);
            show.setProjectBytes(sizeError ? 0 : static_cast<size_t>(bytes));
            uids.reserveAbove(highestUid(held.project()));
            playback.storedOpen = std::make_shared<ProjectOpenList>(openListOf(held.project(), file));
        } else {
            failure = LoadSteps{*this}.projectLoadFailedLocked(held, file);
        }
    }
    if (!failure.empty()) {
        postSysMessage("%s", failure.c_str());
        return false;
    }
    // The load message is the ring's first: the GL thread opens the media
    // before it carries out anything remote control asks.
    return LoadProject(file);
}

bool Engine::loadProjectFile(const std::filesystem::path& path, std::unique_ptr<Project> loaded,
                             PreparedCues prepared)
{
    ScopeLog scope(this, "msg_project_op::load(%s)", path.string().c_str());
    std::shared_ptr<ProjectOpenList> open;
    // The start-up's stored project is in the show's own file already.
    bool adopted = false;
    {
        const ShowLock held(show);
        if (playback.storedOpen && pathsEqual(playback.storedOpen->path, path)) {
            // Start-up read this file before remote control served; what is
            // left is opening its media, once.
            open = std::move(playback.storedOpen);
        } else if (pathsEqual(held.project().path, path)) {
            return error("Project already loaded");
        }
    }
    if (!open) {
        // Read by the thread that posted the load (never here: the disk may
        // be slow), unless the file could not be.
        if (!loaded) {
            // The show goes on as it was.
            const std::string message = "The project file " + path.string() + " cannot be loaded";
            error("The project file (%s) cannot be loaded", path.string().c_str());
            setSysMessage("%s", message.c_str());
            postSysMessage("%s", message.c_str());
            return false;
        }
        const ShowLock held(show);
        closeProjectMedia(held);
        setSysMessageLocked(held, "Loading project...");
        held.project().adopt(*loaded);
        uids.reserveAbove(highestUid(held.project()));
        saver.forgetCopy();
        adopted = true;
        open = std::make_shared<ProjectOpenList>(openListOf(held.project(), path));
    }
    const std::string& projectTarget = open->projectTarget;
    const std::vector<PlaylistLoad>& lists = open->lists;

    log("Loading project properties...");
    {
        const ShowLock held(show);
        openCalibration(held, projectTarget);
    }
    log("Loading playlists...");
    // The cues of a show often share their files: what a handler learnt of
    // one for a cue serves the next.
    struct LoadBatch {
        EMediaManager& manager;
        explicit LoadBatch(EMediaManager& m) : manager(m) { manager.beginLoads(); }
        ~LoadBatch() { manager.endLoads(); }
    } batch(mediaPart.manager);
    for (const PlaylistLoad& pl : lists) {
        {
            const ShowLock held(show);
            openCalibration(held, pl.targetPath);
        }
        LoadSteps{*this}.openPlaylistCues(pl, prepared);
    }
    // What the load had to change of the file (fresh uids) stays in view.
    std::string notice;
    {
        const ShowLock held(show);
        notice = held.project().loadNotice;
    }
    setSysMessage("%s", notice.c_str());
    if (!notice.empty())
        postSysMessage("%s", notice.c_str());

    bool autoplayAsked = false;
    {
        const ShowLock held(show);
        Config& config = held.config();
        config.lastProject = path.string();
        autoplayAsked = !config.startupPlaylist.empty() && !config.startupCue.empty();
    }
    // Written by the saver: the frames neither write a file nor wait for
    // the save lock. The loaded show goes into the show's own file, in turn
    // with the edits' saves, so the next start opens the show that played
    // whether or not anyone edited it; it keeps the name of the file it was
    // loaded from until an edit, as it always did.
    if (adopted)
        saver.ask(true);
    saver.askConfig();
    if (autoplayAsked)
        startAutoPlay();
    postSysMessage("reload");
    return true;
}

namespace {

// The end of the batch of `cues` from `first`. Where each cue is logged
// (`oneByOne`), a cue with a target of its own ends it, so that its
// calibration opens before the next cue loads, as the log tells; a show
// logged a batch a line opens the batch's calibrations after it.
size_t batchEnd(const std::vector<CueLoad>& cues, size_t first, bool oneByOne)
{
    size_t last = first;
    while (last < cues.size() && last - first < kCuesAtOnce) {
        if (!cues[last++].targetPath.empty() && oneByOne)
            break;
    }
    return last;
}

// What a cue of a loading show opens, as the cue says when its turn comes.
struct CueMedia {
    const CueLoad* load = nullptr;
    std::string mediaPath;
    std::string audioPath;
    std::string mediaName;
    double length = 0;
    EMedia* opened = nullptr;
};

// Whether the media made for the cue `uid` before the load was posted is
// there and plays `mediaPath`. A cue's media file never changes, and a
// cue's audio file changed since plays from its next load, as for any
// open cue: only a cue made anew under an old uid would differ.
bool preparedFor(const PreparedCues& prepared, const std::string& uid, const std::string& mediaPath)
{
    const auto it = prepared.find(uid);
    return it != prepared.end() && it->second.mediaPath == mediaPath;
}

// The media made for the cue `c` before the load was posted (see
// preparedFor): the GL thread never opens a file.
EMedia* openCue(EMediaManager& manager, PreparedCues& prepared, const CueMedia& c)
{
    const auto it = prepared.find(c.load->uid);
    std::unique_ptr<EMedia> made = std::move(it->second.media);
    prepared.erase(it);
    return manager.adoptPrepared(std::move(made));
}

// One line for the cues `first` to `last` of a summarised load: how many
// of each kind opened, and how many did not.
void logBatch(const tb::log::Obj& engine, const PlaylistLoad& pl, size_t first, size_t last,
              const std::vector<CueMedia>& asked)
{
    // Kinds by their handlers' names.
    std::vector<std::pair<const char*, size_t>> kinds;
    size_t failed = 0;
    for (const CueMedia& c : asked) {
        if (!c.opened) {
            ++failed;
            continue;
        }
        const char* kind = c.opened->handler ? c.opened->handler->displayName() : "";
        const auto it =
            std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return !std::strcmp(k.first, kind); });
        if (it == kinds.end())
            kinds.emplace_back(kind, 1);
        else
            ++it->second;
    }
    std::sort(kinds.begin(), kinds.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
    std::string counts;
    for (const auto& [kind, count] : kinds)
        counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    if (failed)
        counts += (counts.empty() ? "" : ", ") + std::to_string(failed) + " not opened";
    engine.ok("Cues %zu-%zu of %zu of playlist %zu opened: %s", first + 1, last, pl.cues.size(), pl.index + 1,
              counts.empty() ? "no media" : counts.c_str());
}

} // namespace

void Engine::LoadSteps::openPlaylistCues(const PlaylistLoad& pl, PreparedCues& prepared)
{
    const std::vector<CueLoad>& cues = pl.cues;
    std::vector<CueMedia> asked;
    std::vector<EMedia*> opened;
    for (size_t first = 0; first < cues.size();) {
        const size_t last = batchEnd(cues, first, !pl.summarised);
        asked.clear();
        opened.clear();
        {
            const ShowLock held(e.show);
            for (size_t i = first; i < last; ++i) {
                const PlayListItem* cue = !cues[i].opens ? nullptr : cueOf(held.project(), pl, i, cues[i].uid);
                // Gone, or changed to open nothing, since the load began.
                if (!cue || !opensMedia(*cue) || !preparedFor(prepared, cue->uid, cue->media_path))
                    continue;
                asked.push_back({&cues[i], cue->media_path, cue->audio_path, cue->media_name,
                                 std::atof(cue->length.c_str()), nullptr});
            }
        }
        {
            std::optional<tb::log::QuietLines> quiet;
            if (pl.summarised)
                quiet.emplace();
            for (CueMedia& c : asked) {
                // Never under the show lock: a cue opened here probes its file.
                c.opened = openCue(e.mediaPart.manager, prepared, c);
                if (c.opened) {
                    if (!pl.summarised)
                        e.ok("Media opened (%s)", c.mediaPath.c_str());
                    else
                        c.opened->flags.fetch_or(EMedia::kQuietStart);
                    opened.push_back(c.opened);
                } else if (pl.summarised) {
                    e.error("Media not opened (%s) of cue (%s)", c.mediaPath.c_str(), c.load->uid.c_str());
                }
            }
        }
        if (pl.summarised)
            logBatch(e, pl, first, last, asked);
        if (!opened.empty()) {
            const ShowLock held(e.show);
            e.mediaPart.list.addAll(opened);
            const double master = e.show.masterAudioLevel();
            const CueMedia* lastOpened = nullptr;
            for (const CueMedia& c : asked) {
                if (!c.opened)
                    continue;
                const size_t index = static_cast<size_t>(c.load - cues.data());
                if (PlayListItem* cue = cueOf(held.project(), pl, index, c.load->uid))
                    e.applyCueSettings(held, *cue, *c.opened, master);
                lastOpened = &c;
            }
            // The batch's last cue stands for it: what the operator sees
            // moves on as the show opens, and ends at the last cue opened.
            e.setSysMessageLocked(held, ("Loading project... " + lastOpened->mediaName).c_str());
        }
        for (const CueMedia& c : asked) {
            // An empty or zero length leaves the media's own duration: a
            // still would otherwise end as it starts.
            if (c.opened && c.length > 0 && util_FitsFloat(c.length))
                c.opened->SetDuration(c.length);
        }
        {
            const std::string* previous = nullptr;
            for (size_t i = first; i < last; ++i) {
                const std::string& target = cues[i].targetPath;
                if (target.empty() || (previous && *previous == target))
                    continue;
                previous = &target;
                const ShowLock held(e.show);
                e.openCalibration(held, target);
            }
        }
        first = last;
    }
}

} // namespace orx
