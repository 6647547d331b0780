// Media files made by the ffmpeg command-line tool when a test first asks
// for them, the probe's packet counts, and a capture of the module log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testmedia {

// A file of the recipe table by name ("av.mp4", "tone48.wav", ...), made
// once per process in a temporary folder that is removed at exit. Fails
// the calling test when the tool fails.
std::filesystem::path file(const std::string& name);

// Packets per stream index, as the probe counts them.
std::map<int, int64_t> probePacketCounts(const std::filesystem::path& path);

// Opens the module log on a temporary file and keeps every line without its
// time stamp.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    size_t count(const std::string& line) const;
    // Lines that start with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix) const;
    void clear();

private:
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace testmedia
