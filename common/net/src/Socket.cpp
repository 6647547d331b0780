// The socket wrapper: with Instance.cpp the only code that includes the
// system's socket headers.
#include "orx/net/Socket.h"

#include "NetError.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace orx::net {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Addresses and ports are kept in host byte order throughout; this and fromSockaddr() convert at
// the system boundary. The port is cut to 16 bits, so its range has to be checked before, as
// bindTo() does.
sockaddr_in toSockaddr(uint32_t addr, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

SockAddr4 fromSockaddr(const sockaddr_in& sa)
{
    return SockAddr4{2, ntohs(sa.sin_port), ntohl(sa.sin_addr.s_addr)};
}

// The first IPv4 address of a host name, or all ones; `canonical` receives
// the official name when asked for.
uint32_t lookUpHost(const char* name, std::string* canonical)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = canonical ? AI_CANONNAME : 0;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0) {
        char call[320];
        // A long name is cut to fit the buffer, which affects the report but not the lookup.
        std::snprintf(call, sizeof call, "getaddrinfo(%s)", name);
        detail::netCallFailed(call, rc, gai_strerror(rc));
        return kAllOnes;
    }
    uint32_t addr = kAllOnes;
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if (canonical && a->ai_canonname && canonical->empty())
            *canonical = a->ai_canonname;
        // The first IPv4 entry wins; later ones leave addr alone.
        if (a->ai_family == AF_INET && addr == kAllOnes)
            addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    }
    freeaddrinfo(result);
    return addr;
}

bool setIntOption(int fd, int level, int option, int value, const char* call)
{
    if (setsockopt(fd, level, option, &value, sizeof value) == 0)
        return true;
    return detail::netCallFailed(call, errno);
}

} // namespace

// The last holder is going: no call of another thread can be blocked on the
// connection, so closing the descriptor is all it takes (the peer sees the
// same end as after a shutdown).
Socket::~Socket()
{
    release();
}

// Gives the descriptor number back to the system, after which it may be reused for something else.
// Resetting fd_ makes a second call do nothing.
void Socket::release()
{
    if (fd_ != kNone)
        ::close(fd_);
    fd_ = kNone;
}

// Reuses the object: the old connection is shut down first, while fd_ still names it, and then
// released. If the new socket cannot be made, the old one is already gone.
bool Socket::create(int socketType)
{
    close();
    release();
    const int kind = socketType == kDatagram ? SOCK_DGRAM : SOCK_STREAM;
    const int fd = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return detail::netCallFailed("socket()", errno);
    fd_ = fd;
    handle = fd;
    family = 2;
    type = socketType;
    open.fetch_or(1);
    return true;
}

void Socket::close()
{
    // Only the thread that clears the bit shuts down; the descriptor stays
    // ours until release(), so a racing call on it fails instead of landing
    // on a reused number.
    if ((open.fetch_and(~uint64_t{1}) & 1) == 0)
        return;
    ::shutdown(fd_, SHUT_RDWR);
    // Calls that start after this stop at their own check of the handle. A stream call already
    // blocked in the system is woken by the shutdown above.
    handle = kNone;
}

