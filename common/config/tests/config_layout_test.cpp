// The expected files were first written by the writer they check, so they
// are held here against the file's documented layout, worked out without
// the writer: CR LF line ends, no declaration, four spaces per level, the
// groups and their children in the documented order, attributes in their
// order, text elements always written out, escaped texts.
#include "ConfigFixture.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <vector>

namespace orx::test {
namespace {

// Each element's children, as a pattern over their names each followed by
// a space, and its attributes in order. Elements not listed have neither.
struct Shape {
    // Matched against the whole of Element::children, so the trailing space after each name
    // matters: it keeps "project " from matching the start of "project_files ".
    const char* children;
    const char* attributes;
};
const std::map<std::string, Shape>& documented()
{
    static const std::map<std::string, Shape> shapes = {
        {"orx", {"folders extensions startup audio video misc http_server tcp_control osc_in osc_out last options ", ""}},
        {"orx/folders", {"(media )*(target )*(project )*(write )*(project_files )*temp ", ""}},
        {"orx/extensions", {"media image audio target ", ""}},
        {"orx/startup", {"project playlist cue fullscreen autostart autostart-delay ", ""}},
        {"orx/audio", {"level adapter ", ""}},
        {"orx/video", {"clock buffer_size fade_type fade_in fade_out ", ""}},
        {"orx/misc", {"launch_ui ", ""}},
        {"orx/http_server", {"(addr )*", ""}},
        {"orx/http_server/addr", {"", "ip orvanta_port service_port"}},
        {"orx/tcp_control", {"(addr )*", ""}},
        {"orx/tcp_control/addr", {"", "ip port"}},
        {"orx/osc_in", {"(addr )*", "prefix"}},
        {"orx/osc_in/addr", {"", "ip port"}},
        {"orx/osc_out", {"(addr )*", "prefix"}},
        {"orx/osc_out/addr", {"", "ip port"}},
        {"orx/last", {"project ", ""}},
        {"orx/options", {"back_color global_offset ", ""}},
        {"orx/options/back_color", {"", "r g b"}},
        {"orx/options/global_offset", {"", "x y"}},
    };
    return shapes;
}

// Groups whose children hold text, each written as start tag, text, end tag.
bool holdsText(const std::string& parent)
{
    // These are full paths of the parent, so an addr under orx/http_server is not expected to hold
    // text, while temp under orx/folders is.
    static const char* const groups[] = {"orx/folders", "orx/extensions", "orx/startup", "orx/audio",
                                         "orx/video",   "orx/misc",       "orx/last"};
    return std::find(std::begin(groups), std::end(groups), parent) != std::end(groups);
}

// True when the text holds no raw markup character. Quotes count only inside attribute values; in
// element text they may stand as they are.
bool escaped(const std::string& text, bool attribute)
{
    static const std::regex entity("^&(amp|lt|gt|quot|apos);");
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '<' || ch == '>' || (attribute && (ch == '"' || ch == '\'')))
            return false;
        // The pattern is anchored with ^, so the text is cut at the ampersand first: "a&lt;b"
        // passes, "a & b" does not, and neither does a numeric reference such as "&#10;".
        if (ch == '&' && !std::regex_search(text.substr(i), entity))
            return false;
    }
    return true;
}

struct Element {
    std::string path;
    std::string children;   // names, each followed by a space
    std::string attributes; // names, space separated
};

