// Reading a project file without building its cues as JSON objects: a show
// of 100,000 cues would otherwise build millions of small objects only to
// throw them away, and the load would cost many times the parse of the
// text. Each cue is read from the parse's events as they come (see
// CueFields.h).
#pragma once
#include "show/PlayListItem.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orx {

// One element of a playlist's "items", read as the playlist's reader reads
// it but before the playlist exists; the reader takes it over in file order.
struct ReadCue {
    enum Kind : uint8_t {
        kNoType, // no object, or no "type": only logged
        kNone,   // no cue of a kind with what it needs (or `fault` on the way)
        kCue,    // `item` holds the cue, read up to `fault` when there is one
    };
    Kind kind = kNone;
    // The element held a uid text, which the cue keeps over the fresh uid
    // the playlist draws for every cue it appends.
    bool uidRead = false;
    std::unique_ptr<PlayListItem> item;
    // What the reading threw; thrown again where the reader would have met it.
    std::exception_ptr fault;
};

using ReadCues = std::vector<ReadCue>;

// Parses the bytes from `begin` to `end` into `out` as the JSON library
// would, except that each cue object of the project's playlists is read
// into `cues` as soon as it ends and stands in the document only as a
// binary value whose subtype is its index there (no text parses to a
// binary value). False, leaving `out` undefined, when the bytes are not
// JSON. Read by a reader of our own where the text is plain JSON and by
// the library otherwise; `plain`, when given, tells which.
bool parseProjectText(const char* begin, const char* end, nlohmann::json& out, ReadCues& cues,
                      bool* plain = nullptr);
// The same, read by the library alone.
bool parseProjectWithLibrary(const char* begin, const char* end, nlohmann::json& out, ReadCues& cues);

// The marker's cue, or null when `element` is none.
ReadCue* readCueOf(const nlohmann::json& element, ReadCues* cues);

// Members read in order; the first one missing or of another type ends the
// group quietly, keeping what was read before it.
void readGroup(const nlohmann::json& j, std::initializer_list<std::pair<const char*, std::string*>> members);
// The "dict" member of `owner`: nested objects and lists are left alone;
// any other member must be a text (else the library's type error).
void readDict(const nlohmann::json& owner, std::unordered_map<std::string, std::string>& dict);

} // namespace orx
