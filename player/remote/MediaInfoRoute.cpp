// GET "op/mediainfo?<file>": the media description library's report of one
// file, passed through as it gives it. A file is read within a bound of
// time, and no longer than its asker waits for the report.
#include "orx/net/Socket.h"
#include "orx/net/http/Conn.h"
#include "remote/MediaInfoLib.h"
#include "remote/SystemRoutes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orx {

namespace {

constexpr const char* kUnavailable = "Unable to load MediaInfo.dll";

std::atomic<int> describing{0};

class DescribeSlot {
public:
    DescribeSlot() : held(describing.fetch_add(1) < route::kDescribingAtOnce) {}
    ~DescribeSlot() { describing.fetch_sub(1); }
    DescribeSlot(const DescribeSlot&) = delete;
    DescribeSlot& operator=(const DescribeSlot&) = delete;
    const bool held;
};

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
    const DescribeSlot slot;
    if (!slot.held)
        return conn.replyStatus(503);
    const std::shared_ptr<net::Socket> socket = conn.socket;
    int openError = 0;
    const std::optional<std::string> report = lib.describe(
        file, [&socket] { return socket && !socket->peerGone(); }, MediaInfoLib::kReadTime, &openError);
    if (openError == EMFILE || openError == ENFILE)
        return conn.reply(500, std::string("Cannot open the file: ") + std::strerror(openError), "text/plain");
    if (openError != 0)
        return conn.replyStatus(404); // no regular file any more
    if (!report)
        return conn.reply(200, kUnavailable, "application/json");
    return conn.reply(200, *report, "application/json");
}

} // namespace orx
