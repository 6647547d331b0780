// The show the operator prepares and the player plays: one project of
// ordered playlists of cues, and its project file.
#pragma once
#include "show/PlayList.h"
#include "show/PlayListItem.h"
#include "show/ShowContext.h"
#include "tb/log.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orx {

// The engine's one project lives as long as the process; it is emptied and
// refilled, never replaced. The model has no lock of its own: callers hold
// the engine's show lock around every edit and read, and nothing here takes it.
// Pointers to playlists and cues must not be kept across an edit that can
// delete them (Destroy, a load, removing a cue).
class Project : public tb::log::Obj {
public:
    explicit Project(ShowContext* owner);
    virtual ~Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    const char* logObjName() const override { return "Project"; }

    // Destroy, and the two default target folders. Always true. The
    // configuration is the context's as it stands in memory: reading its
    // file again here (under the show lock) would wait on the disk, and
    // would undo an edit whose file is still being written.
    bool Create();
    // Empties folders, playlists, path and name; target, audio level and
    // dict stay.
    void Destroy();
    // A playlist of its own `uid`, or of one drawn when `uid` is empty.
    PlayList* addPlayList(const std::string& name, std::string uid = {});
    // The first cue of `uid` in list order, through an index of where each
    // uid's cue stood (so a show of 100,000 cues opens and plays in time
    // linear in its size). The index is only a hint: a place is checked
    // against the lists before it is believed, and edits that moved cues
    // make it be built anew at the next look-up.
    PlayListItem* findItemByUID(const std::string& uid) const;
    bool removeMediaFolder(const std::string& folder);
    bool addTargetFolder(const std::string& folder);
    bool removeTargetFolder(const std::string& folder);

    // The project object: with `saving` the file form, else the view remote
    // control reports, whose folder lists start with the configuration's.
    bool toJSON(nlohmann::json& json, bool saving) const;
    // Reads a project object after emptying the project. Throws the JSON
    // library's type error, or a runtime error for a file whose shape is
    // not a project's; what was read before it stays. Cues whose uid an
    // earlier cue holds get fresh uids, told in `loadNotice`.
    bool fromJSON(nlohmann::json& json);

    // For callers that do not hold the show lock. An empty path means the
    // current one. The file is replaced whole or not at all.
    bool SaveToFile(std::filesystem::path file);
    // Parses the file before the open project is touched, so a file that
    // is missing or not JSON leaves it as it was. A type error while reading
    // fails the load with the library's text; what was read before it stays
    // and path and name are not set.
    bool LoadFromFile(const std::filesystem::path& file);

    // A load that touches the open project only once the whole file read:
    // the file is loaded into a new project of the same context, which
    // keepFrom first gives what a load keeps (target, audio level, dict:
    // a file need not hold them), and the open project then adopts it,
    // taking over everything it holds and leaving it empty.
    void keepFrom(const Project& open);
    void adopt(Project& loaded);

    // SaveToFile in three steps, so that the show lock is held while the
    // text is made and while the result is recorded, but not while writing:
    // prepareSave (lock held) resolves an empty `file` and makes the text,
    // writeSave (no lock: it touches no field) writes it, and setFile (lock
    // held) records the file as the project's.
    bool prepareSave(std::filesystem::path& file, std::string& text) const;
    // False on failure, with `why` (when given) naming the file and the reason.
    bool writeSave(const std::filesystem::path& file, const std::string& text, std::string* why = nullptr) const;
    void setFile(const std::filesystem::path& file);

    std::string target_path;
    std::string target_name;
    std::string name;            // file name of the file last loaded or saved
    std::filesystem::path path;  // that file
    std::string audio_level;     // percent; empty counts as 100
    ShowContext* context;
    std::vector<std::string> mediaFolders;
    std::vector<std::string> targetFolders;
    std::vector<std::unique_ptr<PlayList>> playlists;
    std::unordered_map<std::string, std::string> dict;
    // What the last read changed of the file's show for it to be played
    // (cues given fresh uids); empty when nothing.
    std::string loadNotice;

private:
    // fromJSON, taking the cues a project file's reader read ahead.
    bool fromJSON(nlohmann::json& json, std::vector<ReadCue>* cues);
    void renumberDuplicateUids();
    struct CuePlace {
        size_t list;
        size_t item;
    };
    // The cue at `place` when it is still there and still has `uid`.
    PlayListItem* cueAt(const CuePlace& place, const std::string& uid) const;
    PlayListItem* searchCue(const std::string& uid, CuePlace* place = nullptr) const;
    void indexCues() const;

    // Guarded by the show lock, as the rest of the model: look-ups under it
    // fill it in.
    mutable std::unordered_map<std::string, CuePlace> cuePlaces;
    mutable bool cuePlacesStale = true;
};

} // namespace orx
