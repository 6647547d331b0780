/*
 * Builds a playlist's cues, reorders them, and follows jump cues to something playable. The list
 * owns its cues through unique pointers, so a returned cue pointer stays good while others are
 * added or moved and ends when its own cue is removed. Cues come in two ways: the add calls go
 * through makeMedia, makePause or addJump, which place the cue with insertItem and then fill it
 * in. Cues read from a project file are built apart by readCue and handed over in takeRead. Both
 * ways draw uids from the project's context, so the owner must be set before a cue is added.
 */
#include "show/PlayList.h"

#include "orx/Config.h"
#include "media/EMediaHandler.h"
#include "show/Project.h"
#include "show/ProjectRead.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace orx {

namespace {

constexpr const char* kBlankPause = "$[proc]/blank";

const char* boolText(bool b) { return b ? "true" : "false"; }

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// "%f" of any duration, however long its integer part.
std::string secondsText(double seconds)
{
    char small[64];
    // snprintf returns the length the whole text needs, even when it was cut to fit, so n decides
    // below whether a second pass is due.
    const int n = std::snprintf(small, sizeof small, "%f", seconds);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // One byte more than the text, for the terminating null, which the resize then drops. 1e70
    // prints as 71 digits plus ".000000": n is 78, the buffer 79, the result 78.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", seconds);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Leaves the length alone: a media cue takes it from the probed duration, a pause cue from the
// configuration.
void takeProbe(PlayListItem& item, const MediaFileInfo& info)
{
    item.width = info.width;
    item.height = info.height;
    item.fps = info.fps;
    item.media_decoder = info.decoder;
}

} // namespace

PlayList::PlayList(Project* owner) : project(owner) {}

PlayList::~PlayList() = default;

// Searches from the front, so the first of two equal uids wins. A miss sets the index to -1.
PlayListItem* PlayList::findItemByUID(const std::string& wanted, int* index) const
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->uid == wanted) {
            if (index)
                *index = static_cast<int>(i);
            return items[i].get();
        }
    }
    if (index)
        *index = -1;
    return nullptr;
}

std::string PlayList::getTargetPath() const { return target_path.empty() ? project->target_path : target_path; }

MediaFileInfo PlayList::probeMedia(const EMediaManager& media, const std::string& path)
{
    MediaFileInfo info;
    media.getFileInfo(std::filesystem::path(path), info);
    return info;
}

// An empty path probes the same blank that makePause gives such a cue, so the result fits what
// will play.
MediaFileInfo PlayList::probePause(const EMediaManager& media, const std::string& path)
{
    return probeMedia(media, path.empty() ? std::string(kBlankPause) : path);
}

PlayListItem* PlayList::addMedia(const std::string& path, bool probe, int pos)
{
    return makeMedia(path, probe, nullptr, pos);
}

PlayListItem* PlayList::addProbedMedia(const std::string& path, const MediaFileInfo& info, int pos)
{
    return makeMedia(path, true, &info, pos);
}

PlayListItem* PlayList::addPause(const std::string& path, bool probe, int pos)
{
    return makePause(path, probe, nullptr, pos);
}

PlayListItem* PlayList::addProbedPause(const std::string& path, const MediaFileInfo& info, int pos)
{
    return makePause(path, true, &info, pos);
}

// A position outside the list appends: with three cues, 1 inserts before the second, while -1 or 3
// adds at the end.
PlayListItem* PlayList::insertItem(int pos)
{
    auto item = std::make_unique<PlayListItem>(this);
    PlayListItem* made = item.get();
    if (pos < 0 || static_cast<size_t>(pos) >= items.size())
        items.push_back(std::move(item));
    else
        items.insert(items.begin() + pos, std::move(item));
    made->uid = std::to_string(project->context->nextUID());
    return made;
}

// `probed` counts only when `probe` is set, and then spares a second probe. Without `probe`,
// length, level, size and decoder stay as the new cue was constructed.
PlayListItem* PlayList::makeMedia(const std::string& path, bool probe, const MediaFileInfo* probed, int pos)
{
    ScopeLog scope(this, "addMedia(%s,%s,%d)", path.c_str(), boolText(probe), pos);
    PlayListItem* item = insertItem(pos);
    item->type = "media";
    item->media_path = path;
    item->media_name = lastComponent(path);
    if (probe) {
        const MediaFileInfo info = probed ? *probed : project->context->probeMedia(path);
        item->length = secondsText(info.duration);
        item->audio_level = "100";
        takeProbe(*item, info);
        item->loop = false;
    }
    return item;
}

