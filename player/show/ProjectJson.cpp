// The project file and the JSON views remote control reports: writers and
// readers of the project, playlist and cue objects. Keys stand in sorted
// order because the JSON object type keeps them so.
#include "orx/AtomicFile.h"
#include "orx/Config.h"
#include "orx/PlainFile.h"
#include "plat/memory.h"
#include "show/Project.h"
#include "show/ProjectRead.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace orx {

using nlohmann::json;
using Dict = std::unordered_map<std::string, std::string>;

namespace {

// Far above any real show, low enough that a stray file cannot exhaust memory.
constexpr std::uintmax_t kMaxProjectFileSize = 256u << 20;

json dictJson(const Dict& dict)
{
    if (dict.empty())
        return nullptr;
    json out = json::object();
    for (const auto& [key, value] : dict)
        out[key] = value;
    return out;
}

json textList(const std::vector<std::string>& front, const std::vector<std::string>& back)
{
    if (front.empty() && back.empty())
        return nullptr;
    json out = json::array();
    for (const std::string& s : front)
        out.push_back(s);
    for (const std::string& s : back)
        out.push_back(s);
    return out;
}

std::vector<std::string> pathTexts(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths)
        out.push_back(p.string());
    return out;
}

// Optional keys: absent or of another type leaves the field as it was.
void readOptional(const json& j, const char* key, std::string& field)
{
    if (!j.is_object())
        return;
    const auto it = j.find(key);
    if (it != j.end() && it->is_string())
        field = it->get<std::string>();
}

} // namespace

void readGroup(const json& j, std::initializer_list<std::pair<const char*, std::string*>> members)
{
    if (!j.is_object())
        return;
    for (const auto& [key, field] : members) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return;
        *field = it->get<std::string>();
    }
}

void readDict(const json& owner, Dict& dict)
{
    if (!owner.is_object())
        return;
    const auto d = owner.find("dict");
    if (d == owner.end() || !d->is_object())
        return;
    for (auto it = d->begin(); it != d->end(); ++it) {
        if (it->is_object() || it->is_array())
            continue;
        dict[it.key()] = it->get<std::string>();
    }
}

namespace {

void readFolders(const json& list, std::vector<std::string>& folders)
{
    // Iterating a single value visits it once, so one text reads as a list of one.
    for (const json& e : list) {
        if (e.is_string())
            folders.push_back(e.get<std::string>());
    }
}

// The whole file, in a block of 2 MB pages where the system has them: a
// block of small pages as large as a large show's file took a fault every
// 4 KB, a good part of what reading the file takes.
bool readProjectFile(const std::filesystem::path& file, plat::LargeBuffer& text, size_t& length)
{
    return readPlainFile(
        file,
        [&text](size_t size) { return text.allocate(size) ? reinterpret_cast<char*>(text.data()) : nullptr; },
        length, kMaxProjectFileSize);
}

} // namespace

// --- writers ---

bool PlayListItem::toJSON(json& j) const
{
    if (!j.is_object())
        j = json::object();
    j["uid"] = uid;
    j["type"] = type;
    j["subtype"] = subtype;
    j["label"] = label;
    j["next_label"] = next_label;
    j["media_path"] = media_path;
    j["media_name"] = media_name;
    j["media_decoder"] = media_decoder;
    j["audio_path"] = audio_path;
    j["audio_name"] = !audio_name.empty() ? audio_name : (audio_embedded ? "$[embedded]" : "");
    j["audio_decoder"] = audio_decoder;
    j["audio_level"] = audio_level;
    j["audio_embedded"] = audio_embedded;
    j["width"] = width;
    j["height"] = height;
    j["fps"] = fps;
    j["length"] = length;
    j["target_name"] = target_name;
    j["target_path"] = target_path;
    j["trans"] = trans;
    j["options"] = options;
    j["loop"] = loop;
    j["opt"] = {{"buffer_size", buffer_size}, {"fade_type", fade_type}, {"fade_in", fade_in}, {"fade_out", fade_out}};
    j["dict"] = dictJson(dict);
    return true;
}

bool PlayList::toJSON(json& j) const
{
    if (!j.is_object())
        j = json::object();
    j["uid"] = uid;
    j["name"] = name;
    json list = nullptr;
    for (const auto& item : items) {
        json one;
        item->toJSON(one);
        list.push_back(std::move(one));
    }
    j["items"] = std::move(list);
    j["target_name"] = target_name;
    j["target_path"] = target_path;
    j["audio_level"] = audio_level;
    j["dict"] = dictJson(dict);
    return true;
}

