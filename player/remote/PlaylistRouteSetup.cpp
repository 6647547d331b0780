// The engine's op and playlist route handlers, which keep their names, on
// the routes that reach the show through the engine's show host.
#include "engine/Engine.h"
#include "orx/net/http/Server.h"
#include "remote/RouteKit.h"

namespace orx {

bool Engine::httpPostOp(net::http::Conn& conn) { return route::postOp(*this, conn); }

void addOpRoutes(Engine& engine, net::http::Server& server)
{
    using net::http::Conn;
    server.route("GET", "op", [](Conn& c) { return c.replyStatus(404); });
    server.route("POST", "op", [&engine](Conn& c) { return engine.httpPostOp(c); });
}

bool Engine::httpGetPlaylist(net::http::Conn& conn) { return route::getPlaylist(*this, conn); }

bool Engine::httpPostPlaylist(net::http::Conn& conn) { return route::postPlaylist(*this, conn); }

void addPlaylistRoutes(Engine& engine, net::http::Server& server)
{
    using net::http::Conn;
    server.routePrefix("GET", "playlist/", [&engine](Conn& c) { return engine.httpGetPlaylist(c); });
    server.routePrefix("POST", "playlist/", [&engine](Conn& c) { return engine.httpPostPlaylist(c); });
}

} // namespace orx
