// The INI files of the toolkit: read and written with the results the
// Windows private-profile functions give, so that a file moves between the
// two systems unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tbui::app::ini {

// The value of `key` in `section` (both compared without case, blanks
// around names and values ignored, one pair of matching quotes around the
// value removed); `def` when the file, the section or the key is missing.
std::string read(const std::filesystem::path& file, const std::string& section, const std::string& key,
                 const std::string& def);

// Sets `key` in `section` to `value`, keeping every other line; a missing
// key is added at the end of its section, a missing section at the end of
// the file. The file is written to a temporary file beside it and renamed
// over it, so a failed write leaves the old file whole. False on failure.
bool write(const std::filesystem::path& file, const std::string& section, const std::string& key,
           const std::string& value);
// Several keys of one section in one write: all of them or none.
bool write(const std::filesystem::path& file, const std::string& section,
           const std::vector<std::pair<std::string, std::string>>& values);

} // namespace tbui::app::ini
