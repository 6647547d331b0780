/*
 * Provides IPv4 UDP sockets, address helpers and a listener that receives datagrams on a thread of
 * its own. Addresses travel between the functions as dotted text or as 32-bit host-order numbers,
 * and are turned to network order just before a system call. A socket is created first, then given
 * its options, then bound. The listener runs those steps in that order, starts its thread last,
 * and hands each datagram to the callback held by the instance.
 */
#include "tbx_64/CstxNet.h"
#include "KitFail.h"
#include "plat/thread.h"
#include "tbx_64/appmsg.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using tbx64_internal::kFail;
// Larger than the biggest payload IPv4 UDP can carry (65507 bytes), so the listener's reads do not
// cut a datagram short.
constexpr int kMaxDatagram = 65536;
// How long the listener waits before it looks at its stop flag again.
constexpr int kStopPollMs = 50;

// Takes host-order values and swaps them here. The port is narrowed to 16 bits, so callers must
// keep it within 0 to 65535.
sockaddr_in toSockaddr(uint32_t ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

} // namespace

// The buffer needs 16 bytes: four three-digit numbers, three dots and the terminator. The top byte
// prints first, so 0x01020304 gives 1, 2, 3, 4.
char* stxNet_AddrToText(char* out, uint32_t ip)
{
    if (out)
        std::snprintf(out, 16, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return out;
}

// Picks the first running non-loopback IPv4 interface in system order, and falls back to loopback
// only when there is none.
int stxNet_GetIPAddress(char* out)
{
    if (!out)
        return kFail;
    // Emptied early, so a failure past this point leaves an empty string and not old text.
    out[0] = 0;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return kFail;
    uint32_t loopback = 0, chosen = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be tested before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_flags & IFF_LOOPBACK) {
            loopback = loopback ? loopback : ip;
        } else if (!chosen) {
            chosen = ip;
        }
    }
    ::freeifaddrs(list);
    uint32_t ip = chosen ? chosen : loopback;
    if (!ip)
        return kFail;
    stxNet_AddrToText(out, ip);
    return 0;
}

int stxNet_GetBroadcastAddress(const char* ip, char* out)
{
    in_addr want{};
    if (!out || !ip || ::inet_pton(AF_INET, ip, &want) != 1)
        return kFail;
    // Starting guess for an address that no local interface holds: keep the first three bytes and
    // set the last to 255.
    uint32_t bcast = (ntohl(want.s_addr) & 0xFFFFFF00u) | 0xFFu;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_BROADCAST) ||
                !i->ifa_broadaddr)
                continue;
            // Both sides are in network order, so they compare without a swap. A match replaces
            // the guess with the interface's own broadcast address, which follows its real
            // netmask.
            if (reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == want.s_addr) {
                bcast = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
                break;
            }
        }
        ::freeifaddrs(list);
    }
    in_addr b{htonl(bcast)};
    return ::inet_ntop(AF_INET, &b, out, 16) ? 0 : kFail;
}

int CstxNetInstance::Init()
{
    if (::gethostname(hostName, sizeof hostName - 1) != 0)
        hostName[0] = 0;
    // gethostname may leave a cut-off name without a terminator, so the last byte is set in any
    // case.
    hostName[sizeof hostName - 1] = 0;
    // A preset host wins over the interface search, but it must be dotted IPv4 text; a name to be
    // resolved is refused.
    if (host[0]) {
        in_addr a{};
        if (::inet_pton(AF_INET, host, &a) != 1)
            return kFail;
        // A valid dotted address fits; inet_pton has checked it.
        std::memcpy(address, host, std::min(std::strlen(host), sizeof address - 1) + 1);
        address[sizeof address - 1] = 0;
        return 0;
    }
    return stxNet_GetIPAddress(address);
}

// Drops any socket already held, so options and binding must be applied again after each call.
int CstxNetSocket::Create()
{
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 ? 0 : kFail;
}

// Affects only a later Bind, so it has to come between Create and Bind.
int CstxNetSocket::SetReuseAddress()
{
    int on = 1;
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : kFail;
}

