// Every file that holds a user's data (config.xml, project.kdn, the ".ect"
// sets, the uid file) is written through here: the bytes go to a temporary
// file in the same folder, which is flushed and renamed over the old file.
// A failed write leaves the old file whole.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace orx {

// True when `path` now holds exactly `bytes`. On failure `error` (when
// given) says what failed and the file at `path` is as it was.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

} // namespace orx