// What differs from the documented layout, one line per fault.
std::vector<std::string> layoutFaults(const std::string& file)
{
    // Works in two passes: the lines are read one by one, checking line ends, indentation and
    // escaping while the elements are gathered; then each finished element is compared with its
    // documented shape. Faults are collected rather than stopping at the first.
    std::vector<std::string> faults;
    // The loop below accepts a last line without LF, so a file ending in a lone CR is caught only
    // here.
    if (file.size() < 2 || file.compare(file.size() - 2, 2, "\r\n") != 0)
        faults.push_back("the file does not end with CR LF");
    // Groups: 1 indentation, 2 name, 3 all attributes, 4 the slash of an empty element, 5 text, 6
    // the end tag's name. Groups 5 and 6 take part only when the end tag is on the same line.
    static const std::regex open(R"(^( *)<([a-z_-]+)((?: [a-z_]+="[^"]*")*)(/?)>(?:(.*)</([a-z_-]+)>)?$)");
    static const std::regex close(R"(^( *)</([a-z_-]+)>$)");
    static const std::regex attribute(R"( ([a-z_]+)="([^"]*)\")");
    // stack holds the elements still open, outermost first; done receives each one when it ends,
    // so children come before their parent and the root comes last.
    std::vector<Element> stack, done;
    size_t pos = 0;
    for (int n = 1; pos < file.size(); ++n) {
        size_t end = file.find('\n', pos);
        if (end == std::string::npos)
            end = file.size();
        std::string line = file.substr(pos, end - pos);
        pos = end + 1;
        const std::string at = "line " + std::to_string(n) + ": ";
        if (line.empty() || line.back() != '\r') {
            faults.push_back(at + "no CR before the line end");
        } else {
            line.pop_back();
        }
        std::smatch m;
        if (std::regex_match(line, m, close)) {
            // An end tag must name the innermost open element. For the root "orx", rfind gives
            // npos, and npos + 1 wraps to 0, so the whole path is taken as its name.
            if (stack.empty() || stack.back().path.substr(stack.back().path.rfind('/') + 1) != m[2].str()) {
                faults.push_back(at + "end tag of an element not open");
                continue;
            }
            // The element being closed is still on the stack, hence the minus one: for </misc> the
            // stack holds orx and misc, which gives 4 * (2 - 1) = 4 spaces.
            if (m[1].length() != static_cast<long>(4 * (stack.size() - 1)))
                faults.push_back(at + "indented by " + std::to_string(m[1].length()));
            done.push_back(stack.back());
            stack.pop_back();
            continue;
        }
        // An XML declaration ends up here too, since "?" cannot begin a name in the pattern. The
        // line is skipped and the stack stays as it was.
        if (!std::regex_match(line, m, open)) {
            faults.push_back(at + "not an element line: " + line);
            continue;
        }
        const std::string parent = stack.empty() ? "" : stack.back().path;
        // The new element is not on the stack yet, so its depth is the stack's size: <cue> inside
        // orx and startup needs 4 * 2 = 8 spaces.
        if (m[1].length() != static_cast<long>(4 * stack.size()))
            faults.push_back(at + "indented by " + std::to_string(m[1].length()));
        Element e{parent.empty() ? m[2].str() : parent + "/" + m[2].str(), "", ""};
        const std::string attrs = m[3];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a) {
            e.attributes += (e.attributes.empty() ? "" : " ") + (*a)[1].str();
            if (!escaped((*a)[2], true))
                faults.push_back(at + "attribute value not escaped");
        }
        // Noted at the start tag, so the names stand in the order of the file whatever form the
        // child takes.
        if (!stack.empty())
            stack.back().children += m[2].str() + " ";
        const bool text = m[6].matched;
        if (text && (m[6] != m[2] || !escaped(m[5], false)))
            faults.push_back(at + "text element malformed or not escaped");
        // Catches both directions: text under a parent that holds none, and <temp/> in
        // orx/folders, where <temp></temp> is required.
        if (holdsText(parent) != text)
            faults.push_back(at + (text ? "text where none belongs" : "text element not written out"));
        // An element complete on its line has no children to wait for; any other stays open until
        // its end tag.
        if (text || m[4] == "/")
            done.push_back(e);
        else
            stack.push_back(e);
    }
    if (!stack.empty())
        faults.push_back("elements left open");
    for (const Element& e : done) {
        const auto shape = documented().find(e.path);
        // A path that is not listed, such as orx/folders/temp, may have neither children nor
        // attributes. An unknown name is reported through its parent's pattern as well.
        const Shape want = shape == documented().end() ? Shape{"", ""} : shape->second;
        if (!std::regex_match(e.children, std::regex(want.children)))
            faults.push_back(e.path + ": children \"" + e.children + "\"");
        if (e.attributes != want.attributes)
            faults.push_back(e.path + ": attributes \"" + e.attributes + "\"");
    }
    // The root closes last, so done must end with it; an empty file, or an element of another name
    // after </orx>, fails here.
    if (done.empty() || done.back().path != "orx")
        faults.push_back("the root is not \"orx\" alone");
    return faults;
}

TEST(ConfigLayout, TheExpectedFilesFollowTheDocumentedLayout)
{
    for (const char* name : {"default.xml", "full.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(layoutFaults(golden(name)), std::vector<std::string>{});
    }
}

// The checker itself, on small departures from the layout.
TEST(ConfigLayout, EachKindOfDepartureIsFound)
{
    const std::string good = golden("default.xml");
    // Changes the first occurrence only. When the searched text is missing, the expectation fails
    // and the good file comes back unchanged.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    // In order: a declaration, a line without CR, six spaces instead of eight, two children
    // swapped, a text element in short form, attributes out of order, a raw "<" in text, and a
    // missing group.
    const std::string departures[] = {
        replaced("<orx>\r\n", "<?xml version=\"1.0\"?>\r\n<orx>\r\n"),
        replaced("<misc>\r\n", "<misc>\n"),
        replaced("        <cue></cue>", "      <cue></cue>"),
        replaced("        <playlist></playlist>\r\n        <cue></cue>", "        <cue></cue>\r\n        <playlist></playlist>"),
        replaced("<temp></temp>", "<temp/>"),
        replaced("r=\"0\" g=\"0\" b=\"0\"", "g=\"0\" r=\"0\" b=\"0\""),
        replaced("<level></level>", "<level>a<b</level>"),
        replaced("    <misc>\r\n        <launch_ui>0</launch_ui>\r\n    </misc>\r\n", ""),
    };
    // The unchanged file must be free of faults first, or each departure would seem to be found
    // through a fault that was there already.
    EXPECT_EQ(layoutFaults(good), std::vector<std::string>{});
    for (const std::string& bad : departures)
        EXPECT_FALSE(layoutFaults(bad).empty()) << bad;
}

} // namespace
} // namespace orx::test
