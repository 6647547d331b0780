#include "show/ProjectRead.h"

#include "orx/json_nesting.h"
#include "orx/utf8.h"
#include "show/CueFields.h"
#include "show/PlayList.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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
        --depth;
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
        --depth;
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
        // Deeper than any file the player writes, and deep enough that
        // copying or writing the value would take the stack: damaged.
        if (++depth > kMaxJsonNesting)
            return false;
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
    size_t depth = 0;
};

// Reads the JSON a project file is made of into a SAX handler, many times
// faster than the library's reader, which takes the text a character at a
// time. It reads only what it is sure to read as the library does: a text
// with anything else (a \u escape, a byte-order mark, a number of many
// digits, bytes that are no JSON) makes it give up, and the library reads
// the whole text again.
template <class Sax>
class PlainJson {
public:
    PlainJson(const char* begin, const char* end, Sax& sax) : p(begin), end(end), sax(sax) {}

    // False when it gave up.
    bool read()
    {
        if (!value())
            return false;
        skipSpace();
        return p == end;
    }

private:
    static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    bool take(char c)
    {
        skipSpace();
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }

    // A value, containers walked with a stack of their own rather than
    // recursion: a file nests as deep as it likes.
    bool value()
    {
        std::vector<char> open;
        for (;;) {
            skipSpace();
            if (p == end)
                return false;
            bool closed = true;
            if (*p == '{' || *p == '[') {
                const bool object = *p++ == '{';
                if (!(object ? sax.start_object(kUnknownSize) : sax.start_array(kUnknownSize)))
                    return false;
                const char closer = object ? '}' : ']';
                if (take(closer)) {
                    close(object);
                } else {
                    open.push_back(closer);
                    closed = false;
                    if (object && !key())
                        return false;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a whole value: a comma leads to the next one, a bracket
            // closes its container.
            while (closed) {
                if (open.empty())
                    return true;
                skipSpace();
                if (p == end)
                    return false;
                if (*p == ',') {
                    ++p;
                    if (open.back() == '}' && !key())
                        return false;
                    closed = false;
                } else if (*p == open.back()) {
                    ++p;
                    close(open.back() == '}');
                    open.pop_back();
                } else {
                    return false;
                }
            }
        }
    }

    void close(bool object)
    {
        if (object)
            sax.end_object();
        else
            sax.end_array();
    }

    bool key()
    {
        skipSpace();
        if (p == end || *p != '"' || !string())
            return false;
        sax.key(text);
        return take(':');
    }

    bool scalar()
    {
        switch (*p) {
        case '"':
            if (!string())
                return false;
            sax.string(text);
            return true;
        case 't':
            return literal("true") && sax.boolean(true);
        case 'f':
            return literal("false") && sax.boolean(false);
        case 'n':
            return literal("null") && sax.null();
        default:
            return number();
        }
    }

    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    // Into `text`, from the opening quote on.
    bool string()
    {
        ++p;
        text.clear();
        for (;;) {
            const char* run = p;
            while (p < end && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x80 &&
                   *p != '"' && *p != '\\')
                ++p;
            text.append(run, p);
            if (p == end)
                return false;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c == '\\') {
                if (!escape())
                    return false;
            } else if (c >= 0x80) {
                if (!utf8())
                    return false;
            } else {
                return false; // a control character
            }
        }
    }

    bool escape()
    {
        if (end - p < 2)
            return false;
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        const std::size_t at = kFrom.find(p[1]);
        if (at == std::string_view::npos)
            return false;
        text.push_back(kTo[at]);
        p += 2;
        return true;
    }

    // One character of UTF-8 as the library takes it: no overlong forms,
    // no surrogates, nothing past U+10FFFF.
    bool utf8()
    {
        const char* start = p;
        Utf8Check check;
        do {
            if (p == end || !check.feed(static_cast<uint8_t>(*p++)))
                return false;
        } while (!check.complete());
        text.append(start, p);
        return true;
    }

    bool number()
    {
        const char* start = p;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        const char* digits = p;
        if (p == end || *p < '0' || *p > '9')
            return false;
        if (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9')
            return false; // a leading zero
        uint64_t whole = 0;
        while (p < end && *p >= '0' && *p <= '9')
            whole = whole * 10 + static_cast<uint64_t>(*p++ - '0');
        const bool integer = p == end || (*p != '.' && *p != 'e' && *p != 'E');
        if (integer) {
            // Up to 18 digits fit either kind of integer; longer ones the
            // library reads (or, too large, takes as floating point).
            if (p - digits > 18)
                return false;
            if (negative)
                return sax.number_integer(-static_cast<int64_t>(whole));
            return sax.number_unsigned(whole);
        }
        if (*p == '.') {
            ++p;
            if (p == end || *p < '0' || *p > '9')
                return false;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (p == end || *p < '0' || *p > '9')
                return false;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        }
        // Correctly rounded, as the C library's reading that the library
        // uses, and whatever the locale.
        double v = 0;
        const auto [ptr, ec] = std::from_chars(start, p, v);
        if (ec != std::errc() || ptr != p)
            return false;
        number_text.assign(start, p);
        return sax.number_float(v, number_text);
    }

    const char* p;
    const char* const end;
    Sax& sax;
    std::string text;
    std::string number_text;
};

} // namespace

bool parseProjectWithLibrary(const char* begin, const char* end, json& out, ReadCues& cues)
{
    out = json();
    cues.clear();
    ProjectSax sax(out, cues);
    return json::sax_parse(begin, end, &sax);
}

bool parseProjectText(const char* begin, const char* end, json& out, ReadCues& cues, bool* plain)
{
    // A byte-order mark, which the library skips, is left to it.
    const bool marked = end - begin >= 3 && std::string_view(begin, 3) == "\xEF\xBB\xBF";
    if (!marked) {
        ProjectSax sax(out, cues);
        if (PlainJson<ProjectSax>(begin, end, sax).read()) {
            if (plain)
                *plain = true;
            return true;
        }
    }
    if (plain)
        *plain = false;
    return parseProjectWithLibrary(begin, end, out, cues);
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
