// An engine made as the start-up makes it (without GL), its remote control
// started on a free loopback port, and the module log's lines.
#pragma once
#include "EngineTestSupport.h"
#include "ServerFixture.h"

#include "remote/RemoteControl.h"
#include "window/WindowManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace remotetest {

using enginetest::LogLines;
using enginetest::TempFolder;

class RemoteTest : public ::testing::Test {
protected:
    RemoteTest()
    {
        engine.Create(&windows, folder.path());
        engine.connectRemote(&remote);
    }
    ~RemoteTest() override { engine.connectRemote(nullptr); }

    // The HTTP server stops first: its sessions use the engine.
    void TearDown() override { remote.httpServer.stop(); }

    // comm_Start with one http_server entry on 127.0.0.1 at a free port;
    // the port, or 0.
    int startOnFreePort()
    {
        const int wanted = nettest::freePort();
        setHttpEntries({{"127.0.0.1", wanted, wanted + 1}});
        if (!remote.comm_Start("./orvanta-ui/"))
            return 0;
        if (!remote.httpServer.listeners.empty())
            return port = wanted;
        // Someone took the port in between: listen on another one.
        return port = nettest::listenOnFreePort(remote.httpServer);
    }
    void setHttpEntries(const std::vector<orx::Config::HttpServerAddr>& entries)
    {
        const orx::ShowLock lk(engine.showState());
        lk.config().httpServer = entries;
    }

    // The whole reply to a POST of `body` to `target`.
    std::string post(const std::string& target, const std::string& body)
    {
        return nettest::roundTrip(port, "POST /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    TempFolder folder{"remote"};
    LogLines lines;
    orx::WindowManager windows;
    orx::Engine engine;
    orx::RemoteControl remote{engine}; // goes first: it serves the engine
    int port = 0;
};

// The upgrade request of a WebSocket client on `path`.
inline std::string upgradeRequest(const std::string& path)
{
    return "GET /" + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The payload of the next frame the server sends (never masked); empty
// when none came whole.
inline std::string readServerFrame(nettest::Client& client, int timeoutMs = 5000)
{
    const std::string head = client.readExactly(2, timeoutMs);
    if (head.size() != 2)
        return {};
    uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
    const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extended) {
        const std::string bytes = client.readExactly(extended, timeoutMs);
        if (bytes.size() != extended)
            return {};
        length = 0;
        for (char b : bytes)
            length = length << 8 | static_cast<uint8_t>(b);
    }
    return client.readExactly(static_cast<size_t>(length), timeoutMs);
}

} // namespace remotetest
