// The remote-control side of the engine: the network instance, the info
// clients and the servers. Built with the engine and started by its
// comm_Start.
//
// The info clients come before the server: the server's sessions, which
// use them, end when the server goes. The info clients' mutex and the OSC
// input mutex are leaves.
#pragma once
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
#include <thread>
#include <vector>

namespace orx {

class Engine;

class RemoteControl {
public:
    explicit RemoteControl(Engine& engine) : infoClients(engine) {}
    // The OSC receive threads end once their sockets are closed.
    ~RemoteControl()
    {
        {
            std::lock_guard lk(oscInMutex);
            for (auto& s : oscInListeners)
                s->close();
        }
        for (auto& t : oscThreads)
            t.join();
    }
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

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
