// A server on a free loopback port with an interface folder of its own.
#pragma once

#include "LoopbackClient.h"
#include "orx/net/http/Server.h"
#include "orx/test/TempFolder.h"
#include "orx/test/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace nettest {

using orx::test::TempFolder;

// A folder as the server takes it: ending with a slash.
inline std::string slashed(const TempFolder& folder)
{
    return folder.path().string() + "/";
}

// Starts `server` on 127.0.0.1 at a free port; 0 when none could be had.
inline int listenOnFreePort(orx::net::http::Server& server)
{
    // Another test may take the port between the look and the bind.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freePort();
        if (port > 0 && server.start("127.0.0.1", port))
            return port;
    }
    return 0;
}

// The whole reply to one request sent on a fresh connection.
inline std::string roundTrip(int port, const std::string& request, int timeoutMs = 10000)
{
    Client client(port);
    if (!client.connected() || !client.send(request))
        return {};
    return client.readAll(timeoutMs);
}

inline std::string get(int port, const std::string& target)
{
    return roundTrip(port, "GET /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The status code of a reply, or 0.
inline int statusOf(const std::string& reply)
{
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0)
        return 0;
    return std::atoi(reply.c_str() + 9);
}

inline std::string bodyOf(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

inline std::string headerOf(const std::string& reply, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const size_t at = reply.find(key);
    const size_t headEnd = reply.find("\r\n\r\n");
    if (at == std::string::npos || at >= headEnd)
        return {};
    const size_t start = at + key.size();
    return reply.substr(start, reply.find("\r\n", start) - start);
}

// Polls `condition` every 10 ms for at most `ms` milliseconds.
inline bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    return orx::test::waitUntil(condition, std::chrono::milliseconds(ms), std::chrono::milliseconds(10));
}

inline size_t activeCount(orx::net::http::Server& server)
{
    return static_cast<size_t>(server.openConnections());
}

} // namespace nettest
