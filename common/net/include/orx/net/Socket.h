// The lowest layer of the network library: an IPv4 socket record with the
// few operations the servers need, and the free send and resolve helpers.
//
// Ownership: whoever made a socket owns it and frees it. Any other thread
// may `close` it at any time (a server's stop does), which only shuts the
// connection down: the descriptor itself is released when the owner frees
// or re-creates the socket, so a thread still inside a call on it can never
// reach a descriptor number the system has handed out again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orx::net {

// An IPv4 socket address, port and address in host byte order.
struct SockAddr4 {
    int family = 2;
    uint16_t port = 0;
    uint32_t addr = 0;
};

class Socket {
public:
    enum Type { kStream = 1, kDatagram = 2 };
    static constexpr int kNone = -1;
    static constexpr int kBacklog = 16;
    static constexpr size_t kSendBufferSize = 65536;
    static constexpr size_t kRecvBufferSize = 65536;

    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Closes the socket first when it is open, then opens a new IPv4 socket
    // of `type` (close-on-exec). False, with `handle` at kNone, on failure.
    bool create(int type);
    // Any thread, any number of times: shuts the connection down in both
    // directions, so that calls blocked on it in other threads return.
    void close();
    // Accepts one connection (close-on-exec, Nagle off); none on failure,
    // also when the listener was closed.
    std::unique_ptr<Socket> accept();
    // On a listener made non-blocking: one waiting connection without any
    // option call of its own (it inherits the listener's, see
    // setConnectionOptions), or none with `again` set when none waits.
    std::unique_ptr<Socket> acceptWaiting(bool& again);
    // Options every accepted connection inherits from this listener: Nagle
    // off and the send time-out, so that no connection needs a call of its
    // own. Also makes the listener non-blocking, for acceptWaiting.
    bool setConnectionOptions(int sendTimeoutMs);
    // A stream socket bound to `address`:`port` and listening (backlog 16,
    // address reuse on). Refuses port 0, the any-address and names that do
    // not resolve.
    bool bindListen(const std::string& address, int port);
    // The same checks and bind for a datagram socket; reserves recvBuffer.
    bool bindUdp(const std::string& address, int port);

    bool isOpen() const { return (open.load() & 1) != 0; }

    // Stream I/O. recv and peek: bytes read, 0 when the peer has closed,
    // below 0 on failure. send: one send call (never raises SIGPIPE).
    long recv(void* into, size_t n);
    long peek(void* into, size_t n);
    // What has arrived, without waiting; below 0 with `again` set when
    // nothing has.
    long recvWaiting(void* into, size_t n, bool& again);
    long send(const void* bytes, size_t n);
    // Sends until all is out; false when a send fails.
    bool sendAll(const void* bytes, size_t n);
    // Two pieces as one stream (a reply's head and body), in as few send
    // calls as the socket takes; false when a send fails.
    bool sendAll(const void* first, size_t firstSize, const void* second, size_t secondSize);
    // One datagram from anyone; `from` receives the sender when given.
    long recvFrom(void* into, size_t n, SockAddr4* from = nullptr);
    // Waits up to `ms` milliseconds for something to read (or for the peer's
    // close); false on time-out or failure.
    bool waitReadable(int ms);
    // True when a send would not wait: the peer is taking what was sent.
    bool canSendNow();
    // True when the connection is reset or closed both ways (or the socket
    // is closed), without reading anything: whoever works long for a
    // request stops when its client has gone. A peer that has only ended
    // its sending side is not gone: it may wait for the answer.
    bool peerGone();
    // Per-call limits of blocking receives and sends; 0 means none.
    bool setTimeouts(int recvMs, int sendMs);
    // Tells the peer no more data comes, keeping the receiving side open.
    void shutdownSend();

    // kNone when there is none (also once closed).
    std::atomic<int> handle{kNone};
    // Used for binding; an accepted socket carries its listener's.
    SockAddr4 local;
    // The peer, filled by accept.
    SockAddr4 remote;
    int family = 2;
    int type = 0;
    // Bit 0: the handle is open. Only atomic operations change it.
    std::atomic<uint64_t> open{0};
    // sendf's buffer, sized on first use; one sending thread at a time.
    std::vector<char> sendBuffer;
    // The address text and port of the last successful bind.
    std::string address;
    int port = 0;
    // One WebSocket frame goes out at a time, whichever thread sends it.
    std::mutex frameMutex;
    // Reserved by bindUdp for the datagram receive thread.
    std::vector<char> recvBuffer;

private:
    // One accept4 call (close-on-exec, EINTR retried): the connection, or
    // none with `error` set to errno (0 when the listener is closed).
    std::unique_ptr<Socket> acceptOne(int& error);
    bool bindTo(const std::string& addressText, int portNumber, int socketType);
    void release();

    // The descriptor, kept until the owner frees or re-creates the socket.
    int fd_ = kNone;
};

// Sends one datagram to the dotted IPv4 text and port; the system's send
// result (bytes sent, or -1).
int sendUdp(Socket& socket, const void* bytes, size_t length, const char* ip, int port);
// Formats into the socket's 65536-byte send buffer (longer text is cut) and
// sends it all; the text length, or the result of the send that failed.
int sendf(Socket& socket, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The IPv4 address of a dotted text or host name (this host's own name when
// none is given), in host byte order; all ones when nothing resolved.
uint32_t resolveAddress(const char* name);
// The dotted text of an address in host byte order.
std::string ipText(uint32_t address);

} // namespace orx::net
