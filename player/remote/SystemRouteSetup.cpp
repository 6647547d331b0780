// The system, network and media information routes on the engine's show
// host, and the performance graphs session's cap.
#include "engine/Engine.h"
#include "orx/net/http/Server.h"
#include "remote/MediaInfoLib.h"
#include "remote/SystemRoutes.h"

namespace orx {

void addSystemRoutes(Engine& engine, net::http::Server& server)
{
    using net::http::Conn;
    server.route("GET", "op/mediainfo", [](Conn& c) { return route::getMediaInfo(MediaInfoLib::process(), c); });
    server.routePrefix("GET", "sys/", [&engine](Conn& c) { return route::getSys(engine, c); });
    server.routePrefix("POST", "sys/", [&engine](Conn& c) { return route::postSys(engine, c); });
    server.routePrefix("GET", "net/", [&engine](Conn& c) { return route::getNet(engine, engine.remote.netInstance, c); });
    server.setSessionLimit(route::kPerfSessionKind, route::kMaxPerfSessions);
}

} // namespace orx
