// Reading a cue object, from the parsed document or from the members a
// project file's parse kept apart. Both go through one reader, so that a
// cue reads the same either way: the same fields, the same type errors at
// the same member, the same fields left read before it.
#include "show/CueFields.h"
#include "show/PlayList.h"
#include "show/ProjectRead.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace orx {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, CueFields::kKeys> kCueKeyNames = {
    "uid", "type", "subtype", "label", "next_label", "media_path", "media_name", "media_decoder",
    "audio_path", "audio_name", "audio_decoder", "audio_level", "audio_embedded", "width", "height", "fps",
    "length", "target_name", "target_path", "trans", "options", "loop", "opt", "dict",
};
constexpr std::array<std::string_view, CueFields::kOptKeys> kOptKeyNames = {"buffer_size", "fade_type", "fade_in",
                                                                        "fade_out"};

template <size_t N>
int indexOf(const std::array<std::string_view, N>& names, std::string_view key)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == key)
            return static_cast<int>(i);
    return -1;
}

int32_t cueInt(const json& v)
{
    if (!v.is_number_float())
        return v.get<int32_t>();
    // Cut the fraction; a value beyond the range would be undefined to convert.
    const double d = std::trunc(v.get<double>());
    if (d <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (d >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(d);
}

double cueNumber(const json& v)
{
    // The library would take a boolean as 1 or 0; a frame rate must be a number.
    if (v.is_boolean())
        throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
    return v.get<double>();
}

// A cue object of the parsed document. A required member that is missing
// reads as null (and is added so), which the library refuses as a text.
class DomCue {
public:
    explicit DomCue(json& j) : j(j) {}

    bool has(CueFields::Key k) const { return j.contains(name(k)); }
    bool isText(CueFields::Key k, const char* text) { return j[name(k)] == text; }
    bool isString(CueFields::Key k) const
    {
        const auto it = j.find(name(k));
        return it != j.end() && it->is_string();
    }
    std::string copyText(CueFields::Key k) { return j[name(k)].get<std::string>(); }
    // Moved out of the document: nobody reads it afterwards.
    void takeText(CueFields::Key k, std::string& field)
    {
        json& value = j[name(k)];
        if (value.is_string())
            field = std::move(value.get_ref<std::string&>());
        else
            field = value.get<std::string>();
    }
    bool isBoolean(CueFields::Key k) { return j[name(k)].is_boolean(); }
    bool boolean(CueFields::Key k) { return j[name(k)].get<bool>(); }
    int32_t integer(CueFields::Key k) { return cueInt(j[name(k)]); }
    double number(CueFields::Key k) { return cueNumber(j[name(k)]); }
    void readOpt(PlayListItem& item)
    {
        readGroup(j["opt"], {{"buffer_size", &item.buffer_size},
                             {"fade_type", &item.fade_type},
                             {"fade_in", &item.fade_in},
                             {"fade_out", &item.fade_out}});
    }
    void readDict(std::unordered_map<std::string, std::string>& dict) { orx::readDict(j, dict); }

private:
    // The names are literals, so their views end in a null.
    static const char* name(CueFields::Key k) { return kCueKeyNames[k].data(); }
    json& j;
};

// A cue object as its parse kept it: each member the last value the object
// gave it, texts copied out so that the fields' buffers serve the next cue.
class FieldsCue {
public:
    explicit FieldsCue(CueFields& f) : f(f) {}

    bool has(CueFields::Key k) const { return f.members[k].present; }
    bool isText(CueFields::Key k, const char* text) const
    {
        return f.members[k].isText && f.members[k].text == text;
    }
    bool isString(CueFields::Key k) const { return f.members[k].isText; }
    std::string copyText(CueFields::Key k) const
    {
        const CueFields::Value& v = f.members[k];
        return v.isText ? v.text : v.other.get<std::string>();
    }
    void takeText(CueFields::Key k, std::string& field) const
    {
        const CueFields::Value& v = f.members[k];
        if (v.isText)
            field = v.text;
        else
            field = v.other.get<std::string>();
    }
    bool isBoolean(CueFields::Key k) const { return f.members[k].other.is_boolean() && !f.members[k].isText; }
    bool boolean(CueFields::Key k) const { return f.members[k].asJson().get<bool>(); }
    int32_t integer(CueFields::Key k) const { return cueInt(f.members[k].asJson()); }
    double number(CueFields::Key k) const { return cueNumber(f.members[k].asJson()); }
    void readOpt(PlayListItem& item) const
    {
        if (!f.optIsObject)
            return;
        std::string* fields[] = {&item.buffer_size, &item.fade_type, &item.fade_in, &item.fade_out};
        for (size_t i = 0; i < CueFields::kOptKeys; ++i) {
            if (!f.opt[i].isText)
                return;
            *fields[i] = f.opt[i].text;
        }
    }
    void readDict(std::unordered_map<std::string, std::string>& dict) const
    {
        if (!f.dictIsObject)
            return;
        const auto end = f.dict.begin() + static_cast<std::ptrdiff_t>(f.dictSize);
        const bool onlyTexts = std::all_of(f.dict.begin(), end, [](const CueFields::DictMember& m) {
            return m.value.isText || m.value.other.is_structured();
        });
        if (!onlyTexts)
            return readDictInKeyOrder(dict);
        // In file order a later member stands over an earlier one of its key.
        for (auto m = f.dict.begin(); m != end; ++m) {
            if (m->value.isText)
                dict.insert_or_assign(m->key, m->value.text);
            else
                dict.erase(m->key);
        }
    }

private:
    // A member that is no text stops the reading where the document's
    // object, sorted by key, would reach it.
    void readDictInKeyOrder(std::unordered_map<std::string, std::string>& dict) const
    {
        std::map<std::string_view, const CueFields::Value*> sorted;
        for (size_t i = 0; i < f.dictSize; ++i)
            sorted[f.dict[i].key] = &f.dict[i].value;
        for (const auto& [key, value] : sorted) {
            if (value->other.is_structured() && !value->isText)
                continue;
            dict[std::string(key)] = value->asJson().get<std::string>();
        }
    }

    CueFields& f;
};

// The cue's fields in the order the file's format reads them; a required
// member missing or of another type throws the library's type error there.
template <class Cue>
void readCueMembers(PlayListItem& item, Cue& j, bool& nameRead)
{
    using K = CueFields::Key;
    j.takeText(K::kUid, item.uid);
    j.takeText(K::kType, item.type);
    j.takeText(K::kSubtype, item.subtype);
    j.takeText(K::kLabel, item.label);
    j.takeText(K::kNextLabel, item.next_label);
    j.takeText(K::kMediaPath, item.media_path);
    j.takeText(K::kMediaName, item.media_name);
    nameRead = true;
    j.takeText(K::kMediaDecoder, item.media_decoder);
    j.takeText(K::kAudioPath, item.audio_path);
    j.takeText(K::kAudioName, item.audio_name);
    j.takeText(K::kAudioDecoder, item.audio_decoder);
    j.takeText(K::kAudioLevel, item.audio_level);
    if (j.isBoolean(K::kAudioEmbedded))
        item.audio_embedded = j.boolean(K::kAudioEmbedded);
    item.width = j.integer(K::kWidth);
    item.height = j.integer(K::kHeight);
    item.fps = j.number(K::kFps);
    j.takeText(K::kLength, item.length);
    j.takeText(K::kTargetName, item.target_name);
    j.takeText(K::kTargetPath, item.target_path);
    j.takeText(K::kTrans, item.trans);
    j.takeText(K::kOptions, item.options);
    item.loop = j.boolean(K::kLoop);
    if (j.has(K::kOpt))
        j.readOpt(item);
    j.readDict(item.dict);
}

} // namespace

int CueFields::keyOf(std::string_view key) { return indexOf(kCueKeyNames, key); }

int CueFields::optKeyOf(std::string_view key) { return indexOf(kOptKeyNames, key); }

bool CueFields::isKey(std::string_view key, int index) { return kCueKeyNames[static_cast<size_t>(index)] == key; }

bool PlayListItem::fromJSON(json& j)
{
    DomCue cue(j);
    bool nameRead = false;
    readCueMembers(*this, cue, nameRead);
    return true;
}

template <class Cue>
ReadCue PlayList::readCueFrom(Cue& element)
{
    using K = CueFields::Key;
    ReadCue read;
    if (!element.has(K::kType)) {
        read.kind = ReadCue::kNoType;
        return read;
    }
    try {
        const char* type = element.isText(K::kType, "media") && element.has(K::kMediaPath)   ? "media"
                           : element.isText(K::kType, "pause") && element.has(K::kMediaPath) ? "pause"
                           : element.isText(K::kType, "jump") && element.has(K::kNextLabel)  ? "jump"
                                                                                             : nullptr;
        if (!type)
            return read;
        const std::string text = element.copyText(std::strcmp(type, "jump") == 0 ? K::kNextLabel : K::kMediaPath);
        read.item = std::make_unique<PlayListItem>(nullptr);
        read.kind = ReadCue::kCue;
        // The name of the media file, which the cue's member replaces, is
        // only worked out when the reading stops before it.
        fillRead(*read.item, type, text, false);
        read.uidRead = element.isString(K::kUid);
        bool nameRead = false;
        try {
            readCueMembers(*read.item, element, nameRead);
        } catch (...) {
            if (!nameRead)
                fillReadName(*read.item, type, text);
            throw;
        }
    } catch (...) {
        read.fault = std::current_exception();
    }
    return read;
}

ReadCue PlayList::readCue(json& element)
{
    if (!element.is_object()) {
        ReadCue read;
        read.kind = ReadCue::kNoType;
        return read;
    }
    DomCue cue(element);
    return readCueFrom(cue);
}

ReadCue PlayList::readCue(CueFields& fields)
{
    FieldsCue cue(fields);
    return readCueFrom(cue);
}

} // namespace orx
