// Remote control's start: the network instance, the HTTP server with its
// WebSocket dispatch and routes, one HTTP listener per configured address,
// the TCP control listeners and the OSC input and output sockets.
#include "engine/ShowHost.h"
#include "plat/thread.h"
#include "remote/FileRoutes.h"
#include "remote/OscControl.h"
#include "remote/RemoteControl.h"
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

bool RemoteControl::comm_Start(const std::string& uiFolder)
{
    const tb::log::Obj& hostLog = host.showLog();
    tb::log::Obj::ScopeLog scope(&hostLog, "comm_Start(%s)", uiFolder.c_str());
    // Without the host's addresses "*" expands to nothing; the rest still starts.
    netInstance.init();
    httpServer.set(kServerName, uiFolder, kHttpWorkers, [this](net::http::Conn& c) { return wsDispatch(c); });
    // Every route that holds its body takes one JSON command; uploads are
    // streamed and have their own bound.
    httpServer.limits.request.maxContentLength = static_cast<int64_t>(kMaxRemoteBody);
    httpServer.setSessionLimit(CommClientInfoHandlerList::kSessionKind,
                                      CommClientInfoHandlerList::kSessionThreads);
    addOpRoutes(*this, httpServer);
    addPlaylistRoutes(*this, httpServer);
    addSystemRoutes(host, netInstance, httpServer);
    addFileRoutes(host, httpServer);

    std::vector<Config::HttpServerAddr> entries;
    std::vector<Config::NetAddr> tcpEntries;
    std::vector<Config::NetAddr> oscEntries;
    {
        const ShowLock held(host.showState(), ShowLock::kReadOnly);
        entries = held.config().httpServer;
        tcpEntries = held.config().tcpControl;
        oscEntries = held.config().oscIn;
    }
    for (const Config::HttpServerAddr& entry : entries) {
        for (const std::string& address : addressesOf(entry.ip, netInstance)) {
            if (httpServer.start(address, entry.orvanta_port))
                log_Print("[OK] Serving on (%s:%d)", address.c_str(), entry.orvanta_port);
            else
                hostLog.error("Cannot serve on (%s:%d)", address.c_str(), entry.orvanta_port);
        }
    }

    tcpServer.set(kTcpSessionThreads,
                        [this](net::Socket& s) { remote::serveControlPeer(host, desks, s); });
    for (const Config::NetAddr& entry : tcpEntries) {
        for (const std::string& address : addressesOf(entry.ip, netInstance)) {
            if (tcpServer.start(address, entry.port))
                log_Print("[OK] TCP Control serving on (%s:%d)", address.c_str(), entry.port);
            else
                hostLog.error("Cannot serve TCP Control on (%s:%d)", address.c_str(), entry.port);
        }
    }

    std::vector<net::Socket*> oscSockets;
    {
        std::lock_guard lk(oscInMutex);
        for (const Config::NetAddr& entry : oscEntries) {
            for (const std::string& address : addressesOf(entry.ip, netInstance)) {
                auto socket = std::make_unique<net::Socket>();
                if (!socket->bindUdp(address, entry.port)) {
                    hostLog.error("Cannot listen OSC on (%s:%d)", entry.ip.c_str(), entry.port);
                    continue;
                }
                log_Print("[OK] OSC Listening on (%s:%d)", address.c_str(), entry.port);
                oscSockets.push_back(socket.get());
                oscInListeners.push_back(std::move(socket));
            }
        }
    }
    for (net::Socket* socket : oscSockets) {
        try {
            oscThreads.emplace_back([this, socket] {
                plat::setCurrentThreadName("osc-recv");
                remote::oscReceive(host, oscInMutex, *socket);
            });
        } catch (const std::exception&) {
            hostLog.error("Cannot listen OSC on (%s:%d)", socket->address.c_str(), socket->port);
        }
    }
    oscOut.create(net::Socket::kDatagram);
    return true;
}

bool RemoteControl::wsDispatch(net::http::Conn& conn)
{
    if (conn.path == "filetransfer")
        return route::fileTransfer(host, conn);
    if (conn.path == "info")
        return infoClients.run(conn);
    if (conn.path == "performance-graphs")
        return route::startPerformanceGraphs(host, conn);
    return false;
}

RemoteControl::RemoteControl(ShowHost& show) : host(show), infoClients(show) {}

RemoteControl::~RemoteControl()
{
    stopServing();
    {
        std::lock_guard lk(oscInMutex);
        for (auto& s : oscInListeners)
            s->close();
    }
    for (auto& t : oscThreads)
        t.join();
}

void RemoteControl::stopServing()
{
    if (!httpServer.listenerAddresses().empty())
        httpServer.stop();
}

} // namespace orx