// Leaves reporting to its callers, which tell three results apart: a socket with error 0, null
// with error 0 when the listener has no handle, and null with the errno of a failed accept.
std::unique_ptr<Socket> Socket::acceptOne(int& error)
{
    error = 0;
    const int h = handle.load();
    if (h == kNone)
        return nullptr;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd;
    do
        fd = ::accept4(h, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    auto s = std::make_unique<Socket>();
    s->fd_ = fd;
    s->handle = fd;
    s->local = local;
    s->remote = fromSockaddr(sa);
    s->family = family;
    s->type = type;
    s->open.fetch_or(1);
    return s;
}

namespace {

// Set while accepts fail for want of descriptors: a listener retried
// meanwhile says so once, and once again when it accepts again.
std::atomic<bool> acceptStarved{false};

// EMFILE is the limit of this process, ENFILE that of the whole system.
bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Three EMFILE failures in a row followed by a success give one failure report and one recovery
// report. Other errors are reported each time and leave the flag as it is, because the test stops
// before the exchange. The flag is shared by all listeners of the process.
void noteAccept(bool accepted, int error)
{
    if (accepted) {
        if (acceptStarved.exchange(false))
            detail::netCallWorks("accept()", "descriptors came back: connections are taken again");
        return;
    }
    if (!outOfDescriptors(error) || !acceptStarved.exchange(true))
        detail::netCallFailed("accept()", error);
}

} // namespace

std::unique_ptr<Socket> Socket::accept()
{
    int error = 0;
    auto s = acceptOne(error);
    // A closed listener is how a server stops: nothing to report then.
    if (s || (error != 0 && isOpen()))
        noteAccept(s != nullptr, error);
    // A failure here is reported but the connection is still handed out.
    if (s)
        setIntOption(s->fd_, IPPROTO_TCP, TCP_NODELAY, 1, "setsockopt(TCP_NODELAY)");
    return s;
}

// For a listener that may have nothing to take: `again` tells the caller to come back later
// without a report. Unlike accept(), it sets no options on the new socket; setConnectionOptions()
// does that.
std::unique_ptr<Socket> Socket::acceptWaiting(bool& again)
{
    int error = 0;
    auto s = acceptOne(error);
    // A peer that gave up while waiting is no failure of ours.
    again = error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED;
    if (s || (error != 0 && !again && isOpen()))
        noteAccept(s != nullptr, error);
    return s;
}

bool Socket::setConnectionOptions(int sendTimeoutMs)
{
    if (!setIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1, "setsockopt(TCP_NODELAY)") || !setTimeouts(0, sendTimeoutMs))
        return false;
    // The flags are read first so that adding O_NONBLOCK keeps the ones already set.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0)
        return detail::netCallFailed("fcntl(O_NONBLOCK)", errno);
    return true;
}

// address and port are stored once listening has succeeded. After a failure the descriptor may
// still be held, until the next create() or the destructor releases it.
bool Socket::bindListen(const std::string& addressText, int portNumber)
{
    if (!bindTo(addressText, portNumber, kStream))
        return false;
    if (::listen(fd_, kBacklog) != 0)
        return detail::netCallFailed("listen()", errno);
    address = addressText;
    port = portNumber;
    return true;
}

bool Socket::bindUdp(const std::string& addressText, int portNumber)
{
    if (!bindTo(addressText, portNumber, kDatagram))
        return false;
    address = addressText;
    port = portNumber;
    recvBuffer.resize(kRecvBufferSize);
    return true;
}

// A port out of range is refused before create(), so the current socket survives it. An address
// that does not resolve is found afterwards, when the old socket is already closed.
bool Socket::bindTo(const std::string& addressText, int portNumber, int socketType)
{
    if (portNumber <= 0 || portNumber > 65535)
        return false;
    if (!create(socketType))
        return false;
    uint32_t ip = resolveAddress(addressText.c_str());
    // All ones is a failure unless the text really asked for that address.
    if (ip == kAllOnes && addressText != "255.255.255.255")
        return false;
    if (ip == 0)
        return false;
    // Has to come before bind(). It lets a restarted server take its port again while old
    // connections still linger in TIME_WAIT.
    if (socketType == kStream && !setIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1, "setsockopt(SO_REUSEADDR)"))
        return false;
    local = SockAddr4{2, static_cast<uint16_t>(portNumber), ip};
    const sockaddr_in sa = toSockaddr(ip, portNumber);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        char call[320];
        std::snprintf(call, sizeof call, "bind(%s:%d)", addressText.c_str(), portNumber);
        return detail::netCallFailed(call, errno);
    }
    return true;
}

