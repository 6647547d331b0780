#include "show/ProjectRead.h"

#include "show/CueFields.h"
#include "show/PlayList.h"

#include <string_view>
#include <utility>

namespace orx {

using nlohmann::json;

namespace {

// Where a container stands in a project document: only the cue objects of
// the root's "playlist" → a playlist → its "items" are read ahead.
enum class Role : uint8_t { kOther, kRoot, kLists, kList, kItems, kCue };

// The events of one cue object, from its opening to its end, kept in
// `fields` as the parsed object would hold them, without building it.
class CueParse {
public:
    CueFields fields;

    void start()
    {
        fields.clear();
        previousKey = CueFields::kKeys;
        level = Level::kCue;
        skip = 0;
        current = nullptr;
        currentKey = -1;
    }

    void key(const std::string& k)
    {
        if (skip)
            return;
        if (level == Level::kCue) {
            currentKey = keyOf(k);
            current = currentKey >= 0 ? &fields.members[currentKey] : nullptr;
        } else if (level == Level::kOpt) {
            const int i = CueFields::optKeyOf(k);
            current = i >= 0 ? &fields.opt[i] : nullptr;
        } else {
            current = &fields.addDictMember(k);
        }
    }

    void text(const std::string& v)
    {
        if (skip || !current)
            return;
        current->setText(v);
        replacedGroup();
    }

    template <class Scalar>
    void scalar(Scalar&& v)
    {
        if (skip || !current)
            return;
        current->set(std::forward<Scalar>(v));
        replacedGroup();
    }

    void open(bool object)
    {
        if (skip) {
            ++skip;
            return;
        }
        if (level == Level::kCue && object && (currentKey == CueFields::kOpt || currentKey == CueFields::kDict)) {
            current->set(nullptr);
            if (currentKey == CueFields::kOpt) {
                fields.clearOpt();
                fields.optIsObject = true;
                level = Level::kOpt;
            } else {
                fields.clearDict();
                fields.dictIsObject = true;
                level = Level::kDict;
            }
            return;
        }
        // Nothing reads inside any other object or list: it stands empty.
        if (current) {
            current->set(nlohmann::json(object ? json::value_t::object : json::value_t::array));
            replacedGroup();
        }
        skip = 1;
    }

    // True when this closed the cue's own object.
    bool close()
    {
        if (skip) {
            --skip;
            return false;
        }
        if (level != Level::kCue) {
            level = Level::kCue;
            current = nullptr;
            return false;
        }
        return true;
    }

private:
    enum class Level : uint8_t { kCue, kOpt, kDict };

    // The cues of a file mostly give their members in one order: the key
    // that followed the last one in the cue before is tried first.
    int keyOf(const std::string& k)
    {
        const int guess = following[previousKey];
        const int key = guess < CueFields::kKeys && CueFields::isKey(k, guess) ? guess : CueFields::keyOf(k);
        if (key >= 0) {
            following[previousKey] = static_cast<uint8_t>(key);
            previousKey = key;
        }
        return key;
    }

    // "opt" or "dict" given again as anything but an object.
    void replacedGroup()
    {
        if (level != Level::kCue)
            return;
        if (currentKey == CueFields::kOpt)
            fields.optIsObject = false;
        else if (currentKey == CueFields::kDict)
            fields.dictIsObject = false;
    }

    Level level = Level::kCue;
    unsigned skip = 0; // the depth of the object or list passed over
    CueFields::Value* current = nullptr;
    int currentKey = -1;
    int previousKey = CueFields::kKeys; // none yet in this cue
    uint8_t following[CueFields::kKeys + 1] = {};
};

// The JSON library's DOM builder, but for the cue objects, which are read
// as they are parsed, without an object of their own, and stand in the
// document as markers.
class ProjectSax {
public:
    ProjectSax(json& root, ReadCues& cues) : root(root), cues(cues) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const std::string&) { return value(v); }
    bool binary(json::binary_t& v) { return value(std::move(v)); }
    bool string(std::string& v)
    {
        if (inCue)
            cue.text(v);
        else
            place(std::move(v));
        return true;
    }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }

    bool key(std::string& k)
    {
        if (inCue) {
            cue.key(k);
            return true;
        }
        Open& top = stack.back();
        keyRole = top.role == Role::kRoot && k == "playlist" ? Role::kLists
                  : top.role == Role::kList && k == "items"  ? Role::kItems
                                                              : Role::kOther;
        element = &(*top.value)[k];
        return true;
    }

    bool end_object()
    {
        if (inCue) {
            if (cue.close())
                endCue();
            return true;
        }
        stack.pop_back();
        return true;
    }

    bool end_array()
    {
        if (inCue) {
            cue.close();
            return true;
        }
        stack.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        json* value;
        Role role;
    };

    template <class Scalar>
    bool value(Scalar&& v)
    {
        if (inCue)
            cue.scalar(std::forward<Scalar>(v));
        else
            place(std::forward<Scalar>(v));
        return true;
    }

    // The role a container placed next takes.
    Role nextRole() const
    {
        if (stack.empty())
            return Role::kRoot;
        if (!stack.back().value->is_array())
            return keyRole;
        const Role parent = stack.back().role;
        return parent == Role::kLists ? Role::kList : parent == Role::kItems ? Role::kCue : Role::kOther;
    }

    // The value's place: the root, the end of the open array, or the key
    // just read.
    template <class Value>
    json* place(Value&& v)
    {
        if (stack.empty()) {
            root = json(std::forward<Value>(v));
            return &root;
        }
        if (stack.back().value->is_array())
            return &stack.back().value->emplace_back(std::forward<Value>(v));
        *element = json(std::forward<Value>(v));
        return element;
    }

    bool open(json::value_t type)
    {
        const bool object = type == json::value_t::object;
        if (inCue) {
            cue.open(object);
            return true;
        }
        Role role = nextRole();
        if (role == Role::kCue && object) {
            startCue();
            return true;
        }
        json* at = place(type);
        // A role holds only for the container kind it names.
        const bool wantsArray = role == Role::kLists || role == Role::kItems;
        const bool wantsObject = role == Role::kList || role == Role::kCue;
        if ((wantsArray && object) || (wantsObject && !object))
            role = Role::kOther;
        stack.push_back({at, role});
        return true;
    }

    void startCue()
    {
        // No cue starts within a cue, so the cue's index is known now.
        const auto index = static_cast<json::binary_t::subtype_type>(cues.size());
        place(json::binary(json::binary_t::container_type{}, index));
        cue.start();
        inCue = true;
    }

    void endCue()
    {
        cues.push_back(PlayList::readCue(cue.fields));
        inCue = false;
    }

    json& root;
    ReadCues& cues;
    std::vector<Open> stack;
    json* element = nullptr;
    Role keyRole = Role::kOther;
    bool inCue = false;
    CueParse cue;
};

} // namespace

bool parseProjectStream(std::istream& in, json& out, ReadCues& cues)
{
    ProjectSax sax(out, cues);
    return json::sax_parse(in, &sax);
}

ReadCue* readCueOf(const json& element, ReadCues* cues)
{
    if (!cues || !element.is_binary())
        return nullptr;
    const json::binary_t& marker = element.get_binary();
    if (!marker.has_subtype() || marker.subtype() >= cues->size())
        return nullptr;
    return &(*cues)[static_cast<size_t>(marker.subtype())];
}

} // namespace orx
