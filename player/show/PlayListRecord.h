// A playlist's fields as plain values: taken under the show lock, written
// as JSON text after it is let go, so that a reply to a remote control
// holds the lock only for a copy and the copy's memory is reused from one
// reply to the next.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orx {

class PlayList;
class Project;

struct CueRecord {
    std::string uid, type, subtype, label, next_label;
    std::string media_path, media_name, media_decoder;
    std::string audio_path, audio_name, audio_decoder, audio_level;
    std::string target_path, target_name, length, trans, options;
    std::string buffer_size, fade_type, fade_in, fade_out;
    int32_t width = 0;
    int32_t height = 0;
    double fps = 0;
    bool loop = false;
    bool audio_embedded = false;
    // Sorted by key, as the JSON object writes them.
    std::vector<std::pair<std::string, std::string>> dict;

    bool operator==(const CueRecord&) const = default;
};

struct PlayListRecord {
    std::string uid, name, target_name, target_path, audio_level;
    std::vector<std::pair<std::string, std::string>> dict;
    std::vector<CueRecord> items;
    size_t itemCount = 0; // items past it are spare, kept for their memory
};

// Show lock held: copies `list` into `into`, reusing its memory.
void recordPlayList(const PlayList& list, PlayListRecord& into);

// The text PlayList::toJSON gives dumped compactly, with broken UTF-8
// replaced (the JSON writer's replacing mode), byte for byte, into `out`
// (replaced).
void writePlayListText(const PlayListRecord& list, std::string& out);

// What the project file holds, as plain values: a save copies it under the
// show lock and writes the text with the lock let go, so that a large show
// is held for the copy only, not for making and writing its file.
struct ProjectRecord {
    std::string name, path, target_name, target_path, audio_level;
    std::vector<std::string> mediaFolders, targetFolders;
    std::vector<std::pair<std::string, std::string>> dict;
    std::vector<PlayListRecord> playlists;
    size_t playlistCount = 0; // playlists past it are spare, kept for their memory
};

// Show lock held: copies what the project file holds into `into`, reusing its memory.
void recordProject(const Project& project, ProjectRecord& into);

// The project file's text, byte for byte as Project::prepareSave makes it, into `out` (replaced).
void writeProjectText(const ProjectRecord& project, std::string& out);

} // namespace orx
