// Reading and writing config.xml.
#include "orx/Config.h"

#include "orx/AtomicFile.h"
#include "orx/PlainFile.h"
#include "tb/log.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace orx {

namespace {

// The values resetReadGroups gives the four extension lists before a file is read; a list the file
// leaves out or leaves empty keeps them.
constexpr const char* kExtMediaDefault = "mp4;mov;m4v;mkv;";
constexpr const char* kExtImageDefault = "jpg;png;";
constexpr const char* kExtAudioDefault = "mp3;";
constexpr const char* kExtTargetDefault = "hzx;";

// A real config.xml is a few kilobytes; anything near this is not one, and
// reading it whole would only waste memory.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

// ---------------------------------------------------------------- reading

// atoi's rule (leading blanks, optional sign, digits, else 0) without its
// undefined result on overflow.
int32_t toInt(const char* text)
{
    // strtol stops at LONG_MIN or LONG_MAX on overflow and the clamp then narrows to int32:
    // "99999999999999999999" gives 2147483647, and "-12abc" gives -12. Where long has 64 bits, a
    // plain cast would drop the upper half instead.
    const long v = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A comment in front of a value, as people leave in hand-edited files, does
// not hide the value behind it.
const char* elementText(const tinyxml2::XMLElement* e)
{
    // The first node that is not a comment decides. Text or CDATA there is the value; an element
    // there hides the text after it, and an element without content gives null. The pointer
    // belongs to the document, so callers copy the text while the document lives.
    for (const tinyxml2::XMLNode* n = e->FirstChild(); n; n = n->NextSibling()) {
        if (n->ToComment())
            continue;
        const tinyxml2::XMLText* t = n->ToText();
        return t ? t->Value() : nullptr;
    }
    return nullptr;
}

// Null both for a missing child and for one without text, so callers treat the two alike. Of
// several children with the same name the first counts.
const char* childText(const tinyxml2::XMLElement* group, const char* name)
{
    const tinyxml2::XMLElement* child = group->FirstChildElement(name);
    return child ? elementText(child) : nullptr;
}

std::string childString(const tinyxml2::XMLElement* group, const char* name)
{
    const char* text = childText(group, name);
    return text ? text : "";
}

// The fallback stands in for absent text only. Text that is no number goes through toInt and gives
// 0, so an autostart-delay of "x" reads as 0, not 30.
int32_t childInt(const tinyxml2::XMLElement* group, const char* name, int32_t fallback)
{
    const char* text = childText(group, name);
    return text ? toInt(text) : fallback;
}

// An attribute that is present but empty counts as written and gives 0, not the fallback.
int32_t attributeInt(const tinyxml2::XMLElement* e, const char* name, int32_t fallback)
{
    const char* text = e->Attribute(name);
    return text ? toInt(text) : fallback;
}

// A port outside 1..65535 names no port to listen or send on: the element
// would serve nothing and nobody would know why. It is reported with the
// value written and the default taken instead.
int32_t portAttribute(const Config& c, const tinyxml2::XMLElement* e, const char* name, int32_t fallback)
{
    const char* text = e->Attribute(name);
    if (!text)
        return fallback;
    // Text that is no number becomes 0 here and so falls out of the range as well: port="x" in
    // osc_out is reported and read as 1337.
    const int32_t port = toInt(text);
    if (port >= 1 && port <= 65535)
        return port;
    c.error("The port %s=\"%s\" of %s is out of range (1 to 65535); the default %d is used", name, text,
            e->Attribute("ip") ? e->Attribute("ip") : "", fallback);
    return fallback;
}

// Hand-written files spell the address element in any case; group and
// attribute names still have to match exactly.
bool isAddrElement(const tinyxml2::XMLElement* e)
{
    const char* name = e->Name();
    const char* want = "addr";
    for (; *name && *want; ++name, ++want) {
        const char c = (*name >= 'A' && *name <= 'Z') ? static_cast<char>(*name - 'A' + 'a') : *name;
        if (c != *want)
            return false;
    }
    // Both names must end together: "address" agrees for four letters but has "ess" left over, and
    // "add" stops one letter short.
    return *name == 0 && *want == 0;
}

// Must run before the groups are read, because the list readers only append: without it a second
// read would double the entries. Startup, audio, video and misc are not touched here, so they keep
// what the object held unless the file has their group.
void resetReadGroups(Config& c)
{
    c.mediaFolders.clear();
    c.targetFolders.clear();
    c.projectFolders.clear();
    c.writeFolders.clear();
    c.projectFileFolders.clear();
    c.tempFolder.clear();
    c.extMedia = kExtMediaDefault;
    c.extImage = kExtImageDefault;
    c.extAudio = kExtAudioDefault;
    c.extTarget = kExtTargetDefault;
    c.httpServer.clear();
    c.tcpControl.clear();
    c.oscIn.clear();
    c.oscInPrefix.clear();
    c.oscOut.clear();
    c.oscOutPrefix.clear();
    c.lastProject.clear();
    c.backColor = {};
    c.globalOffset = {};
}

// The kinds of entry may be mixed in the file; each list keeps the order of its own entries.
// Unknown names and elements without text are skipped, and duplicates are kept.
void readFolders(Config& c, const tinyxml2::XMLElement* group)
{
    for (const tinyxml2::XMLElement* e = group->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* text = elementText(e);
        if (!text)
            continue;
        // The string_view makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        if (e->Name() == std::string_view("media"))
            c.mediaFolders.emplace_back(text);
        else if (e->Name() == std::string_view("target"))
            c.targetFolders.emplace_back(text);
        else if (e->Name() == std::string_view("project"))
            c.projectFolders.emplace_back(text);
        else if (e->Name() == std::string_view("write"))
            c.writeFolders.emplace_back(text);
        else if (e->Name() == std::string_view("project_files"))
            c.projectFileFolders.emplace_back(text);
    }
    // The first "temp" element decides even when it is empty: an empty one followed by one with
    // "/tmp2" leaves the folder empty.
    c.tempFolder = childString(group, "temp");
}

// Without text the list keeps its reset value. A list emptied in memory therefore does not survive
// a save and a load: it is written as an empty element and comes back as the default.
void readExtension(std::string& ext, const tinyxml2::XMLElement* group, const char* name)
{
    if (const char* text = childText(group, name))
        ext = text;
}

// Runs only when the file has the group, and then overwrites all six members. An object holding
// fullscreen 1 gets 0 when the element is missing, and a missing delay becomes 30.
void readStartup(Config& c, const tinyxml2::XMLElement* group)
{
    c.startupProject = childString(group, "project");
    c.startupPlaylist = childString(group, "playlist");
    c.startupCue = childString(group, "cue");
    c.fullscreen = childInt(group, "fullscreen", 0);
    c.autostart = childInt(group, "autostart", 0);
    c.autostartDelay = childInt(group, "autostart-delay", 30);
}

// As with startup, a child missing from a present group empties its member instead of leaving the
// old value.
void readVideo(Config& c, const tinyxml2::XMLElement* group)
{
    c.videoClock = childString(group, "clock");
    c.bufferSize = childString(group, "buffer_size");
    c.fadeType = childString(group, "fade_type");
    c.fadeIn = childString(group, "fade_in");
    c.fadeOut = childString(group, "fade_out");
}

void readHttpServer(Config& c, const tinyxml2::XMLElement* group)
{
    for (const tinyxml2::XMLElement* e = group->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* ip = e->Attribute("ip");
        if (!isAddrElement(e) || !ip)
            continue;
        Config::HttpServerAddr a;
        a.ip = ip;
        // Read first, because the default of the service port is built from the accepted result:
        // 8080 leads to 8081, while 99999 is replaced by 80 and so leads to 81.
        a.orvanta_port = portAttribute(c, e, "orvanta_port", 80);
        // The port after the player's, or the one before at the top of the range.
        a.service_port = portAttribute(c, e, "service_port", a.orvanta_port < 65535 ? a.orvanta_port + 1 : 65534);
        c.httpServer.push_back(std::move(a));
    }
}

// Appends to the list, so it relies on resetReadGroups having emptied it. The Config is passed
// only so that portAttribute can log through it.
void readAddrList(const Config& c, std::vector<Config::NetAddr>& list, const tinyxml2::XMLElement* group,
                  int32_t defaultPort)
{
    for (const tinyxml2::XMLElement* e = group->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* ip = e->Attribute("ip");
        if (isAddrElement(e) && ip)
            list.push_back({ip, portAttribute(c, e, "port", defaultPort)});
    }
}

void readOptions(Config& c, const tinyxml2::XMLElement* group)
{
    // A present element sets all its parts together, missing ones to 0: a back_color with only
    // g="5" gives 0, 5, 0. An absent element leaves the zeros of the reset.
    if (const tinyxml2::XMLElement* e = group->FirstChildElement("back_color"))
        c.backColor = {attributeInt(e, "r", 0), attributeInt(e, "g", 0), attributeInt(e, "b", 0)};
    if (const tinyxml2::XMLElement* e = group->FirstChildElement("global_offset"))
        c.globalOffset = {attributeInt(e, "x", 0), attributeInt(e, "y", 0)};
}

// The groups may stand in any order, and of several with the same name only the first is read. A
// group the file lacks leaves its members as they are: at their reset values, or, for startup,
// audio, video and misc, at what the object held before.
void readRoot(Config& c, const tinyxml2::XMLElement* root)
{
    if (const auto* g = root->FirstChildElement("folders"))
        readFolders(c, g);
    if (const auto* g = root->FirstChildElement("extensions")) {
        readExtension(c.extMedia, g, "media");
        readExtension(c.extImage, g, "image");
        readExtension(c.extAudio, g, "audio");
        readExtension(c.extTarget, g, "target");
    }
    if (const auto* g = root->FirstChildElement("startup"))
        readStartup(c, g);
    if (const auto* g = root->FirstChildElement("audio")) {
        c.audioLevel = childString(g, "level");
        c.audioAdapter = childString(g, "adapter");
    }
    if (const auto* g = root->FirstChildElement("video"))
        readVideo(c, g);
    if (const auto* g = root->FirstChildElement("misc"))
        c.launchUI = childInt(g, "launch_ui", 0);
    if (const auto* g = root->FirstChildElement("http_server"))
        readHttpServer(c, g);
    if (const auto* g = root->FirstChildElement("tcp_control"))
        readAddrList(c, c.tcpControl, g, 8000);
    if (const auto* g = root->FirstChildElement("osc_in")) {
        // A std::string must not be assigned a null pointer, so a missing prefix is turned into an
        // empty one first.
        const char* prefix = g->Attribute("prefix");
        c.oscInPrefix = prefix ? prefix : "";
        readAddrList(c, c.oscIn, g, 1337);
    }
    if (const auto* g = root->FirstChildElement("osc_out")) {
        const char* prefix = g->Attribute("prefix");
        c.oscOutPrefix = prefix ? prefix : "";
        readAddrList(c, c.oscOut, g, 1337);
    }
    if (const auto* g = root->FirstChildElement("last")) {
        if (const char* text = childText(g, "project"))
            c.lastProject = text;
    }
    if (const auto* g = root->FirstChildElement("options"))
        readOptions(c, g);
}

// The two failures are kept apart because LoadFromFile moves a file that is too large aside but
// leaves an unreadable one where it is.
enum class FileRead { ok, unreadable, tooLarge };

FileRead readWholeFile(const std::filesystem::path& p, std::string& bytes)
{
    std::error_code ec;
    if (!orx::isPlainFile(p))
        return FileRead::unreadable;
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec)
        return FileRead::unreadable;
    // The size is judged before any byte is read. A file of exactly 16 MiB (16 << 20 = 16777216
    // bytes) still passes.
    if (size > kMaxFileSize)
        return FileRead::tooLarge;
    // Read again through a look that cannot wait: the name may have been
    // given to a FIFO since.
    if (!orx::readPlainFile(p, bytes, kMaxFileSize))
        return FileRead::unreadable;
    return FileRead::ok;
}

// ---------------------------------------------------------------- writing

void textElement(tinyxml2::XMLPrinter& out, const char* name, const std::string& text)
{
    // The printer escapes characters such as "&" and "<", so paths may hold them. An element with
    // text is closed on the same line, which keeps the indentation out of the value; that matters
    // because LoadFromFile preserves blanks.
    out.OpenElement(name);
    out.PushText(text.c_str());
    out.CloseElement();
}

void textElement(tinyxml2::XMLPrinter& out, const char* name, int32_t value)
{
    out.OpenElement(name);
    out.PushText(value);
    out.CloseElement();
}

void addrList(tinyxml2::XMLPrinter& out, const char* group, const std::vector<Config::NetAddr>& list,
              const std::string* prefix)
{
    out.OpenElement(group);
    // A null prefix writes no attribute at all, as for tcp_control; an empty prefix still writes
    // prefix="".
    if (prefix)
        out.PushAttribute("prefix", prefix->c_str());
    for (const Config::NetAddr& a : list) {
        out.OpenElement("addr");
        out.PushAttribute("ip", a.ip.c_str());
        out.PushAttribute("port", a.port);
        out.CloseElement();
    }
    out.CloseElement();
}

// Each OpenElement needs its CloseElement before the next sibling, or the following groups would
// nest inside it. The names must match those readRoot looks for. A group is written even when its
// list is empty, and the order of the calls fixes the bytes that the golden files are compared
// with.
void printTree(const Config& c, tinyxml2::XMLPrinter& out)
{
    out.OpenElement("orx");

    out.OpenElement("folders");
    for (const std::filesystem::path& p : c.mediaFolders)
        textElement(out, "media", p.string());
    for (const std::filesystem::path& p : c.targetFolders)
        textElement(out, "target", p.string());
    for (const std::filesystem::path& p : c.projectFolders)
        textElement(out, "project", p.string());
    for (const std::filesystem::path& p : c.writeFolders)
        textElement(out, "write", p.string());
    for (const std::filesystem::path& p : c.projectFileFolders)
        textElement(out, "project_files", p.string());
    textElement(out, "temp", c.tempFolder);
    out.CloseElement();

    out.OpenElement("extensions");
    textElement(out, "media", c.extMedia);
    textElement(out, "image", c.extImage);
    textElement(out, "audio", c.extAudio);
    textElement(out, "target", c.extTarget);
    out.CloseElement();

    out.OpenElement("startup");
    textElement(out, "project", c.startupProject);
    textElement(out, "playlist", c.startupPlaylist);
    textElement(out, "cue", c.startupCue);
    textElement(out, "fullscreen", c.fullscreen);
    textElement(out, "autostart", c.autostart);
    textElement(out, "autostart-delay", c.autostartDelay);
    out.CloseElement();

    out.OpenElement("audio");
    textElement(out, "level", c.audioLevel);
    textElement(out, "adapter", c.audioAdapter);
    out.CloseElement();

    out.OpenElement("video");
    textElement(out, "clock", c.videoClock);
    textElement(out, "buffer_size", c.bufferSize);
    textElement(out, "fade_type", c.fadeType);
    textElement(out, "fade_in", c.fadeIn);
    textElement(out, "fade_out", c.fadeOut);
    out.CloseElement();

    out.OpenElement("misc");
    textElement(out, "launch_ui", c.launchUI);
    out.CloseElement();

    out.OpenElement("http_server");
    // Both ports are written out, so a service port that was derived on reading becomes fixed by a
    // save: ip="b" with only orvanta_port="8080" is saved with service_port="8081" and no longer
    // follows a later edit of the first port.
    for (const Config::HttpServerAddr& a : c.httpServer) {
        out.OpenElement("addr");
        out.PushAttribute("ip", a.ip.c_str());
        out.PushAttribute("orvanta_port", a.orvanta_port);
        out.PushAttribute("service_port", a.service_port);
        out.CloseElement();
    }
    out.CloseElement();

    addrList(out, "tcp_control", c.tcpControl, nullptr);
    addrList(out, "osc_in", c.oscIn, &c.oscInPrefix);
    addrList(out, "osc_out", c.oscOut, &c.oscOutPrefix);

    out.OpenElement("last");
    textElement(out, "project", c.lastProject);
    out.CloseElement();

    out.OpenElement("options");
    out.OpenElement("back_color");
    out.PushAttribute("r", c.backColor.r);
    out.PushAttribute("g", c.backColor.g);
    out.PushAttribute("b", c.backColor.b);
    out.CloseElement();
    out.OpenElement("global_offset");
    out.PushAttribute("x", c.globalOffset.x);
    out.PushAttribute("y", c.globalOffset.y);
    out.CloseElement();
    // Closes "options"; the call before it closed "global_offset".
    out.CloseElement();

    out.CloseElement();
}

// The file's lines end with CR LF whichever system writes it, so a config.xml
// moves between installations unchanged.
std::string withCrLf(const char* text, size_t size)
{
    std::string out;
    // Leaves room for one added byte in sixteen: 1600 bytes reserve 1700. Text with shorter lines
    // only makes the string grow once more.
    out.reserve(size + size / 16);
    for (size_t i = 0; i < size; ++i) {
        // This also reaches line breaks inside a value. The parser turns CR LF in text back into
        // LF, so such a value reads as it was.
        if (text[i] == '\n')
            out += '\r';
        out += text[i];
    }
    return out;
}

} // namespace

