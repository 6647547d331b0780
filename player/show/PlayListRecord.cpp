/*
 * Copies the show model into plain records and turns those records into JSON text without building
 * a JSON tree. The record functions read the live model and overwrite strings and vectors in
 * place, so a reused record needs little new memory; the write functions read only the record.
 * Text goes through a Writer that appends to the caller's string and tracks no nesting, so its
 * callers place braces and commas themselves and must write keys in sorted order to match the JSON
 * library.
 */
#include "show/PlayListRecord.h"

#include "show/PlayList.h"
#include "show/Project.h"

#include "orx/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace orx {

namespace {

// The map's iteration order is arbitrary, so the entries are copied first and sorted by key
// afterwards. Assigning over the strings that resize kept reuses their capacity.
void copyDict(const std::unordered_map<std::string, std::string>& from,
              std::vector<std::pair<std::string, std::string>>& to)
{
    to.resize(from.size());
    size_t i = 0;
    for (const auto& [key, value] : from) {
        to[i].first.assign(key);
        to[i].second.assign(value);
        ++i;
    }
    std::sort(to.begin(), to.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Sets every field of the record, so nothing remains of the cue that last used the slot. A field
// added to CueRecord has to be copied here too, and written in Writer::cue at its sorted place.
void copyCue(const PlayListItem& c, CueRecord& r)
{
    r.uid.assign(c.uid);
    r.type.assign(c.type);
    r.subtype.assign(c.subtype);
    r.label.assign(c.label);
    r.next_label.assign(c.next_label);
    r.media_path.assign(c.media_path);
    r.media_name.assign(c.media_name);
    r.media_decoder.assign(c.media_decoder);
    r.audio_path.assign(c.audio_path);
    r.audio_name.assign(c.audio_name);
    r.audio_decoder.assign(c.audio_decoder);
    r.audio_level.assign(c.audio_level);
    r.target_path.assign(c.target_path);
    r.target_name.assign(c.target_name);
    r.length.assign(c.length);
    r.trans.assign(c.trans);
    r.options.assign(c.options);
    r.buffer_size.assign(c.buffer_size);
    r.fade_type.assign(c.fade_type);
    r.fade_in.assign(c.fade_in);
    r.fade_out.assign(c.fade_out);
    r.width = c.width;
    r.height = c.height;
    r.fps = c.fps;
    r.loop = c.loop;
    r.audio_embedded = c.audio_embedded;
    copyDict(c.dict, r.dict);
}

// Holds only a reference to the output string, which must outlive it. Nothing is buffered, so
// callers may append to the same string between calls.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void raw(const char* text) { out_.append(text); }

    // Broken UTF-8 is replaced as the JSON writer's replacing mode does.
    void string(const std::string& text)
    {
        if (!isValidUtf8(text))
            return escaped(replaceInvalidUtf8(text));
        escaped(text);
    }

    void escaped(const std::string& text)
    {
        out_.push_back('"');
        // `plain` marks the start of the run not yet copied, so ordinary bytes go out in blocks.
        // For a"b, the quote at index 1 flushes a, writes \" and sets plain to 2; the append after
        // the loop adds b. Bytes from 0x80 up pass unchanged as UTF-8.
        size_t plain = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            out_.append(text, plain, i - plain);
            plain = i + 1;
            switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\f': out_.append("\\f"); break;
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out_.append(escape, sizeof escape);
            }
            }
        }
        out_.append(text, plain, std::string::npos);
        out_.push_back('"');
    }

    // The name is not escaped, so it must hold no quotes, backslashes or control characters.
    void key(const char* name)
    {
        out_.push_back('"');
        out_.append(name);
        out_.append("\":");
    }

    // A key, its value and the comma after it.
    template <class T> void field(const char* name, const T& value)
    {
        key(name);
        // bool is an integral type in C++, so it is tested before the integral branch, which would
        // print it as 1 or 0.
        if constexpr (std::is_same_v<T, bool>)
            boolean(value);
        else if constexpr (std::is_floating_point_v<T>)
            number(value);
        else if constexpr (std::is_integral_v<T>)
            integer(value);
        else
            string(value);
        // The comma is unconditional, so the last member of an object is written with key() and a
        // value call instead.
        out_.push_back(',');
    }

    void integer(int64_t value)
    {
        // An int64_t takes at most 20 characters with its sign, so the buffer suffices. to_chars
        // writes no terminator; the length comes from its end pointer.
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        out_.append(digits.data(), static_cast<size_t>(end - digits.data()));
    }

    // As the JSON writer prints a double: the shortest text that reads
    // back to it, with ".0" on whole numbers; "null" when not finite.
    void number(double value)
    {
        // JSON has no infinity or NaN, and the library's to_chars below requires a finite value.
        // Using that routine keeps the digits equal to the library's own: 25 becomes 25.0.
        if (!std::isfinite(value)) {
            out_.append("null");
            return;
        }
        std::array<char, 64> text{};
        const char* end = nlohmann::detail::to_chars(text.data(), text.data() + text.size(), value);
        out_.append(text.data(), static_cast<size_t>(end - text.data()));
    }

    void boolean(bool value) { out_.append(value ? "true" : "false"); }

    // A folder list: null when empty, as the JSON object writes it.
    void texts(const char* name, const std::vector<std::string>& list)
    {
        key(name);
        if (list.empty()) {
            out_.append("null");
            return;
        }
        out_.push_back('[');
        for (size_t i = 0; i < list.size(); ++i) {
            if (i)
                out_.push_back(',');
            string(list[i]);
        }
        out_.push_back(']');
    }

    // Writes no comma after itself, unlike field, so callers add it. Entries must arrive sorted,
    // as copyDict leaves them.
    void dict(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        key("dict");
        if (entries.empty()) {
            out_.append("null");
            return;
        }
        out_.push_back('{');
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i)
                out_.push_back(',');
            string(entries[i].first);
            out_.push_back(':');
            string(entries[i].second);
        }
        out_.push_back('}');
    }

    // Keys in the order the JSON object keeps them (sorted).
    void cue(const CueRecord& c)
    {
        out_.push_back('{');
        field("audio_decoder", c.audio_decoder);
        field("audio_embedded", c.audio_embedded);
        field("audio_level", c.audio_level);
        // An empty name with embedded audio is written as $[embedded]; the record keeps the empty
        // name.
        key("audio_name");
        if (!c.audio_name.empty())
            string(c.audio_name);
        else
            out_.append(c.audio_embedded ? "\"$[embedded]\"" : "\"\"");
        out_.push_back(',');
        field("audio_path", c.audio_path);
        dict(c.dict);
        out_.push_back(',');
        field("fps", c.fps);
        field("height", c.height);
        field("label", c.label);
        field("length", c.length);
        field("loop", c.loop);
        field("media_decoder", c.media_decoder);
        field("media_name", c.media_name);
        field("media_path", c.media_path);
        field("next_label", c.next_label);
        // "opt" sorts before "options" because it is a prefix of it. fade_type closes the nested
        // object, so it avoids field and its comma.
        key("opt");
        out_.push_back('{');
        field("buffer_size", c.buffer_size);
        field("fade_in", c.fade_in);
        field("fade_out", c.fade_out);
        key("fade_type");
        string(c.fade_type);
        out_.append("},");
        field("options", c.options);
        field("subtype", c.subtype);
        field("target_name", c.target_name);
        field("target_path", c.target_path);
        field("trans", c.trans);
        field("type", c.type);
        field("uid", c.uid);
        key("width");
        integer(c.width);
        out_.push_back('}');
    }

