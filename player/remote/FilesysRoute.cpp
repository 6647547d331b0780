// The file-system query route: the drives (the mount points a user would
// browse), folders and files, displays and custom targets, as a tree of
// numbered nodes ("r-query") or as a flat list ("dirquery").
//
// A name that is not valid UTF-8 is written with replacement characters,
// so one such name never blanks the whole listing. A path that is empty or
// not absolute lists no folder: the empty path has answers of its own.
#include "engine/ProjectHost.h"
#include "orx/util.h"
#include "remote/FileRoutes.h"
#include "remote/RouteKit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace orx::route {

namespace {

namespace fs = std::filesystem;

// Compared with `>` as a folder is begun: a path given in the query starts at depth 0 and lists up
// to eleven levels, a media folder starts at 1 and lists ten.
constexpr int kMaxDepth = 10;
// Looked at as a folder is begun, not per entry: a folder begun when 499 nodes exist is still
// listed whole, and the folders after it stay unlisted.
constexpr unsigned kMaxUids = 500;

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> tokens;
    util_SplitString(text, tokens, ';');
    return tokens;
}

bool contains(const std::vector<std::string>& list, const std::string& token)
{
    // The comparison is exact, case included, so callers filtering by extension put both sides
    // through upper() first.
    return std::find(list.begin(), list.end(), token) != list.end();
}