// Without this option the system refuses to send to a broadcast address.
int CstxNetSocket::SetBroadcast()
{
    int on = 1;
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : kFail;
}

// A null or empty address binds to all interfaces. Port 0 lets the system choose one, which
// GetBoundPort then reports.
int CstxNetSocket::Bind(const char* address, int port)
{
    if (fd_ < 0 || port < 0 || port > 65535)
        return kFail;
    uint32_t ip = INADDR_ANY;
    if (address && *address) {
        in_addr a{};
        if (::inet_pton(AF_INET, address, &a) != 1)
            return kFail;
        ip = ntohl(a.s_addr);
    }
    sockaddr_in a = toSockaddr(ip, port);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : kFail;
}

int CstxNetSocket::SendTo(const void* data, int length, const char* ip, int port)
{
    in_addr to{};
    if (fd_ < 0 || !data || length < 0 || !ip || ::inet_pton(AF_INET, ip, &to) != 1)
        return -1;
    sockaddr_in a = toSockaddr(ntohl(to.s_addr), port);
    return static_cast<int>(::sendto(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                     reinterpret_cast<sockaddr*>(&a), sizeof a));
}

// Returns the byte count, where 0 is a valid empty datagram, or -1 on failure. The sender is
// written only on success, in host order.
int CstxNetSocket::ReceiveUDP(void* buffer, int size, CstxNetAddr* from)
{
    if (fd_ < 0 || !buffer || size < 0)
        return -1;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(fd_, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n >= 0 && from) {
        from->ip = ntohl(a.sin_addr.s_addr);
        from->port = ntohs(a.sin_port);
    }
    return static_cast<int>(n);
}

// Timeout, poll failure and an error state without data all give 0, so 1 means there is something
// to read.
int CstxNetSocket::WaitReadable(int ms)
{
    if (fd_ < 0)
        return 0;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int CstxNetSocket::GetBoundPort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

void CstxNetSocket::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int CstxNetCSUDPListener::Create(CstxNetInstance* instance, int port, int flag, int, int)
{
    Destroy();
    if (!instance || socket_.Create() != 0)
        return kFail;
    if ((flag & 1) && socket_.SetReuseAddress() != 0) {
        socket_.Close();
        return kFail;
    }
    if (socket_.Bind(nullptr, port) != 0) {
        // Logged before Close, because closing can overwrite errno.
        appmsg("[ERROR] CstxNetCSUDPListener : cannot bind port %d (%s)", port, std::strerror(errno));
        socket_.Close();
        return kFail;
    }
    // The new thread reads both fields, so they are set before it starts; Destroy has left the
    // stop flag true. The instance is kept by pointer and must live until Destroy returns.
    instance_ = instance;
    stop_ = false;
    try {
        thread_ = std::thread(&CstxNetCSUDPListener::run, this);
    } catch (...) {
        socket_.Close();
        instance_ = nullptr;
        return kFail;
    }
    return 0;
}

// The thread is joined before the socket closes, so it never polls a descriptor that is gone. The
// wait can last one poll interval plus a running handler. A handler must not call this, as it
// would join its own thread.
void CstxNetCSUDPListener::Destroy()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    socket_.Close();
    instance_ = nullptr;
}

void CstxNetCSUDPListener::run()
{
    plat::setCurrentThreadName("udp-listen");
    std::vector<unsigned char> buffer(kMaxDatagram);
    while (!stop_.load()) {
        if (!socket_.WaitReadable(kStopPollMs))
            continue;
        CstxNetAddr from{};
        // The buffer and the sender record are reused or gone after this round, so a handler must
        // copy what it wants to keep.
        int n = socket_.ReceiveUDP(buffer.data(), static_cast<int>(buffer.size()), &from);
        if (n < 0 || !instance_->callback)
            continue;
        // Nothing a peer sends may end this thread.
        try {
            instance_->callback(instance_, kCstxNet_MSG_UDP_DATAGRAM, 0, 0, static_cast<uint32_t>(n), 0, nullptr,
                                buffer.data(), nullptr, &from);
        } catch (...) {
            appmsg("[ERROR] CstxNetCSUDPListener : a datagram's handler raised an exception");
        }
    }
}
