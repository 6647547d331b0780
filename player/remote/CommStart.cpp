// Remote control's start: the network instance, the HTTP server with its
// WebSocket dispatch and routes, and one HTTP listener per configured
// address.
#include "engine/Engine.h"

#include <string>
#include <vector>

namespace orx {

namespace {

constexpr const char* kServerName = "Orvanta";
constexpr int kHttpWorkers = 30;

// An address setting: "*" stands for every address of the host, in the
// instance's order.
std::vector<std::string> addressesOf(const std::string& ip, const net::Instance& instance)
{
    if (ip != "*")
        return {ip};
    std::vector<std::string> out;
    for (const net::Instance::Address& a : instance.addresses)
        out.push_back(a.ip);
    return out;
}

void addRoutes(Engine& engine, net::http::Server& server)
{
    using net::http::Conn;
    server.route("GET", "op", [](Conn& c) { return c.replyStatus(404); });
    server.route("POST", "op", [&engine](Conn& c) { return engine.httpPostOp(c); });
    server.routePrefix("GET", "playlist/", [&engine](Conn& c) { return engine.httpGetPlaylist(c); });
    server.routePrefix("POST", "playlist/", [&engine](Conn& c) { return engine.httpPostPlaylist(c); });
}

} // namespace

bool Engine::comm_Start(const std::string& uiFolder, int)
{
    ScopeLog scope(this, "comm_Start(%s)", uiFolder.c_str());
    // Without the host's addresses "*" expands to nothing; the rest still starts.
    netInstance.init();
    httpServer.set(kServerName, uiFolder, kHttpWorkers, [this](net::http::Conn& c) { return wsDispatch(c); });
    httpServer.setSessionLimit(CommClientInfoHandlerList::kSessionKind, CommClientInfoHandlerList::kMaxSessions);
    addRoutes(*this, httpServer);

    std::vector<Config::HttpServerAddr> entries;
    {
        std::lock_guard lk(showMutex);
        entries = config.httpServer;
    }
    for (const Config::HttpServerAddr& entry : entries) {
        for (const std::string& address : addressesOf(entry.ip, netInstance)) {
            if (httpServer.start(address, entry.orvanta_port))
                log_Print("[OK] Serving on (%s:%d)", address.c_str(), entry.orvanta_port);
            else
                error("Cannot serve on (%s:%d)", address.c_str(), entry.orvanta_port);
        }
    }
    return true;
}

bool Engine::wsDispatch(net::http::Conn& conn)
{
    if (conn.path == "info")
        return infoClients.run(conn);
    return false;
}

} // namespace orx