bool Project::toJSON(json& j, bool saving) const
{
    if (!j.is_object())
        j = json::object();
    j["name"] = name;
    j["path"] = path.string();
    j["target_name"] = target_name;
    j["target_path"] = target_path;
    j["audio_level"] = audio_level;
    json& folders = j["folders"];
    folders = json::object();
    if (saving) {
        folders["media"] = textList({}, mediaFolders);
        folders["target"] = textList({}, targetFolders);
    } else {
        folders["media"] = textList(pathTexts(context->showConfig().mediaFolders), mediaFolders);
        folders["target"] = textList(pathTexts(context->showConfig().targetFolders), targetFolders);
    }
    if (playlists.empty()) {
        j.erase("playlist");
    } else {
        json& lists = j["playlist"];
        lists = json::array();
        for (const auto& list : playlists) {
            json one;
            list->toJSON(one);
            lists.push_back(std::move(one));
        }
    }
    j["dict"] = dictJson(dict);
    return true;
}

// --- readers ---

namespace {

// What a load draws from the uid counter: one per playlist and one per
// element that may become a cue (an upper bound: some are skipped).
uint64_t uidsToRead(const json& playlists)
{
    uint64_t count = 0;
    const auto countList = [&count](const json& list) {
        ++count;
        if (!list.is_object())
            return;
        const auto items = list.find("items");
        if (items != list.end() && (items->is_array() || items->is_object()))
            count += items->size();
        else if (items != list.end() && !items->is_null())
            ++count;
    };
    if (playlists.is_array() || playlists.is_object()) {
        for (const json& list : playlists)
            countList(list);
    } else if (!playlists.is_null()) {
        countList(playlists);
    }
    return count;
}

} // namespace

bool PlayList::fromJSON(json& j) { return fromJSON(j, nullptr); }

bool PlayList::fromJSON(json& j, ReadCues* cues)
{
    readOptional(j, "uid", uid);
    readOptional(j, "name", name);
    readGroup(j, {{"target_name", &target_name}, {"target_path", &target_path}});
    readOptional(j, "audio_level", audio_level);
    if (j.is_object() && j.contains("items")) {
        const size_t before = items.size();
        for (json& element : j["items"]) {
            if (ReadCue* read = readCueOf(element, cues)) {
                takeRead(*read);
                continue;
            }
            if (!element.is_object() || !element.contains("type")) {
                log("[ERROR] No type found in PlayListItem");
                continue;
            }
            const json& kind = element["type"];
            PlayListItem* item = nullptr;
            if (kind == "media" && element.contains("media_path"))
                item = appendRead("media", element["media_path"].get<std::string>());
            else if (kind == "pause" && element.contains("media_path"))
                item = appendRead("pause", element["media_path"].get<std::string>());
            else if (kind == "jump" && element.contains("next_label"))
                item = appendRead("jump", element["next_label"].get<std::string>());
            if (item) {
                item->fromJSON(element);
                keepPauseBlank(*item);
            }
        }
        log("Read %zu cues", items.size() - before);
    }
    readDict(j, dict);
    return true;
}

namespace {

// A file that parses but is no project the player wrote (an empty object, a
// playlist that is a text, something else's data) would load as an empty or
// half show that the next edit saves over the file: it is refused whole.
void checkShape(const json& j)
{
    if (!j.is_object())
        throw std::runtime_error("the file holds no project object");
    const auto lists = j.find("playlist");
    const auto folders = j.find("folders");
    if (lists == j.end() && folders == j.end())
        throw std::runtime_error("the file holds neither playlists nor folders");
    if (folders != j.end() && !folders->is_object())
        throw std::runtime_error("\"folders\" is no object");
    if (lists == j.end())
        return;
    if (!lists->is_array())
        throw std::runtime_error("\"playlist\" is no list");
    for (const json& list : *lists) {
        if (!list.is_object())
            throw std::runtime_error("a playlist is no object");
        const auto items = list.find("items");
        if (items != list.end() && !items->is_array() && !items->is_null())
            throw std::runtime_error("a playlist's \"items\" is no list");
    }
}

} // namespace

namespace {

// Whether two cues share a uid. The common case, none, is told from the
// uids' hashes alone, sorted: no set of a show's uids is built.
bool anyUidTwice(const std::vector<std::unique_ptr<PlayList>>& playlists)
{
    size_t count = 0;
    for (const auto& list : playlists)
        count += list->items.size();
    std::vector<size_t> hashes;
    hashes.reserve(count);
    const std::hash<std::string_view> hash;
    for (const auto& list : playlists)
        for (const auto& item : list->items)
            hashes.push_back(hash(item->uid));
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end())
        return false;
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (const auto& list : playlists)
        for (const auto& item : list->items)
            if (!seen.insert(item->uid).second)
                return true;
    return false;
}

} // namespace

