#include "show/ProjectRead.h"

#include "show/PlayList.h"

#include <string_view>
#include <utility>

namespace orx {

using nlohmann::json;

namespace {

// Where a container stands in a project document: only the cue objects of
// the root's "playlist" → a playlist → its "items" are read ahead.
enum class Role : uint8_t { kOther, kRoot, kLists, kList, kItems, kCue };

// The JSON library's DOM builder, but for the cue objects, which are read
// as they end and replaced by markers, so that each cue's objects are freed
// before the next is parsed and the next reuses their memory.
class ProjectSax {
public:
    ProjectSax(json& root, ReadCues& cues) : root(root), cues(cues) {}

    bool null() { return place(nullptr).second; }
    bool boolean(bool v) { return place(v).second; }
    bool number_integer(json::number_integer_t v) { return place(v).second; }
    bool number_unsigned(json::number_unsigned_t v) { return place(v).second; }
    bool number_float(json::number_float_t v, const std::string&) { return place(v).second; }
    bool string(std::string& v) { return place(std::move(v)).second; }
    bool binary(json::binary_t& v) { return place(std::move(v)).second; }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }

    bool key(std::string& k)
    {
        Open& top = stack.back();
        keyRole = top.role == Role::kRoot && k == "playlist" ? Role::kLists
                  : top.role == Role::kList && k == "items"  ? Role::kItems
                                                              : Role::kOther;
        element = &(*top.value)[k];
        return true;
    }

    bool end_object()
    {
        const Open top = stack.back();
        stack.pop_back();
        if (top.role == Role::kCue)
            readAhead(*top.value);
        return true;
    }

    bool end_array()
    {
        stack.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        json* value;
        Role role;
    };

    // The value's place: the root, the end of the open array, or the key
    // just read; with the role a container there takes.
    template <class Value>
    std::pair<json*, bool> place(Value&& v, Role* role = nullptr)
    {
        Role r = Role::kOther;
        json* at;
        if (stack.empty()) {
            root = json(std::forward<Value>(v));
            at = &root;
            r = Role::kRoot;
        } else if (stack.back().value->is_array()) {
            const Role parent = stack.back().role;
            at = &stack.back().value->emplace_back(std::forward<Value>(v));
            r = parent == Role::kLists ? Role::kList : parent == Role::kItems ? Role::kCue : Role::kOther;
        } else {
            *element = json(std::forward<Value>(v));
            at = element;
            r = keyRole;
        }
        if (role)
            *role = r;
        return {at, true};
    }

    bool open(json::value_t type)
    {
        Role role = Role::kOther;
        json* at = place(type, &role).first;
        // A role holds only for the container kind it names.
        const bool object = type == json::value_t::object;
        const bool wantsArray = role == Role::kLists || role == Role::kItems;
        const bool wantsObject = role == Role::kList || role == Role::kCue;
        if ((wantsArray && object) || (wantsObject && !object))
            role = Role::kOther;
        stack.push_back({at, role});
        return true;
    }

    void readAhead(json& element)
    {
        const auto index = static_cast<json::binary_t::subtype_type>(cues.size());
        cues.push_back(PlayList::readCue(element));
        element = json::binary(json::binary_t::container_type{}, index);
    }

    json& root;
    ReadCues& cues;
    std::vector<Open> stack;
    json* element = nullptr;
    Role keyRole = Role::kOther;
};

} // namespace

bool parseProjectText(const char* text, size_t size, json& out, ReadCues& cues)
{
    ProjectSax sax(out, cues);
    return json::sax_parse(text, text + size, &sax);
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