std::filesystem::path asideName(const std::filesystem::path& file)
{
    // Tries ".bad", then ".bad-2" up to ".bad-999", and gives up with an empty path after that.
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path bad = file;
        // The += extends the file name itself; with / the suffix would become an entry below the
        // file.
        bad += n == 1 ? std::string(".bad") : ".bad-" + std::to_string(n);
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // taken name.
        const std::filesystem::file_status st = std::filesystem::symlink_status(bad, ec);
        // Tested before the error code, which may be set for a name that does not exist too; the
        // other order could refuse a free name. Any other error ends the search.
        if (st.type() == std::filesystem::file_type::not_found)
            return bad;
        if (ec)
            return {};
    }
    return {};
}

std::filesystem::path keepAside(const std::filesystem::path& file)
{
    std::error_code ec;
    // Looks at the entry itself, so a dangling link can be moved as well. A missing file, or one
    // whose state cannot be learnt, gives an empty path.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        return {};
    const std::filesystem::path bad = asideName(file);
    if (bad.empty())
        return {};
    // The new name is in the same folder, so this is a plain rename and a folder moves with its
    // contents.
    std::filesystem::rename(file, bad, ec);
    return ec ? std::filesystem::path() : bad;
}

// The owners save right after a failed read, which would otherwise replace
// a file the user mistyped with the defaults and lose it.
bool Config::LoadFromFile(std::filesystem::path p)
{
    if (p.empty())
        p = path;
    // Done before anything can fail, so each return of false leaves the same reset members behind.
    resetReadGroups(*this);

    std::string bytes;
    const FileRead read = readWholeFile(p, bytes);
    if (read == FileRead::unreadable)
        return false;
    if (read == FileRead::tooLarge) {
        keepAside(p);
        return false;
    }
    // An empty file is left in place: it holds nothing that a save could destroy.
    if (bytes.empty())
        return false;

    // Entities are decoded and blanks kept, so a folder name with leading spaces stays as written.
    // The document owns what root points to and must outlive readRoot, which copies the texts into
    // the members.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
        keepAside(p);
        return false;
    }
    // The name is case-sensitive, and other top-level elements before it are passed over. A
    // well-formed file without this root gives false but is not moved aside.
    const tinyxml2::XMLElement* root = doc.FirstChildElement("orx");
    if (!root)
        return false;
    readRoot(*this, root);
    return true;
}

bool Config::SaveToFile(std::filesystem::path p, std::string* why) const
{
    if (p.empty())
        p = path;
    // With no FILE given the printer collects the text in memory, so the disk is first touched by
    // writeFileAtomic; false asks for indented output.
    tinyxml2::XMLPrinter printer(nullptr, false);
    printTree(*this, printer);
    std::string failed, cleared;
    // CStrSize counts the terminating zero, hence the - 1; without it the file would end in a zero
    // byte.
    const bool saved =
        writeFileAtomic(p, withCrLf(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1)), &failed, &cleared);
    // Logged before the result is looked at, so the message also appears when the save succeeded.
    log_PrintIfAny(cleared);
    if (saved)
        return true;
    // On success the caller's string is not touched.
    if (why)
        *why = "Cannot write configuration file " + p.string() + " (" + failed + ")";
    return false;
}

} // namespace orx
