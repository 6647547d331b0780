// The project, file-system, thumbnail, verbose and upload routes, and the
// file transfer session, on the engine's show host.
#include "engine/ShowHost.h"
#include "orx/net/http/Server.h"
#include "remote/FileRoutes.h"
#include "remote/RouteKit.h"

namespace orx {

void addFileRoutes(ShowHost& host, net::http::Server& server)
{
    using net::http::Conn;
    server.route("GET", "op/filesys", [&host](Conn& c) { return route::getFilesys(host, c); });
    server.routeStream("POST", "op/upload", [&host](Conn& c) { return route::postUpload(host, c); });
    server.route("GET", "project", [&host](Conn& c) { return route::getProject(host, c); });
    server.routePrefix("POST", "project/", [&host](Conn& c) { return route::postProject(host, c); });
    server.route("GET", "verbose", [&host](Conn& c) { return route::getVerbose(host, c); });
    server.route("GET", "thumbnail", [&host](Conn& c) { return route::getThumbnail(host, c); });
    server.setSessionLimit(route::kTransferKind, route::kMaxTransfers);
}

} // namespace orx
