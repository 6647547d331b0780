// GET "op/mediainfo?<file>": the media description library's report of one
// file, passed through as it gives it.
#include "remote/MediaInfoLib.h"
#include "remote/SystemRoutes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orx {

namespace {

constexpr const char* kUnavailable = "Unable to load MediaInfo.dll";

} // namespace

bool route::getMediaInfo(MediaInfoLib& lib, net::http::Conn& conn)
{
    // The whole query is the path; the request line was decoded already.
    const std::string& file = conn.rawQuery;
    // Only regular files: the library would read a device or a pipe for
    // ever, holding the worker.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return conn.replyStatus(404);
    const std::optional<std::string> report = lib.describe(file);
    if (!report)
        return conn.reply(200, kUnavailable, "application/json");
    return conn.reply(200, *report, "application/json");
}

} // namespace orx