void Project::renumberDuplicateUids()
{
    loadNotice.clear();
    if (!anyUidTwice(playlists))
        return;
    std::unordered_set<std::string> used;
    for (const auto& list : playlists) {
        used.insert(list->uid);
        for (const auto& item : list->items)
            used.insert(item->uid);
    }
    std::unordered_set<std::string> seen;
    for (const auto& list : playlists) {
        for (const auto& item : list->items) {
            if (seen.insert(item->uid).second)
                continue;
            std::string fresh;
            do
                fresh = std::to_string(context ? context->nextUID() : used.size() + 1);
            while (!used.insert(fresh).second);
            error("Cue uid (%s) is held twice; the later cue now has the uid (%s)", item->uid.c_str(),
                  fresh.c_str());
            if (loadNotice.empty())
                loadNotice = "Cues with the same uid were given new ones: " + item->uid + " is now " + fresh;
            else
                loadNotice += ", " + item->uid + " is now " + fresh;
            item->uid = std::move(fresh);
        }
    }
}

bool Project::fromJSON(json& j) { return fromJSON(j, nullptr); }

bool Project::fromJSON(json& j, ReadCues* cues)
{
    Destroy();
    checkShape(j);
    readGroup(j, {{"target_name", &target_name}, {"target_path", &target_path}});
    readOptional(j, "audio_level", audio_level);
    if (j.is_object()) {
        const auto folders = j.find("folders");
        if (folders != j.end() && folders->is_object()) {
            if (const auto media = folders->find("media"); media != folders->end())
                readFolders(*media, mediaFolders);
            if (const auto target = folders->find("target"); target != folders->end())
                readFolders(*target, targetFolders);
        }
        if (j.contains("playlist")) {
            if (context)
                context->reserveUidBatch(uidsToRead(j["playlist"]));
            for (json& element : j["playlist"])
                addPlayList("")->fromJSON(element, cues);
        }
    }
    readDict(j, dict);
    renumberDuplicateUids();
    return true;
}

// --- the file ---

bool Project::prepareSave(std::filesystem::path& file, std::string& text) const
{
    if (file.empty()) {
        if (path.empty())
            return error("Saving current but it is empty");
        file = path;
        log("Saving current as [%s]", file.string().c_str());
    }
    try {
        json j;
        toJSON(j, true);
        // Texts taken from file names need not be valid UTF-8: written with
        // their broken bytes replaced, they cannot keep the show from being
        // saved, and the file stays one that loads.
        text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
        return error("Cannot write to JSON");
    }
    return true;
}

bool Project::writeSave(const std::filesystem::path& file, const std::string& text, std::string* why) const
{
    const std::filesystem::path parent = file.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            error("Cannot create path");
    }
    std::string failed, cleared;
    const bool saved = writeFileAtomic(file, text, &failed, &cleared);
    if (!cleared.empty())
        log("%s", cleared.c_str());
    if (!saved) {
        if (why)
            *why = "Cannot write project file " + file.string() + " (" + failed + ")";
        return error("Cannot write project file (%s)", failed.c_str());
    }
    return true;
}

void Project::setFile(const std::filesystem::path& file)
{
    path = file;
    name = file.filename().string();
}

bool Project::SaveToFile(std::filesystem::path file)
{
    ScopeLog scope(this, "SaveToFile(%s)", file.string().c_str());
    std::string text;
    if (!prepareSave(file, text) || !writeSave(file, text))
        return false;
    setFile(file);
    return true;
}

bool Project::LoadFromFile(const std::filesystem::path& file)
{
    ScopeLog scope(this, "LoadFromFile(%s)", file.string().c_str());
    json parsed;
    ReadCues cues;
    {
        plat::LargeBuffer text;
        size_t length = 0;
        if (!readProjectFile(file, text, length))
            return error("Cannot load from JSON");
        const char* begin = reinterpret_cast<const char*>(text.data());
        if (!parseProjectText(begin, begin + length, parsed, cues))
            return error("Cannot load from JSON");
    }
    Destroy();
    try {
        fromJSON(parsed, &cues);
    } catch (const std::exception& e) {
        // The reader stops at the first value of a wrong type; what it read
        // before stays, but the file is not this project's.
        return error("Cannot load from JSON (%s)", e.what());
    }
    setFile(file);
    return true;
}

} // namespace orx
