/*
 * Finds the numbered files that belong with a given one and indexes them by number. The name is
 * split into prefix, number and extension, and each file of the folder that shares the prefix and
 * extension joins the sequence. Numbers may have gaps; the lookups by number report those as
 * missing.
 */
#include "tbx_64/CtbxFileSeq.h"
#include "KitFail.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

using tbx64_internal::kFail;

// A number of -1 marks a name that cannot belong to a sequence.
struct NameParts {
    std::string prefix;
    std::string ext;  // without the dot
    int number = -1;
};

// "clip_0012.jpg" -> {"clip_", "jpg", 12}; number -1 without digits before
// the extension. Runs too long for an int are not index numbers.
NameParts split(const std::string& name)
{
    NameParts p;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return p;
    p.ext = name.substr(dot + 1);
    // Walks back from the dot over the digits. In "clip_0012.jpg" the dot is at 9 and d stops at
    // 5, which leaves "clip_" and "0012".
    size_t d = dot;
    while (d > 0 && std::isdigit(static_cast<unsigned char>(name[d - 1])))
        --d;
    // At most nine digits pass, so the largest value is 999999999 and stoi cannot overflow an int.
    if (d == dot || dot - d > 9)
        return p;
    p.prefix = name.substr(0, d);
    p.number = std::stoi(name.substr(d, dot - d));
    return p;
}

} // namespace

// Only the name's pattern is used, so the given file itself need not exist as long as another one
// matches.
int CtbxFileSeq::CreateFromFilePath(const char* path)
{
    Destroy();
    if (!path || !*path)
        return kFail;
    std::string full = path;
    size_t slash = full.rfind('/');
    // No slash means the current folder. A slash at position 0 is kept, as the root folder would
    // otherwise become an empty string.
    std::string folder = slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
    NameParts want = split(slash == std::string::npos ? full : full.substr(slash + 1));
    if (want.number < 0 || want.ext.size() >= sizeof extension)
        return kFail;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return kFail;
    while (dirent* e = ::readdir(dir)) {
        NameParts p = split(e->d_name);
        // The prefix must match exactly, but the extension may differ in case.
        if (p.number < 0 || p.prefix != want.prefix || ::strcasecmp(p.ext.c_str(), want.ext.c_str()) != 0)
            continue;
        std::string itemPath = folder;
        if (folder != "/")
            itemPath += '/';
        itemPath += e->d_name;
        struct stat st {};
        // 259 characters and a terminator fill the 260 bytes that FillNameByIndexNum writes.
        if (::stat(itemPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || itemPath.size() > 259)
            continue;
        // Two spellings of one number (7 and 007): the first by name wins,
        // so the choice does not depend on the directory order.
        auto it = items_.find(p.number);
        // Here "clip_007.jpg" beats "clip_7.jpg", because '0' sorts before '7'.
        if (it == items_.end() || itemPath < it->second.path)
            items_[p.number] = Item{itemPath, static_cast<int64_t>(st.st_size)};
    }
    ::closedir(dir);
    if (items_.empty())
        return kFail;
    // Relies on items_ being ordered by number, so its ends are the lowest and highest index.
    firstIndex = items_.begin()->first;
    lastIndex = items_.rbegin()->first;
    minSize = maxSize = items_.begin()->second.size;
    for (const auto& [n, item] : items_) {
        minSize = std::min(minSize, item.size);
        maxSize = std::max(maxSize, item.size);
    }
    std::snprintf(extension, sizeof extension, "%s", want.ext.c_str());
    return 0;
}

// An empty source is refused and leaves this object as it was.
int CtbxFileSeq::Copy(const CtbxFileSeq* other)
{
    if (!other || other->items_.empty())
        return kFail;
    if (other != this)
        *this = *other;
    return 0;
}

void CtbxFileSeq::Destroy()
{
    items_.clear();
    // With first at 0 and last at -1, a loop from first to last does not run on an empty sequence.
    firstIndex = 0;
    lastIndex = -1;
    minSize = maxSize = 0;
    extension[0] = 0;
}

// The caller's buffer must hold 260 bytes. It is set to an empty string when the number is
// missing.
int CtbxFileSeq::FillNameByIndexNum(char* path, int n) const
{
    if (!path)
        return kFail;
    path[0] = 0;
    auto it = items_.find(n);
    if (it == items_.end())
        return kFail;
    std::snprintf(path, 260, "%s", it->second.path.c_str());
    return 0;
}

// Gives 0 for a missing number, the same as for an empty file.
int64_t CtbxFileSeq::GetSizeByIndexNum(int n) const
{
    auto it = items_.find(n);
    return it == items_.end() ? 0 : it->second.size;
}