PlayListItem* PlayList::makePause(const std::string& path, bool probe, const MediaFileInfo* probed, int pos)
{
    ScopeLog scope(this, "addPause(%s,%s,%d)", path.c_str(), boolText(probe), pos);
    PlayListItem* item = insertItem(pos);
    item->type = "pause";
    if (path.empty()) {
        item->media_path = kBlankPause;
    } else {
        item->media_path = path;
        item->media_name = lastComponent(path);
    }
    if (probe) {
        // Probes the cue's own path, not the argument, which may be empty.
        const MediaFileInfo info = probed ? *probed : project->context->probeMedia(item->media_path);
        const Config& config = project->context->showConfig();
        item->length = config.pauseLength;
        item->audio_level = config.pauseAudioLevel;
        item->loop = config.pauseLoop;
        takeProbe(*item, info);
    }
    return item;
}

PlayListItem* PlayList::appendRead(const std::string& type, const std::string& text)
{
    PlayListItem* item = insertItem(-1);
    fillRead(*item, type, text);
    return item;
}

// `named` false lets readCue put off working out the file name until it knows that the cue's own
// name was not read.
void PlayList::fillRead(PlayListItem& item, const std::string& type, const std::string& text, bool named)
{
    item.type = type;
    if (type == "jump") {
        item.next_label = text;
    } else if (type == "pause" && text.empty()) {
        item.media_path = kBlankPause;
    } else {
        item.media_path = text;
        if (named)
            fillReadName(item, type, text);
    }
}

void PlayList::keepPauseBlank(PlayListItem& item)
{
    // A hand-written file may give a pause cue no path: it plays black as
    // one added over HTTP does, rather than not at all.
    if (item.type == "pause" && item.media_path.empty())
        item.media_path = kBlankPause;
}

void PlayList::fillReadName(PlayListItem& item, const std::string& type, const std::string& text)
{
    if (type != "jump" && !(type == "pause" && text.empty()))
        item.media_name = lastComponent(text);
}

// Takes the cue out of `read`, which no longer holds it afterwards.
void PlayList::takeRead(ReadCue& read)
{
    if (read.kind == ReadCue::kNoType) {
        log("[ERROR] No type found in PlayListItem");
        return;
    }
    if (read.kind == ReadCue::kCue && read.item) {
        keepPauseBlank(*read.item);
        // Each appended cue draws a uid, which the file's own replaces.
        std::string drawn = std::to_string(project->context->nextUID());
        if (!read.uidRead)
            read.item->uid = std::move(drawn);
        // readCue builds the cue without a playlist, so it is tied to this one here.
        read.item->playlist = this;
        items.push_back(std::move(read.item));
    }
    // Thrown last, so a cue whose reading broke off stays in the list with the fields read until
    // then.
    if (read.fault)
        std::rethrow_exception(read.fault);
}

PlayListItem* PlayList::addJump(const std::string& next_label, bool flag, int pos)
{
    ScopeLog scope(this, "addJump(%s,%s,%d)", next_label.c_str(), boolText(flag), pos);
    PlayListItem* item = insertItem(pos);
    item->type = "jump";
    item->next_label = next_label;
    return item;
}

bool PlayList::removeItemByUID(const std::string& wanted)
{
    ScopeLog scope(this, "removeItemByUID(%s)", wanted.c_str());
    int i = -1;
    if (!findItemByUID(wanted, &i))
        return false;
    items.erase(items.begin() + i);
    return true;
}

// `newpos` is the cue's index after the move. One outside the list is refused, not clamped.
bool PlayList::moveItemByUID(const std::string& wanted, int newpos)
{
    ScopeLog scope(this, "moveItemByUID(%s,%d)", wanted.c_str(), newpos);
    int i = -1;
    if (!findItemByUID(wanted, &i))
        return false;
    if (i == newpos)
        return true;
    if (newpos < 0 || static_cast<size_t>(newpos) >= items.size())
        return false;
    const auto from = items.begin() + i;
    const auto to = items.begin() + newpos;
    // Rotating shifts only the cues between the two places. In A B C D, moving D to 1 gives A D B
    // C, and moving A to 2 gives B C A D.
    if (newpos < i)
        std::rotate(to, from, from + 1);
    else
        std::rotate(from, from + 1, to + 1);
    return true;
}

PlayListItem* PlayList::resolveJumps(PlayListItem* item) const
{
    if (!item)
        return nullptr;
    const std::string start = item->uid;
    for (size_t jumps = 0;; ++jumps) {
        if (item->type != "jump")
            return item;
        // After as many jumps as there are cues, the chain can only be going round. Two jumps
        // aimed at each other are followed twice, then reported.
        if (jumps >= items.size()) {
            error("Jump from %s reaches no media or pause cue", start.c_str());
            return nullptr;
        }
        const std::string next = item->getNextUID();
        // A jump without a target, or to a uid not in the list, ends in null with no error line.
        item = next.empty() ? nullptr : findItemByUID(next);
        if (!item)
            return nullptr;
    }
}

} // namespace orx
