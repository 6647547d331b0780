/*
 * Decides whether a path given as text names a file in one of the given folders, and returns
 * either the path to use or the reason for refusing it. The folder part must exist and is compared
 * with its links resolved; the last component is joined back as it was. File system errors come
 * back as refusals through error codes.
 */
#include "remote/FolderContainment.h"

#include <algorithm>
#include <system_error>

namespace orx::route {

namespace fs = std::filesystem;

namespace {

bool hasControlByte(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Both canonical: `inner` is `outer` or lies below it, compared by whole
// components (so "/media2" is not inside "/media").
bool within(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

ContainedPath containedFile(const std::string& text, const std::vector<fs::path>& folders)
{
    if (text.empty())
        return {{}, "no path"};
    if (hasControlByte(text))
        return {{}, "a control byte in the path"};
    std::error_code ec;
    const fs::path given = fs::absolute(fs::path(text), ec);
    if (ec)
        return {{}, "no such folder"};
    const fs::path name = given.filename();
    // "/media/" has an empty last component, and "/media/.." ends in "..".
    if (name.empty() || name == "." || name == "..")
        return {{}, "not a file name"};
    const fs::path folder = fs::canonical(given.parent_path(), ec);
    if (ec)
        return {{}, "no such folder"};
    for (const fs::path& allowed : folders) {
        if (allowed.empty())
            continue;
        // Each call sets `ec` anew, so a folder that cannot be resolved is passed over without
        // spoiling the next.
        const fs::path root = fs::canonical(allowed, ec);
        if (!ec && within(folder, root))
            return {folder / name, {}};
    }
    return {{}, "outside the media, target and project folders"};
}

} // namespace orx::route
