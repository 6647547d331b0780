// The system, network and media information routes on the engine's show
// host, and the performance graphs session's cap.
#include "engine/ShowHost.h"
#include "orx/net/http/Server.h"
#include "remote/MediaInfoLib.h"
#include "remote/SystemRoutes.h"

namespace orx {

void addSystemRoutes(ShowHost& host, const net::Instance& instance, net::http::Server& server)
{
    using net::http::Conn;
    server.route("GET", "op/mediainfo", [](Conn& c) { return route::getMediaInfo(MediaInfoLib::process(), c); });
    server.routePrefix("GET", "sys/", [&host](Conn& c) { return route::getSys(host, c); });
    server.routePrefix("POST", "sys/", [&host](Conn& c) { return route::postSys(host, c); });
    server.routePrefix("GET", "net/", [&host, &instance](Conn& c) { return route::getNet(host, instance, c); });
    server.setSessionLimit(route::kPerfSessionKind, route::kMaxPerfSessions);
}

} // namespace orx
