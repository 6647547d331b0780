#include "thumb/Thumbnail.h"

#include "orx/PlainFile.h"
#include "plat/process.h"
#include "tb/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orx {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// How long a tool that was asked to stop gets to end before it is left.
constexpr uint32_t kStopGraceMs = 2000;

// Thumbnails are the engine's business; their lines carry its name.
class EngineLog : public tb::log::Obj {
public:
    const char* logObjName() const override { return "Engine"; }
};

fs::path findTool(const fs::path& programFolder)
{
    for (const char* name : {"ffmpeg", "ffmpeg.exe"}) {
        const fs::path candidate = programFolder / "DLLs" / name;
        if (plat::isExecutableFile(candidate.string()))
            return candidate;
    }
    return plat::searchPath("ffmpeg");
}

// Stills are read from their start; anything else may open on black, so
// the frame at one second is taken.
bool isStill(const fs::path& source)
{
    std::string ext = source.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return ext == ".JPG" || ext == ".PNG";
}

// Both paths go with "file:" so that ffmpeg takes neither for an option
// (a name starting with "-") nor for a protocol (a name with ":").
std::vector<std::string> toolArguments(const fs::path& tool, const fs::path& source, const fs::path& thumbnail)
{
    std::vector<std::string> argv{tool.string()};
    if (!isStill(source))
        argv.insert(argv.end(), {"-ss", "00:00:01.00"});
    argv.insert(argv.end(), {"-i", "file:" + source.string()});
    argv.insert(argv.end(), {"-vframes", "1", "-vf", "scale=320:320:force_original_aspect_ratio=decrease"});
    argv.push_back("file:" + thumbnail.string());
    // Without -nostdin ffmpeg reads the player's terminal for its keys, and
    // a player in the background is stopped for it until the time-out.
    argv.insert(argv.end(), {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"});
    return argv;
}

// False when the tool had to be stopped for taking too long; a tool that
// cannot be started simply makes nothing.
bool runTool(const std::vector<std::string>& argv, const fs::path& workingFolder, std::chrono::milliseconds timeout)
{
    plat::SpawnOptions options;
    options.workingFolder = workingFolder.string();
    const plat::Pid pid = plat::spawn(argv, options);
    if (!pid)
        return true;
    // kInfinite is one past the longest wait.
    const auto ms = static_cast<uint32_t>(std::clamp<int64_t>(timeout.count(), 0, 0xFFFFFFFE));
    if (plat::waitForExit(pid, ms))
        return true;
    plat::terminate(pid);
    plat::waitForExit(pid, kStopGraceMs);
    return false;
}

// What thumbnailName makes: 16 lower-case hexadecimal digits and ".jpg".
bool isThumbnailName(const std::string& name)
{
    constexpr size_t kDigits = 16;
    return name.size() == kDigits + 4 && name.ends_with(".jpg") &&
           std::all_of(name.begin(), name.begin() + kDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

std::string thumbnailName(const fs::path& source)
{
    uint64_t hash = kFnvOffsetBasis;
    for (const char c : source.native()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    return fmt::format("{:016x}.jpg", hash);
}

fs::path makeThumbnail(const fs::path& dataFolder, const fs::path& programFolder, const fs::path& source,
                       std::chrono::milliseconds timeout)
{
    const fs::path fallback = dataFolder / "default_thumbnail.jpg";
    const EngineLog logger;

    // Any file-system error gives the default picture: a thumbnail is never
    // worth failing a request for.
    std::error_code ec;
    const fs::path real = fs::canonical(source, ec);
    if (ec || !fs::is_regular_file(real, ec) || ec)
        return fallback;
    const fs::path thumbnail = dataFolder / "thumbnails" / thumbnailName(real);
    if (isPlainFile(thumbnail))
        return thumbnail;
    // Whatever else took the cache's name (a FIFO would hold the tool that
    // writes it until its time-out) is made again.
    if (fs::exists(fs::symlink_status(thumbnail, ec)) && !fs::remove(thumbnail, ec))
        return fallback;
    fs::create_directories(thumbnail.parent_path(), ec);
    if (ec) {
        logger.error("Invalid path to thumbnail source (%s)", thumbnail.c_str());
        return fallback;
    }

    // ffmpeg runs in its own folder: relative paths would point elsewhere.
    const fs::path thumbnailAbs = fs::absolute(thumbnail, ec);
    const fs::path tool = findTool(programFolder);
    if (ec || tool.empty())
        return fallback;
    const fs::path toolFolder = programFolder / "DLLs";
    const bool inToolFolder = fs::is_directory(toolFolder, ec) && !ec;

    const std::vector<std::string> argv = toolArguments(tool, real, thumbnailAbs);
    if (!runTool(argv, inToolFolder ? toolFolder : fs::path(), timeout)) {
        logger.error("Thumbnail tool stopped after %lld ms (%s)", static_cast<long long>(timeout.count()),
                     source.c_str());
        // A stopped ffmpeg may have left half a picture, which would
        // otherwise be served from the cache for good.
        fs::remove(thumbnail, ec);
        return fallback;
    }
    if (!isPlainFile(thumbnail))
        return fallback;
    pruneThumbnails(thumbnail.parent_path(), kThumbnailsKept);
    return thumbnail;
}

void pruneThumbnails(const fs::path& folder, size_t kept)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> thumbnails;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isThumbnailName(it->path().filename().string()))
            continue;
        std::error_code timeError;
        const fs::file_time_type written = it->last_write_time(timeError);
        if (!timeError)
            thumbnails.emplace_back(written, it->path());
    }
    if (thumbnails.size() <= kept)
        return;
    std::sort(thumbnails.begin(), thumbnails.end());
    // Another request may have removed one already.
    for (size_t i = 0; i + kept < thumbnails.size(); ++i)
        fs::remove(thumbnails[i].second, ec);
}

} // namespace orx
