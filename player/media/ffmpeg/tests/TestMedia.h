// Media files made by the ffmpeg command-line tool when a test first asks
// for them, the probe's packet counts, and a capture of the module log.
#pragma once

#include "orx/test/LogLines.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace testmedia {

// A file of the recipe table by name ("av.mp4", "tone48.wav", ...), made
// once per process in a temporary folder that is removed at exit. Fails
// the calling test when the tool fails.
std::filesystem::path file(const std::string& name);

// Packets per stream index, as the probe counts them.
std::map<int, int64_t> probePacketCounts(const std::filesystem::path& path);

// The module log's lines; the log also goes to a file in the temporary
// folder.
class LogCapture : public orx::test::LogLines {
public:
    LogCapture();
};

} // namespace testmedia
