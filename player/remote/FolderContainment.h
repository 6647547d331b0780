// Where a file named by a network peer may be acted on: only inside the
// folders the configuration gives for that purpose, after every link of
// the folders on the way has been followed, and only as a plain name in
// the folder it ends in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orx::route {

struct ContainedPath {
    // The file in its folder, with the folder's links resolved; empty when
    // the path was refused.
    std::filesystem::path path;
    // Why the path was refused, for the log.
    std::string refusal;
};

// `text` as a file inside one of `folders` (a relative text is taken from
// the current folder). Refused: an empty text or one with a control byte,
// a path ending in a folder name, "." or "..", and a file whose folder,
// its links followed, lies in none of `folders` (folders that do not exist
// count for nothing). The file itself need not exist.
ContainedPath containedFile(const std::string& text, const std::vector<std::filesystem::path>& folders);

} // namespace orx::route