// Returns the bytes read, 0 when a stream peer has ended its side, or -1 on an error or a closed
// socket. An interrupted call is repeated, so callers do not see EINTR.
long Socket::recv(void* into, size_t n)
{
    const int h = handle.load();
    if (h == kNone)
        return -1;
    ssize_t r;
    do
        r = ::recv(h, into, n, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

// Leaves the bytes queued, so the next recv() returns them again.
long Socket::peek(void* into, size_t n)
{
    const int h = handle.load();
    if (h == kNone)
        return -1;
    ssize_t r;
    do
        r = ::recv(h, into, n, MSG_PEEK);
    while (r < 0 && errno == EINTR);
    return r;
}

// MSG_DONTWAIT applies to this call alone, whatever mode the descriptor is in. Both an empty queue
// and a real failure return -1; `again` is true for the former.
long Socket::recvWaiting(void* into, size_t n, bool& again)
{
    again = false;
    const int h = handle.load();
    if (h == kNone)
        return -1;
    ssize_t r;
    do
        r = ::recv(h, into, n, MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    // r is tested first because errno means nothing after a successful call.
    again = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return r;
}

// May take fewer than n bytes; sendAll() loops over the rest. MSG_NOSIGNAL turns a write to a
// closed connection into an error return, where SIGPIPE would by default end the process.
long Socket::send(const void* bytes, size_t n)
{
    const int h = handle.load();
    if (h == kNone)
        return -1;
    ssize_t r;
    do
        r = ::send(h, bytes, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r;
}

// On false, part of the data may already be sent and the caller is not told how much, so the same
// message cannot simply be sent again on this stream. With n of 0 it returns true without touching
// the socket.
bool Socket::sendAll(const void* bytes, size_t n)
{
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const long r = send(p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Passes both pieces to the system in one call, so they need not be copied together or sent
// separately. As with the other overload, false may leave a part sent.
bool Socket::sendAll(const void* first, size_t firstSize, const void* second, size_t secondSize)
{
    iovec pieces[2] = {{const_cast<void*>(first), firstSize}, {const_cast<void*>(second), secondSize}};
    iovec* next = pieces;
    int count = 2;
    while (count > 0) {
        // Without this skip, two empty pieces would make sendmsg() return 0, which counts as a
        // failure below.
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        const int h = handle.load();
        if (h == kNone)
            return false;
        msghdr m{};
        m.msg_iov = next;
        m.msg_iovlen = static_cast<size_t>(count);
        ssize_t r;
        do
            r = ::sendmsg(h, &m, MSG_NOSIGNAL);
        while (r < 0 && errno == EINTR);
        if (r <= 0)
            return false;
        auto sent = static_cast<size_t>(r);
        // Steps over what was sent in full, then trims the piece that was cut. With pieces of 100
        // and 50 bytes and 120 sent, the first is dropped, 20 remain, and the second continues at
        // offset 20 with 30 bytes left.
        while (count > 0 && sent >= next->iov_len) {
            sent -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + sent;
            next->iov_len -= sent;
        }
    }
    return true;
}

// Takes one datagram per call; what does not fit into n bytes is lost. `from` may be null and is
// written only on success.
long Socket::recvFrom(void* into, size_t n, SockAddr4* from)
{
    const int h = handle.load();
    if (h == kNone)
        return -1;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t r;
    do
        r = ::recvfrom(h, into, n, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    while (r < 0 && errno == EINTR);
    if (r >= 0 && from)
        *from = fromSockaddr(sa);
    return r;
}

// True means that a read will not block, not that data came: an ended or broken connection also
// wakes the poll, and the read then returns 0 or -1.
bool Socket::waitReadable(int ms)
{
    using Clock = std::chrono::steady_clock;
    // The end is fixed once, so interrupted polls do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int h = handle.load();
        if (h == kNone)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Also keeps a negative value from poll(), which would take it as no time limit.
        if (left <= 0)
            return false;
        pollfd p{h, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool Socket::canSendNow()
{
    const int h = handle.load();
    if (h == kNone)
        return false;
    pollfd p{h, POLLOUT, 0};
    // An error or hang-up alone also makes poll() return above 0, so the POLLOUT bit is checked
    // too.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

bool Socket::peerGone()
{
    const int h = handle.load();
    if (h == kNone)
        return true;
    // A peer that only ended its sending side (as some clients do once
    // their request is sent) still waits for the answer.
    pollfd p{h, 0, 0};
    // The system reports these three conditions even though no event was asked for.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// 0 means no time limit. 1500 ms becomes 1 s and 500000 µs. If the second option fails, the
// receive timeout has already changed.
bool Socket::setTimeouts(int recvMs, int sendMs)
{
    const int h = handle.load();
    if (h == kNone)
        return false;
    const timeval rt{recvMs / 1000, (recvMs % 1000) * 1000};
    const timeval st{sendMs / 1000, (sendMs % 1000) * 1000};
    if (setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt) != 0)
        return detail::netCallFailed("setsockopt(SO_RCVTIMEO)", errno);
    if (setsockopt(h, SOL_SOCKET, SO_SNDTIMEO, &st, sizeof st) != 0)
        return detail::netCallFailed("setsockopt(SO_SNDTIMEO)", errno);
    return true;
}

// Ends the sending side while reading still works. The handle and the open bit stay as they are,
// so close() is still due.
void Socket::shutdownSend()
{
    const int h = handle.load();
    if (h != kNone)
        ::shutdown(h, SHUT_WR);
}

// Takes a numeric address only, so a send does not wait for a name lookup.
int sendUdp(Socket& socket, const void* bytes, size_t length, const char* ip, int port)
{
    in_addr a{};
    if (!ip || inet_aton(ip, &a) == 0)
        return -1;
    const int h = socket.handle.load();
    if (h == Socket::kNone)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = a;
    return static_cast<int>(
        ::sendto(h, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

// Formats into the socket's own buffer, so two threads must not call it on one socket at the same
// time. Returns the length sent, or the result of the failed send even if earlier bytes went out.
int sendf(Socket& socket, const char* fmt, ...)
{
    if (socket.sendBuffer.size() < Socket::kSendBufferSize)
        socket.sendBuffer.resize(Socket::kSendBufferSize);
    va_list ap;
    va_start(ap, fmt);
    const int written = std::vsnprintf(socket.sendBuffer.data(), socket.sendBuffer.size(), fmt, ap);
    va_end(ap);
    if (written < 0)
        return written;
    // vsnprintf() returns the length the full text would have had. Longer text is cut to the
    // buffer size less one, and the closing zero is not sent.
    const size_t n = std::min(static_cast<size_t>(written), socket.sendBuffer.size() - 1);
    size_t sent = 0;
    while (sent < n) {
        const long r = socket.send(socket.sendBuffer.data() + sent, n - sent);
        if (r <= 0)
            return static_cast<int>(r);
        sent += static_cast<size_t>(r);
    }
    return static_cast<int>(n);
}

// A null name stands for this machine. Numeric text is converted directly, and anything else goes
// to the resolver, which may block.
uint32_t resolveAddress(const char* name)
{
    std::string text;
    if (name) {
        text = name;
    } else {
        char host[257] = {};
        // The spare last byte stays zero, so the name is terminated even if it was cut.
        if (gethostname(host, sizeof host - 1) != 0) {
            detail::netCallFailed("gethostname()", errno);
            return kAllOnes;
        }
        text = host;
        std::string official;
        // Only the official name is wanted here; if this lookup fails, the plain host name is
        // tried below.
        lookUpHost(host, &official);
        if (!official.empty())
            text = official;
    }
    in_addr a{};
    if (inet_aton(text.c_str(), &a) != 0)
        return ntohl(a.s_addr);
    if (text == "255.255.255.255")
        return kAllOnes;
    return lookUpHost(text.c_str(), nullptr);
}

std::string ipText(uint32_t address)
{
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace orx::net
