// A playlist: an ordered list of cues, owned, index 0 first.
#pragma once
#include "media/MediaFileInfo.h"
#include "show/PlayListItem.h"
#include "tb/log.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orx {

class CueFields;
class EMediaManager;
class Project;
struct ReadCue;

// Guarded, like the whole show model, by the engine's show lock: every operation
// below expects its caller to hold it, except the static probes, which must
// run without it because they open the media file.
class PlayList : public tb::log::Obj {
public:
    explicit PlayList(Project* owner);
    virtual ~PlayList();
    PlayList(const PlayList&) = delete;
    PlayList& operator=(const PlayList&) = delete;

    const char* logObjName() const override { return "PlayList"; }

    // The first cue with this uid; `index` gets its position or -1.
    PlayListItem* findItemByUID(const std::string& uid, int* index = nullptr) const;
    // The playlist's own target path, else the project's.
    std::string getTargetPath() const;

    // A position below 0 or not below the cue count appends; any other
    // inserts before the cue at that index. With `probe` the media handlers
    // are asked about the file on the calling thread, so these two are for
    // callers that do not hold the show lock; holders probe first without
    // it and hand the record to addProbedMedia / addProbedPause.
    PlayListItem* addMedia(const std::string& path, bool probe, int pos);
    // An empty path makes a pause on the procedural blank picture.
    PlayListItem* addPause(const std::string& path, bool probe, int pos);
    // `flag` only shows in the log line.
    PlayListItem* addJump(const std::string& next_label, bool flag, int pos);

    static MediaFileInfo probeMedia(const EMediaManager& media, const std::string& path);
    static MediaFileInfo probePause(const EMediaManager& media, const std::string& path);
    PlayListItem* addProbedMedia(const std::string& path, const MediaFileInfo& info, int pos);
    PlayListItem* addProbedPause(const std::string& path, const MediaFileInfo& info, int pos);

    bool removeItemByUID(const std::string& uid);
    // False, changing nothing, when no cue has the uid or newpos is not an
    // index of the list; the cues in between keep their order.
    bool moveItemByUID(const std::string& uid, int newpos);

    // `item` when it is not a jump, else the first cue that is not a jump
    // where its jumps lead, looked up in this playlist. None when a jump
    // leads nowhere, and none with an error line when the jumps go round
    // without ever reaching a playable cue: more jumps than there are cues
    // must have visited one twice.
    PlayListItem* resolveJumps(PlayListItem* item) const;

    // The playlist object; always true.
    bool toJSON(nlohmann::json& json) const;
    // Reads a playlist object, appending its cues after those already here.
    // Throws the JSON library's type error as PlayListItem::fromJSON does.
    bool fromJSON(nlohmann::json& json);
    // The same, but an element that a project file's reader read ahead is
    // taken from `cues` (see ProjectRead.h).
    bool fromJSON(nlohmann::json& json, std::vector<ReadCue>* cues);
    // One element of "items" read as fromJSON reads it, into a cue of no
    // playlist yet; fromJSON takes it over in its place.
    static ReadCue readCue(nlohmann::json& element);
    // The same for a cue object whose members the file's parse kept apart
    // (see CueFields.h); its texts stay in `fields`.
    static ReadCue readCue(CueFields& fields);

    Project* project;
    std::string target_path;
    std::string target_name;
    std::string audio_level; // percent; empty counts as 100
    std::vector<std::unique_ptr<PlayListItem>> items;
    std::string uid;
    std::string name;
    std::unordered_map<std::string, std::string> dict;

private:
    PlayListItem* insertItem(int pos);
    // `probed`, when given, stands for the probe that `probe` asks for.
    PlayListItem* makeMedia(const std::string& path, bool probe, const MediaFileInfo* probed, int pos);
    PlayListItem* makePause(const std::string& path, bool probe, const MediaFileInfo* probed, int pos);
    // A cue of a file being read, made as addMedia, addPause or addJump
    // (by `type`) make it without a probe, but without their log lines: a
    // long show would write two lines per cue at every load.
    PlayListItem* appendRead(const std::string& type, const std::string& text);
    static void fillRead(PlayListItem& item, const std::string& type, const std::string& text, bool named = true);
    // The media name fillRead gives, which the cue's own reading replaces
    // (unless it fails before reaching it).
    static void fillReadName(PlayListItem& item, const std::string& type, const std::string& text);
    // A pause cue read without a media path gets the blank one.
    static void keepPauseBlank(PlayListItem& item);
    // readCue of either form of a cue object.
    template <class Cue>
    static ReadCue readCueFrom(Cue& cue);
    // Appends a cue read ahead as appendRead and the cue's reader would
    // have left it, throwing what they would have thrown.
    void takeRead(ReadCue& read);
};

} // namespace orx