std::string upper(std::string text)
{
    // The lambda takes an unsigned char because toupper is undefined for the negative values a
    // plain char can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Kernel and system views, not places a user keeps media.
bool isPseudoFileSystem(const std::string& type)
{
    // Built once, at the first call. The whole type name must match: "fuse.portal" is left out,
    // while a "fuse." type not named here still counts as a drive.
    static const std::set<std::string> pseudo = {
        "proc",     "sysfs",      "devtmpfs",  "devpts",     "tmpfs",     "securityfs", "cgroup",
        "cgroup2",  "pstore",     "bpf",       "debugfs",    "tracefs",   "configfs",   "fusectl",
        "mqueue",   "hugetlbfs",  "autofs",    "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",
        "ramfs",    "squashfs",   "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
    return pseudo.count(type) != 0;
}

bool isSystemMountPoint(const std::string& dir)
{
    // The added "/" keeps the test to whole components: "/dev" and "/dev/shm" match, "/devices"
    // does not.
    for (const char* root : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap"})
        if (dir == root || dir.rfind(std::string(root) + "/", 0) == 0)
            return true;
    return false;
}

// "\040" and the like in /proc/self/mounts stand for the byte of that octal
// value.
std::string unescapeMount(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash; otherwise it is copied as it stands. In
        // "/mnt/My\040Disk" the digits 040 are octal for 32, a space, and the result is "/mnt/My
        // Disk".
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            // With the loop's own step this passes the backslash and its three digits.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The drives: the mount points of the file systems that hold user data,
// in mount order, each once, the root first, each ending with "/".
std::vector<std::string> drives()
{
    std::vector<std::string> out;
    // If the table cannot be opened, the loop reads nothing and the root alone is returned.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, dir, type;
        if (!(fields >> device >> dir >> type))
            continue;
        // Done after the fields are split: a space in a mount point would otherwise cut it in two.
        // The tests below then see the real path.
        dir = unescapeMount(dir);
        if (isPseudoFileSystem(type) || isSystemMountPoint(dir) || (type == "overlay" && dir != "/"))
            continue;
        // Ending each path alike makes the duplicate test reliable, and bareDrive counts on it
        // when it cuts the last character.
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        // Several file systems can be mounted over one point; the first line that passes the tests
        // gives the entry.
        if (!contains(out, dir))
            out.push_back(dir);
    }
    // A container's root is an overlay: it is still the root to browse.
    if (!contains(out, "/"))
        out.insert(out.begin(), "/");
    return out;
}

// The "%c:" form of a drive: without its trailing "/" (the root stays "/").
std::string bareDrive(const std::string& drive)
{
    return drive.size() > 1 ? drive.substr(0, drive.size() - 1) : drive;
}

std::string displayPath(const ProjectHost::DisplayRect& d)
{
    // Name and geometry travel in the path itself, in the order x, y, width, height, with a comma
    // after the last number too.
    return "$[kalx]/[display]/" + d.name + "/" + std::to_string(d.x) + "," + std::to_string(d.y) + "," +
           std::to_string(d.w) + "," + std::to_string(d.h) + ",";
}

// A copy of what the replies need from a target, so that they are built after the show lock is
// released.
struct TargetEntry {
    std::string name;
    std::string path;
    int32_t x, y, w, h;
};

std::vector<TargetEntry> customTargets(ProjectHost& host)
{
    std::vector<TargetEntry> out;
    const ShowLock held(host.showState(), ShowLock::kReadOnly);
    // The entries' path prefix is the singular "$[custom_target]", while the query that lists them
    // asks for the plural "$[custom_targets]": the two are different strings.
    for (const CTargetSet& set : held.customTargets())
        for (const CTarget& t : set)
            out.push_back({t.name, "$[custom_target]/" + t.getFullName(), t.x, t.y, t.w, t.h});
    return out;
}

// An absolute path of an existing folder, else nothing to list.
bool listable(const std::string& path)
{
    std::error_code ec;
    // The error_code form makes a missing or unreadable path a plain false instead of an
    // exception. Names such as "$[kalx]" fail at the first character and never reach the disk.
    return !path.empty() && path[0] == '/' && fs::is_directory(path, ec);
}

bool isHidden(const fs::path& p)
{
    // Only the files of the flat listing are tested with this; folders there, and the whole tree
    // of Walk, keep their dot names.
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

// Entries the folder's iteration gives; an entry that cannot be read ends
// the listing there, as a refused folder gives none.
template <class Fn>
void eachEntry(const std::string& folder, Fn&& fn)
{
    std::error_code ec;
    // Neither the opening nor the stepping throws, as both report through `ec`. Entries come in
    // the directory's own order, unsorted.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        fn(*it);
}

// Builds the tree for one request. The counter runs on through all folders walked, so uids are
// unique in the reply and the node limit covers the media folders together, not each alone.
class Walk {
public:
    Walk(std::vector<std::string> extensions, std::vector<std::string> options)
        : extensions(std::move(extensions)), options(std::move(options))
    {
    }

    json node(const std::string& name, const std::string& path, const char* type)
    {
        // Counted before use, so the first node, the root of the reply, has uid 1.
        return {{"name", name}, {"path", path}, {"type", type}, {"uid", ++counter}};
    }

    // Fills `node` depth first, subfolders before files, in two passes over the folder. "dir"
    // comes into being with the first entry pushed: a folder that is empty, refused or beyond the
    // limits has no such key.
    void dirQuery(json& node, const std::string& folder, int depth)
    {
        if (depth > kMaxDepth || counter >= kMaxUids || folder.empty() || !listable(folder))
            return;
        if (contains(options, "folders")) {
            eachEntry(folder, [&](const fs::directory_entry& e) {
                std::error_code ec;
                const std::string name = e.path().filename().string();
                // A link to a folder counts as a folder, so a link to one of its own parents would
                // be followed round and round; the depth and node limits end that.
                if (!e.is_directory(ec) || name.empty() || name[0] == '$')
                    return;
                // The parameter `node` hides the method of that name, hence `this->`.
                json child = this->node(name, e.path().string(), "folder");
                // The descent sits inside the "folders" pass: "recursive" without "folders" goes
                // nowhere, and "folders" alone gives subfolders without their contents.
                if (contains(options, "recursive"))
                    dirQuery(child, e.path().string(), depth + 1);
                node["dir"].push_back(std::move(child));
            });
        }
        if (contains(options, "files")) {
            eachEntry(folder, [&](const fs::directory_entry& e) {
                std::error_code ec;
                const std::string name = e.path().filename().string();
                if (!e.is_regular_file(ec) || name.empty() || name[0] == '$')
                    return;
                // extension() keeps the dot, as the list does: with the filter "mp4;mov" the list
                // is ".MP4" and ".MOV", and "clip.Mp4" passes as ".MP4". An empty list lets every
                // file through.
                if (!extensions.empty() && !contains(extensions, upper(e.path().extension().string())))
                    return;
                node["dir"].push_back(this->node(name, e.path().string(), "file"));
            });
        }
    }

    unsigned counter = 0;

private:
    std::vector<std::string> extensions;
    std::vector<std::string> options;
};

json rQuery(ProjectHost& host, const net::http::Conn& conn)
{
    std::vector<std::string> extensions;
    for (const std::string& token : split(conn.query("filter")))
        if (!token.empty())
            extensions.push_back("." + upper(token));
    std::string opt = conn.query("opt");
    if (opt.empty())
        opt = "files;folders;recursive;";
    Walk walk(extensions, split(opt));
    const std::string path = conn.query("path");
    if (path.empty()) {
        // The media folders, each a node of its own under an unnamed root.
        json root = walk.node("", "", "folder");
        std::vector<std::string> folders;
        {
            // The lock covers only the copying of the folder names; the walk over the disk, which
            // may be slow, runs without it.
            const ShowLock held(host.showState(), ShowLock::kReadOnly);
            for (const fs::path& f : held.config().mediaFolders)
                folders.push_back(f.string());
        }
        for (const std::string& folder : folders) {
            json child = walk.node(folder, folder, "folder");
            // Depth 1, as the unnamed root is level 0. A media folder that does not exist still
            // gets its node, only without "dir".
            walk.dirQuery(child, folder, 1);
            root["dir"].push_back(std::move(child));
        }
        return root;
    }
    json root = walk.node(path, path, "folder");
    // The "$[...]" names are matched whole and answered from the show or the mount table; the
    // filter and options play no part in them.
    if (path == "$[kalx]") {
        for (const auto& d : host.displays())
            root["dir"].push_back(walk.node(d.name, displayPath(d), "file"));
    } else if (path == "$[custom_targets]") {
        for (const TargetEntry& t : customTargets(host)) {
            json child = walk.node(t.name, t.path, "file");
            child.update({{"x", t.x}, {"y", t.y}, {"w", t.w}, {"h", t.h}});
            root["dir"].push_back(std::move(child));
        }
    } else if (path == "$[drives]") {
        for (const std::string& drive : drives())
            root["dir"].push_back(walk.node(drive, drive, "folder"));
    } else {
        // A path that is no existing absolute folder leaves the root node alone in the reply.
        walk.dirQuery(root, path, 0);
    }
    return root;
}

// One level, with no limit on the entries. Unlike the tree it keeps names that start with "$" and
// drops files whose names start with a dot.
void listFolder(const std::string& path, const std::vector<std::string>& filter, bool folders, bool files,
                bool typed, json& data)
{
    if (!listable(path))
        return;
    auto entry = [typed](const fs::path& p, const char* type) {
        json e = {{"name", p.filename().string()}, {"path", p.string()}};
        // Needed where folders and files share one list; the queries for a single kind leave it
        // out.
        if (typed)
            e["type"] = type;
        return e;
    };
    if (folders)
        eachEntry(path, [&](const fs::directory_entry& e) {
            std::error_code ec;
            if (e.is_directory(ec))
                data.push_back(entry(e.path(), "folder"));
        });
    if (files)
        eachEntry(path, [&](const fs::directory_entry& e) {
            std::error_code ec;
            if (!e.is_regular_file(ec) || isHidden(e.path()))
                return;
            std::string ext = e.path().extension().string();
            // The filter of this query holds bare tokens, "MOV" rather than ".MOV", so the dot
            // goes: "clip.mov" is compared as "MOV".
            if (!ext.empty())
                ext.erase(0, 1);
            if (!filter.empty() && !contains(filter, upper(ext)))
                return;
            data.push_back(entry(e.path(), "file"));
        });
}

json dirQuery(ProjectHost& host, const net::http::Conn& conn)
{
    // A steady clock, not the time of day: only the difference between two replies of the same
    // host run means anything.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    json reply = {{"status", "OK"}, {"time", seconds}, {"data", json::array()}};
    // A reference into `reply`: whatever is pushed below is already in its place when `reply` is
    // returned.
    json& data = reply["data"];
    const std::string type = conn.query("type");
    const std::string path = conn.query("path");
    std::vector<std::string> filter;
    if (const std::string text = conn.query("filter"); !text.empty())
        for (const std::string& token : split(text))
            filter.push_back(upper(token));
    // A type other than empty, "folders" or "files" matches no branch and gives status "OK" with
    // an empty list.
    if (type.empty()) {
        if (path.empty()) {
            for (const std::string& drive : drives())
                data.push_back({{"name", drive}, {"path", drive}, {"type", "folder"}});
        } else {
            listFolder(path, filter, true, true, true, data);
        }
    } else if (type == "folders") {
        if (path.empty()) {
            // Only a name here, without the trailing "/": "/mnt/usb/" is sent as "/mnt/usb".
            for (const std::string& drive : drives())
                data.push_back({{"name", bareDrive(drive)}});
        } else {
            listFolder(path, filter, true, false, false, data);
        }
    } else if (type == "files") {
        if (path == "$[kalx]") {
            for (const auto& d : host.displays())
                data.push_back({{"name", d.name}, {"path", displayPath(d)}});
        } else if (path == "$[custom_targets]") {
            for (const TargetEntry& t : customTargets(host))
                data.push_back({{"name", t.name}, {"path", t.path}, {"x", t.x}, {"y", t.y}, {"w", t.w}, {"h", t.h}});
        }
        // Reached for the "$[...]" paths and the empty path as well; listable() refuses those, so
        // nothing is added to what the branches above pushed.
        listFolder(path, filter, false, true, false, data);
    }
    return reply;
}

} // namespace

bool getFilesys(ProjectHost& host, net::http::Conn& conn)
{
    return guarded(host.showLog(), conn, "Filesys request", [&] {
        const std::string cmd = conn.query("cmd");
        json reply;
        // Any other command, or none, is answered with a bare "OK" object and status 200.
        if (cmd == "r-query")
            reply = rQuery(host, conn);
        else if (cmd == "dirquery")
            reply = dirQuery(host, conn);
        else
            reply = {{"response", "OK"}};
        // Names are bytes; a name that is no UTF-8 shows with replacement
        // characters rather than emptying the reply.
        return conn.reply(200, reply.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
}

} // namespace orx::route
