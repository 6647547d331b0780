// The routes that show and change the player's settings and describe the
// machine it runs on: "sys/" (configuration, status, run-time options,
// audio devices, deleting media files), "net/" (where the player and the
// service can be reached), "op/mediainfo" (one media file described), and
// the "performance-graphs" session (live timing of the frames and the
// playing media). Like the other route files they reach the show only
// through its host.
#pragma once
#include "orx/net/http/Conn.h"

#include <string>

namespace orx {

class MediaInfoLib;
class InfoHost;
class ShowHost;
class SystemHost;
struct PerfSample;
namespace net {
class Instance;
namespace http {
class Server;
}
} // namespace net

namespace route {

bool getSys(SystemHost& host, net::http::Conn& conn);
bool postSys(SystemHost& host, net::http::Conn& conn);

// GET "net/info" from the configuration's http_server entries and the
// host's addresses of `instance`.
bool getNet(SystemHost& host, const net::Instance& instance, net::http::Conn& conn);

// GET "op/mediainfo?<file>" through `lib`.
bool getMediaInfo(MediaInfoLib& lib, net::http::Conn& conn);
// Media descriptions at once: each may hold its worker for the library's
// read time (MediaInfoLib::kReadTime), so more would let a few peers asking
// for huge files keep every worker, and every other desk, waiting. More are
// answered 503 at once.
constexpr int kDescribingAtOnce = 4;

// Hands a "performance-graphs" upgrade request to a session of its own;
// false, with nothing sent, when it is no upgrade request.
bool startPerformanceGraphs(InfoHost& host, net::http::Conn& conn);
// One message of the session: the graphs of `sample`.
std::string performanceMessage(const PerfSample& sample);
// The session kind and how many may run at once: each holds a thread and a
// socket for as long as its browser stays.
inline const std::string kPerfSessionKind = "performance-graphs";
constexpr int kMaxPerfSessions = 8;

} // namespace route

// Registers "sys/", "net/" and "op/mediainfo" on `server`.
void addSystemRoutes(ShowHost& host, const net::Instance& instance, net::http::Server& server);

} // namespace orx
