// Remote control: the network instance, the info clients and the servers
// (HTTP with its WebSocket sessions, the control desks' TCP lines, OSC in
// and out). It reaches the show only through its host; the engine reaches
// it only through RemoteLink.
//
// Threads: the main thread makes it, runs comm_Start once after the
// engine's Start, and oscSendStatus once per main-loop pass; route
// handlers, sessions and the OSC receive threads run on threads of their
// own until stopServing (or the destructor).
//
// Locks: the info clients' mutex and the OSC input mutex are leaves; the
// show lock is taken only through the host, never while either is held.
// The info clients come before the server: the server's sessions, which
// use them, end when the server goes.
#pragma once
#include "engine/RemoteLink.h"
#include "orx/net/Instance.h"
#include "orx/net/LineServer.h"
#include "orx/net/Socket.h"
#include "orx/net/http/Server.h"
#include "remote/CommInfo.h"
#include "remote/RemoteLimits.h"
#include "tb/syo/Stopwatch.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orx {

class ShowHost;

class RemoteControl : public RemoteLink {
public:
    explicit RemoteControl(ShowHost& show);
    // Stops serving; the OSC receive threads end once their sockets are
    // closed.
    ~RemoteControl();
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Main thread, once (CommStart.cpp): the network instance, the HTTP
    // server with its WebSocket dispatch and routes, one HTTP listener per
    // configured address, the TCP control listeners and the OSC sockets.
    bool comm_Start(const std::string& uiFolder);
    // Main thread (OscControl.cpp): the status bundle to every configured
    // OSC peer.
    void oscSendStatus();

    void postToInfoClients(const std::string& text) override { infoClients.postToAll(text); }
    void stopServing() override;

    // The HTTP server's first-chance handler: the WebSocket sessions.
    bool wsDispatch(net::http::Conn& conn);
    // Route handlers (PlaylistRouteSetup.cpp); HTTP worker threads.
    bool httpPostOp(net::http::Conn& conn);
    bool httpGetPlaylist(net::http::Conn& conn);
    bool httpPostPlaylist(net::http::Conn& conn);

    ShowHost& host;
    net::Instance netInstance;
    CommClientInfoHandlerList infoClients; // with its own mutex
    net::http::Server httpServer;
    tb::syo::TimeSeries httpRequestSeries; // one sample per HTTP request
    // Control desks keep their connection open for the whole show; more
    // than a few dozen at once is no desk. One host may run many desks (a
    // show controller, a test rig), but 8 places always stay for others.
    PeerSessions desks{64, 56}; // before the server, whose sessions hold places
    net::LineServer tcpServer; // the control line sessions
    std::mutex oscInMutex;
    std::vector<std::unique_ptr<net::Socket>> oscInListeners; // guarded by oscInMutex
    std::vector<std::thread> oscThreads; // one per input socket; main thread only
    std::array<char, 65536> oscBuffer{};
    net::Socket oscOut;
};

} // namespace orx
