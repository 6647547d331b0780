// Writes NotchLC packets into a QuickTime file, so that players and the
// ffmpeg tool can read what the test encoder makes.
#pragma once

#include <string>
#include <vector>

namespace orx::notchlcgen {

// One packet per frame at `fps` frames per second. False with a reason in
// `error` when the file cannot be written.
bool writeMov(const std::string& path, int width, int height, const std::vector<std::string>& packets, int fps,
              std::string* error);

} // namespace orx::notchlcgen
