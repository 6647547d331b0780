// Remote control's start: the network instance, the HTTP server with its
// WebSocket dispatch and routes, one HTTP listener per configured address,
// the TCP control listeners and the OSC input and output sockets.
#include "engine/Engine.h"
#include "plat/thread.h"
#include "remote/FileRoutes.h"
#include "remote/OscControl.h"
#include "remote/RemoteLimits.h"
#include "remote/RouteKit.h"
#include "remote/SystemRoutes.h"
#include "remote/TcpControl.h"

#include <exception>
#include <string>
#include <vector>

namespace orx {

namespace {

constexpr const char* kServerName = "Orvanta";
constexpr int kHttpWorkers = 30;
// The desks' table bounds the sessions; the server runs a few more, so
// that a newcomer is read while the session it made room for ends.
constexpr int kTcpSessionThreads = 128;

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

} // namespace

bool Engine::comm_Start(const std::string& uiFolder, int)
{
    ScopeLog scope(this, "comm_Start(%s)", uiFolder.c_str());
    // Without the host's addresses "*" expands to nothing; the rest still starts.
    remote.netInstance.init();
    remote.httpServer.set(kServerName, uiFolder, kHttpWorkers, [this](net::http::Conn& c) { return wsDispatch(c); });
    // Every route that holds its body takes one JSON command; uploads are
    // streamed and have their own bound.
    remote.httpServer.limits.request.maxContentLength = static_cast<int64_t>(kMaxRemoteBody);
    remote.httpServer.setSessionLimit(CommClientInfoHandlerList::kSessionKind,
                                      CommClientInfoHandlerList::kSessionThreads);
    addOpRoutes(*this, remote.httpServer);
    addPlaylistRoutes(*this, remote.httpServer);
    addSystemRoutes(*this, remote.httpServer);
    addFileRoutes(*this, remote.httpServer);

    std::vector<Config::HttpServerAddr> entries;
    std::vector<Config::NetAddr> tcpEntries;
    std::vector<Config::NetAddr> oscEntries;
    {
        std::lock_guard lk(showMutex);
        entries = config.httpServer;
        tcpEntries = config.tcpControl;
        oscEntries = config.oscIn;
    }
    for (const Config::HttpServerAddr& entry : entries) {
        for (const std::string& address : addressesOf(entry.ip, remote.netInstance)) {
            if (remote.httpServer.start(address, entry.orvanta_port))
                log_Print("[OK] Serving on (%s:%d)", address.c_str(), entry.orvanta_port);
            else
                error("Cannot serve on (%s:%d)", address.c_str(), entry.orvanta_port);
        }
    }

    remote.tcpServer.set(kTcpSessionThreads,
                        [this](net::Socket& s) { remote::serveControlPeer(*this, remote.desks, s); });
    for (const Config::NetAddr& entry : tcpEntries) {
        for (const std::string& address : addressesOf(entry.ip, remote.netInstance)) {
            if (remote.tcpServer.start(address, entry.port))
                log_Print("[OK] TCP Control serving on (%s:%d)", address.c_str(), entry.port);
            else
                error("Cannot serve TCP Control on (%s:%d)", address.c_str(), entry.port);
        }
    }

    std::vector<net::Socket*> oscSockets;
    {
        std::lock_guard lk(remote.oscInMutex);
        for (const Config::NetAddr& entry : oscEntries) {
            for (const std::string& address : addressesOf(entry.ip, remote.netInstance)) {
                auto socket = std::make_unique<net::Socket>();
                if (!socket->bindUdp(address, entry.port)) {
                    error("Cannot listen OSC on (%s:%d)", entry.ip.c_str(), entry.port);
                    continue;
                }
                log_Print("[OK] OSC Listening on (%s:%d)", address.c_str(), entry.port);
                oscSockets.push_back(socket.get());
                remote.oscInListeners.push_back(std::move(socket));
            }
        }
    }
    for (net::Socket* socket : oscSockets) {
        try {
            remote.oscThreads.emplace_back([this, socket] {
                plat::setCurrentThreadName("osc-recv");
                remote::oscReceive(*this, *socket);
            });
        } catch (const std::exception&) {
            error("Cannot listen OSC on (%s:%d)", socket->address.c_str(), socket->port);
        }
    }
    remote.oscOut.create(net::Socket::kDatagram);
    return true;
}

bool Engine::wsDispatch(net::http::Conn& conn)
{
    if (conn.path == "filetransfer")
        return route::fileTransfer(*this, conn);
    if (conn.path == "info")
        return remote.infoClients.run(conn);
    if (conn.path == "performance-graphs")
        return route::startPerformanceGraphs(*this, conn);
    return false;
}

} // namespace orx
