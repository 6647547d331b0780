// Reading, scanning and writing the ".ect" target sets.
#include "show/CTargetSet.h"

#include "orx/AtomicFile.h"
#include "orx/PlainFile.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace orx {

namespace {

// A set file holds a handful of one-line elements; anything near this size
// is not one, and reading it whole would only waste memory.
constexpr std::uintmax_t kMaxSetFileSize = 4u << 20;

// Missing is kept apart from failed because Load treats them differently: a missing file is a set
// that may be created, a failed one is a file that must not be overwritten.
enum class FileRead { ok, missing, failed };

// Sorts out by file status what is not there and what is no regular file, then reads at most
// kMaxSetFileSize bytes. A file that is too large counts as failed.
FileRead readSetFile(const fs::path& p, std::string& bytes)
{
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    // Tested before ec, because status may set ec as well when nothing is there, and a missing
    // file would then count as failed.
    if (st.type() == fs::file_type::not_found)
        return FileRead::missing;
    if (ec || st.type() != fs::file_type::regular)
        return FileRead::failed;
    // What is read is checked again: the name may have changed since.
    return orx::readPlainFile(p, bytes, kMaxSetFileSize) ? FileRead::ok : FileRead::failed;
}

// atoi's rule (leading blanks, optional sign, digits, else 0) without its
// undefined result on overflow.
int32_t toInt(const char* text)
{
    // Attribute gives null for an attribute the element lacks, so a missing coordinate becomes 0.
    if (!text)
        return 0;
    // strtol stops at its own limits on overflow, and the clamp narrows that to 32 bits:
    // "99999999999" gives 2147483647, "12px" gives 12 and "abc" gives 0.
    const long v = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Appends the file's targets to the set. Both failures return before the first push_back, so the
// set is untouched when this returns false.
bool parseSet(const std::string& bytes, CTargetSet& set)
{
    // The first argument turns on entity decoding, which undoes appendEscaped when the names are
    // read back.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("ctarget_set");
    if (!root)
        return false;
    // Targets carry the file name without its folder; together with the target's name it forms the
    // full name that find compares.
    const std::string setName = set.path.filename().string();
    for (const tinyxml2::XMLElement* e = root->FirstChildElement("ctarget"); e;
         e = e->NextSiblingElement("ctarget")) {
        CTarget t;
        const char* name = e->Attribute("name");
        t.name = name ? name : "";
        t.x = toInt(e->Attribute("x"));
        t.y = toInt(e->Attribute("y"));
        t.w = toInt(e->Attribute("w"));
        t.h = toInt(e->Attribute("h"));
        t.setName = setName;
        set.push_back(std::move(t));
    }
    return true;
}

// Works character by character, so an ampersand it has written is not escaped again: "a&b" becomes
// "a&amp;b". Other bytes, UTF-8 included, pass through unchanged.
void appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

// The form every other reader of these files expects: no declaration,
// CR LF line ends, one target per line.
std::string setFileBytes(const CTargetSet& set)
{
    std::string out = "<ctarget_set>\r\n";
    for (const CTarget& t : set) {
        // setName is not written, since parseSet takes it from the file's own name.
        out += "    <ctarget name=\"";
        appendEscaped(out, t.name);
        out += "\" x=\"" + std::to_string(t.x) + "\" y=\"" + std::to_string(t.y) + "\" w=\"" +
               std::to_string(t.w) + "\" h=\"" + std::to_string(t.h) + "\"/>\r\n";
    }
    out += "</ctarget_set>\r\n";
    return out;
}

// Names reach add from the network and become file names in the target
// folder: only a plain name keeps the file inside that folder.
bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char ch) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fall under the
        // 0x20 test; the cast keeps such names valid.
        const auto c = static_cast<unsigned char>(ch);
        return c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f;
    });
}

// Looks at the last dot and ignores ASCII case: "wall.ECT" passes, "wall.ect.bak" does not.
bool hasSetExtension(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string_view ext = std::string_view(fileName).substr(dot);
    constexpr std::string_view want = ".ect";
    // Given both ends, equal also compares the lengths, so a longer extension such as ".ects"
    // fails.
    return std::equal(ext.begin(), ext.end(), want.begin(), want.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// A leading dot is what marks a file hidden here; there is no system flag.
bool isSetFile(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !hasSetExtension(name))
        return false;
    std::error_code ec;
    return entry.is_regular_file(ec) && !ec;
}

} // namespace

// ---------------------------------------------------------------- CTarget

std::string CTarget::getFullName() const
{
    return setName + "/" + name;
}

// ---------------------------------------------------------------- CTargetSet

bool CTargetSet::Load(const fs::path& p)
{
    // An empty argument keeps the current path, which add relies on when it calls Load({}).
    if (!p.empty())
        path = p;
    // Old targets and the flag go before reading, so a failed load leaves an empty set rather than
    // stale entries.
    clear();
    unreadable = false;

    std::string bytes;
    const FileRead read = readSetFile(path, bytes);
    // The flag stays false here, so a later Save may create the file.
    if (read == FileRead::missing)
        return false;
    if (read == FileRead::ok && parseSet(bytes, *this))
        return true;
    // Reached when the file could not be read or could not be parsed. The flag makes Save leave
    // the file alone.
    unreadable = true;
    return false;
}