private:
    std::string& out_;
};

} // namespace

void recordPlayList(const PlayList& list, PlayListRecord& into)
{
    into.uid.assign(list.uid);
    into.name.assign(list.name);
    into.target_name.assign(list.target_name);
    into.target_path.assign(list.target_path);
    into.audio_level.assign(list.audio_level);
    copyDict(list.dict, into.dict);
    // The vector only grows: a record that held 100 cues and now takes 3 keeps 100 slots with
    // itemCount 3. Shrinking it would free the strings of the other 97.
    if (into.items.size() < list.items.size())
        into.items.resize(list.items.size());
    into.itemCount = list.items.size();
    for (size_t i = 0; i < list.items.size(); ++i)
        copyCue(*list.items[i], into.items[i]);
}

namespace {

// `out` must be the string that `w` writes to, since both append in turn. The loop stops at
// itemCount, not items.size(), because spare slots still hold old cues.
void writeList(Writer& w, const PlayListRecord& list, std::string& out)
{
    out.push_back('{');
    w.field("audio_level", list.audio_level);
    w.dict(list.dict);
    out.push_back(',');
    w.key("items");
    if (list.itemCount == 0) {
        out.append("null");
    } else {
        out.push_back('[');
        for (size_t i = 0; i < list.itemCount; ++i) {
            if (i)
                out.push_back(',');
            w.cue(list.items[i]);
        }
        out.push_back(']');
    }
    out.push_back(',');
    w.field("name", list.name);
    w.field("target_name", list.target_name);
    w.field("target_path", list.target_path);
    w.key("uid");
    w.string(list.uid);
    out.push_back('}');
}

} // namespace

void writePlayListText(const PlayListRecord& list, std::string& out)
{
    out.clear();
    Writer w(out);
    writeList(w, list, out);
}

void recordProject(const Project& project, ProjectRecord& into)
{
    into.name.assign(project.name);
    // native() is a std::string on this platform, so the path is copied without a temporary.
    into.path.assign(project.path.native());
    into.target_name.assign(project.target_name);
    into.target_path.assign(project.target_path);
    into.audio_level.assign(project.audio_level);
    into.mediaFolders.assign(project.mediaFolders.begin(), project.mediaFolders.end());
    into.targetFolders.assign(project.targetFolders.begin(), project.targetFolders.end());
    copyDict(project.dict, into.dict);
    if (into.playlists.size() < project.playlists.size())
        into.playlists.resize(project.playlists.size());
    into.playlistCount = project.playlists.size();
    for (size_t i = 0; i < project.playlists.size(); ++i)
        recordPlayList(*project.playlists[i], into.playlists[i]);
}

void writeProjectText(const ProjectRecord& project, std::string& out)
{
    out.clear();
    Writer w(out);
    out.push_back('{');
    w.field("audio_level", project.audio_level);
    w.dict(project.dict);
    out.append(",\"folders\":{");
    w.texts("media", project.mediaFolders);
    out.push_back(',');
    w.texts("target", project.targetFolders);
    out.append("},");
    w.field("name", project.name);
    w.field("path", project.path);
    // Without playlists the key is left out altogether, whereas empty folder lists, dicts and
    // items are written as null.
    if (project.playlistCount > 0) {
        w.key("playlist");
        out.push_back('[');
        for (size_t i = 0; i < project.playlistCount; ++i) {
            if (i)
                out.push_back(',');
            writeList(w, project.playlists[i], out);
        }
        out.append("],");
    }
    w.field("target_name", project.target_name);
    w.key("target_path");
    w.string(project.target_path);
    out.push_back('}');
}

} // namespace orx
