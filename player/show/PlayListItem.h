// One cue of a playlist: a media file, a pause or a jump to another cue.
#pragma once
#include "media/EMediaPool.h"
#include "tb/log.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace orx {

class PlayList;

// Guarded, like the whole show model, by the engine's show lock.
// From the pool media objects come from: a large show reads a hundred
// thousand cues, each about a kilobyte, and fresh heap pages would cost a
// fault each.
class PlayListItem : public tb::log::Obj, public mediapool::Pooled {
public:
    explicit PlayListItem(PlayList* owner);
    virtual ~PlayListItem();
    PlayListItem(const PlayListItem&) = delete;
    PlayListItem& operator=(const PlayListItem&) = delete;

    const char* logObjName() const override { return "PlayListItem"; }

    // The cue's own target path, else its playlist's effective one.
    std::string getTargetPath() const;
    // The uid of the cue that follows this one, "" when none does. A jump
    // names its successor by number ("cue") or label ("label"); any other
    // cue is followed by the next one in its playlist, without wrapping.
    std::string getNextUID() const;

    // Writes every key of the cue object; always true.
    bool toJSON(nlohmann::json& json) const;
    // Overwrites the fields from a cue object. A required key that is
    // missing or of another type throws the JSON library's type error; the
    // fields read before it keep their new values. True at the end.
    bool fromJSON(nlohmann::json& json);

    PlayList* playlist;
    std::string uid;
    std::string type;       // "media", "pause" or "jump"
    std::string subtype;    // of a jump: "cue" or "label"
    std::string label;
    std::string next_label; // a jump's 1-based cue number or label
    std::string media_path;
    std::string media_name;
    std::string media_decoder;
    std::string audio_path;
    std::string audio_name;
    std::string audio_decoder;
    std::string audio_level; // percent; empty counts as 100
    int32_t width = 0;
    int32_t height = 0;
    double fps = 0;
    std::string target_path;
    std::string target_name;
    std::string length;      // seconds, as text
    std::string trans;
    std::string options;
    bool loop = false;
    bool audio_embedded = false;
    std::string buffer_size;
    std::string fade_type;
    std::string fade_in;
    std::string fade_out;
    std::unordered_map<std::string, std::string> dict;
};

} // namespace orx