// Takes one of three ways, in this order: keep an unreadable file, delete the file of an empty
// set, or write the targets out. On failure the reason goes to why, if given.
bool CTargetSet::Save(const fs::path& p, std::string* why) const
{
    ScopeLog scope(this, "Save(%s)", p.c_str());
    const fs::path& file = p.empty() ? path : p;
    const auto said = [&](const std::string& reason) {
        if (why)
            *why = "Cannot write custom target file " + file.string() + " (" + reason + ")";
    };

    // Has to come before the test for an empty set: a set that failed to load is empty too, and
    // its file would be deleted below.
    if (unreadable) {
        // Nothing of ours is in it while the set is empty; leaving the file
        // alone then loses nothing.
        if (empty())
            return true;
        said("it could not be read, and is kept as it was");
        return error("Cannot save over unreadable file (%s)", file.c_str());
    }
    if (empty()) {
        std::error_code ec;
        // Removing a file that does not exist sets no error, so an empty set that was never
        // written saves successfully.
        fs::remove(file, ec);
        if (ec) {
            said("cannot delete it: " + ec.message());
            return error("Cannot delete file (%s)", file.c_str());
        }
        return true;
    }
    if (file.filename().empty()) {
        said("no file name");
        return error("Cannot write file (%s)", file.c_str());
    }
    std::string failed, cleared;
    // The text in cleared is logged whether or not the write succeeded; failed goes to both the
    // caller and the log.
    const bool saved = writeFileAtomic(file, setFileBytes(*this), &failed, &cleared);
    if (!cleared.empty())
        log("%s", cleared.c_str());
    if (!saved) {
        said(failed);
        return error("Cannot write file (%s): %s", file.c_str(), failed.c_str());
    }
    return true;
}

// ---------------------------------------------------------------- CTargetSetList

bool CTargetSetList::Load(const fs::path& f)
{
    if (!f.empty())
        folder = f;
    clear();

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return error("Cannot open folder (%s)", folder.c_str());
    // A default-constructed iterator is the end. The loop steps with increment(ec) because ++
    // would throw on a read error.
    for (const fs::directory_iterator last; it != last;) {
        if (isSetFile(*it)) {
            CTargetSet set;
            // The result is ignored on purpose: a file that cannot be read still gets an entry,
            // empty and flagged, so that add finds it by name and Save does not overwrite it.
            set.Load(it->path());
            push_back(std::move(set));
        }
        it.increment(ec);
        if (ec) {
            // A listing that breaks off halfway is dropped, so the caller gets the whole folder or
            // an empty list.
            clear();
            return error("Cannot read folder (%s)", folder.c_str());
        }
    }
    return true;
}

// Returns a copy of the first match, or a default CTarget when no full name fits.
CTarget CTargetSetList::find(const std::string& fullName) const
{
    for (const CTargetSet& set : *this)
        for (const CTarget& t : set)
            if (t.getFullName() == fullName)
                return t;
    return CTarget();
}

// Puts the target into the set named by setName, or into a file of its own when that is empty.
// This changes memory alone; SaveAll writes it to disk.
bool CTargetSetList::add(const CTarget& target)
{
    const std::string file = target.setName.empty() ? target.name + ".ect" : target.setName;
    log("add(%s) name=%s filename=%s", file.c_str(), target.name.c_str(), target.setName.c_str());
    // The bare name is tested, not the one with the extension: an empty name would become ".ect"
    // and ".." would become "...ect", and both would pass as plain.
    const std::string& fileName = target.setName.empty() ? target.name : target.setName;
    if (!isPlainFileName(fileName))
        return error("Invalid file name (%s)", fileName.c_str());

    CTarget copy = target;
    copy.setName = file;
    for (CTargetSet& set : *this) {
        if (set.path.filename().string() != file)
            continue;
        const std::string fullName = copy.getFullName();
        for (const CTarget& t : set)
            if (t.getFullName() == fullName)
                return error("%s already exists", target.name.c_str());
        set.push_back(std::move(copy));
        return true;
    }

    // No loaded set has this file name, but the file may exist on disk. Loading it first keeps its
    // targets when the set is saved, and flags it if it cannot be read.
    CTargetSet set;
    set.path = folder / file;
    // Without a folder the path would be relative to wherever the process
    // runs; there is nothing of ours to read there.
    if (!folder.empty())
        set.Load({});
    set.push_back(std::move(copy));
    push_back(std::move(set));
    return true;
}

// Carries on after a set that fails, so one bad file does not keep the others from being saved.
// The result is false if any failed.
bool CTargetSetList::SaveAll(std::string* why) const
{
    std::error_code ec;
    if (!folder.empty())
        fs::create_directories(folder, ec);
    if (folder.empty() || ec) {
        if (why)
            *why = folder.empty() ? std::string("Cannot write the custom targets (no target folder is set)")
                                  : "Cannot create custom target folder " + folder.string() + " (" + ec.message() + ")";
        return error("Cannot create folder (%s)", folder.c_str());
    }
    bool ok = true;
    for (const CTargetSet& set : *this) {
        std::string failed;
        // The path is built from the current folder and the set's file name, so sets follow a
        // changed folder.
        if (!set.Save(folder / set.path.filename(), &failed)) {
            // ok is still true at the first failure alone, so why keeps that reason and later ones
            // do not replace it.
            if (ok && why)
                *why = failed;
            ok = false;
        }
    }
    return ok;
}

} // namespace orx
