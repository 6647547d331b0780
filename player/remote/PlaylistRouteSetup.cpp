// Remote control's op and playlist route handlers, which keep their names,
// on the routes that reach the show through its host.
#include "engine/ShowHost.h"
#include "orx/net/http/Server.h"
#include "remote/RemoteControl.h"
#include "remote/RouteKit.h"

namespace orx {

bool RemoteControl::httpPostOp(net::http::Conn& conn) { return route::postOp(host, conn); }

void addOpRoutes(RemoteControl& remote, net::http::Server& server)
{
    using net::http::Conn;
    server.route("GET", "op", [](Conn& c) { return c.replyStatus(404); });
    server.route("POST", "op", [&remote](Conn& c) { return remote.httpPostOp(c); });
}

bool RemoteControl::httpGetPlaylist(net::http::Conn& conn) { return route::getPlaylist(host, conn); }

bool RemoteControl::httpPostPlaylist(net::http::Conn& conn) { return route::postPlaylist(host, conn); }

void addPlaylistRoutes(RemoteControl& remote, net::http::Server& server)
{
    using net::http::Conn;
    server.routePrefix("GET", "playlist/", [&remote](Conn& c) { return remote.httpGetPlaylist(c); });
    server.routePrefix("POST", "playlist/", [&remote](Conn& c) { return remote.httpPostPlaylist(c); });
}

} // namespace orx
