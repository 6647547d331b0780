// Plain requests to a server on the loopback address, one connection each.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace bench {

// A connection to 127.0.0.1:port with Nagle off; -1 when none is made.
inline int connectTo(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// Loops because send may take only part of the bytes; an empty string succeeds without a call.
// False can come after some bytes have already gone out.
inline bool sendAll(int s, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it
        // SIGPIPE would end the process.
        const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// One request with Connection: close; the status, or 0.
inline int http(int port, const std::string& method, const std::string& path, const std::string& body = "")
{
    const int s = connectTo(port);
    if (s < 0)
        return 0;
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty())
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    int status = 0;
    if (sendAll(s, request)) {
        std::string reply;
        char buf[4096];
        ssize_t n;
        // The reply's length is not parsed: reading goes on until the server closes, which is why
        // the request asks for Connection: close.
        while ((n = recv(s, buf, sizeof buf, 0)) > 0)
            reply.append(buf, size_t(n));
        // In "HTTP/1.1 200 OK" the status starts at offset 9, after the version and a space, and
        // atoi stops at the next space, giving 200. More than 12 characters means offsets 9 to 11
        // exist.
        if (reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12)
            status = std::atoi(reply.c_str() + 9);
    }
    close(s);
    return status;
}

} // namespace bench
