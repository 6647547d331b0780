// UDP of the kit's core library: the host's network instance, datagram
// sockets and the listener thread that hands each datagram to the instance.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <atomic>
#include <cstdint>
#include <thread>

class CstxNetInstance;

// Message of a received datagram: length in the fourth integer, the bytes
// as the second pointer, the sender (CstxNetAddr*) as the fourth.
inline constexpr uint32_t kCstxNet_MSG_UDP_DATAGRAM = 0x20001;

using tbxNET_CALLBACK = int (*)(CstxNetInstance* inst, uint32_t msg, uint32_t p1, uint32_t p2, uint32_t length,
                                uint32_t p4, void* q1, void* data, void* q3, void* sender);

// An IPv4 address and port, both in host byte order.
struct CstxNetAddr {
    uint32_t ip;
    uint16_t port;
};

// The dotted text of an address into `out` (16 characters). Returns out.
TBX64_API char* stxNet_AddrToText(char* out, uint32_t ip);
// The first IPv4 address of an interface that is up and not the loopback
// (the loopback when there is no other) into `out` (64 characters);
// 0 / 0x10000000.
TBX64_API int stxNet_GetIPAddress(char* out);
// The broadcast address of the interface that holds the IPv4 address `ip`
// into `out` (16 characters); where no interface holds it, or it has no
// broadcast address, the address of its /24 (last byte 255). 0 /
// 0x10000000 (not an IPv4 address).
TBX64_API int stxNet_GetBroadcastAddress(const char* ip, char* out);

class TBX64_API CstxNetInstance {
public:
    // Fills `address` and `hostName`; with an empty `host` the host's own
    // address (stxNet_GetIPAddress) is taken. 0 / 0x10000000.
    int Init();

    char host[256] = {};      // address text given by the owner, may be empty
    char address[64] = {};    // dotted IPv4 address in use
    char hostName[256] = {};
    tbxNET_CALLBACK callback = nullptr;
    void* owner = nullptr;
};

// A datagram socket (close-on-exec).
class TBX64_API CstxNetSocket {
public:
    CstxNetSocket() = default;
    ~CstxNetSocket() { Close(); }
    CstxNetSocket(const CstxNetSocket&) = delete;
    CstxNetSocket& operator=(const CstxNetSocket&) = delete;

    int Create();
    int SetReuseAddress();
    // Allows sends to broadcast addresses.
    int SetBroadcast();
    // Null or empty address: every address of the host. 0 / 0x10000000.
    int Bind(const char* address, int port);
    // Bytes sent, or -1.
    int SendTo(const void* data, int length, const char* ip, int port);
    // One datagram; `from` (may be null) gets the sender. Bytes, or -1.
    int ReceiveUDP(void* buffer, int size, CstxNetAddr* from);
    // Waits up to `ms` for a datagram; 1 readable, 0 not.
    int WaitReadable(int ms);
    // The port bound to (useful after binding port 0).
    int GetBoundPort() const;
    void Close();
    int GetHandle() const { return fd_; }

private:
    int fd_ = -1;
};

// A thread that receives the datagrams of one port and hands each to its
// instance's callback, on that thread.
class TBX64_API CstxNetCSUDPListener {
public:
    CstxNetCSUDPListener() = default;
    ~CstxNetCSUDPListener() { Destroy(); }
    CstxNetCSUDPListener(const CstxNetCSUDPListener&) = delete;
    CstxNetCSUDPListener& operator=(const CstxNetCSUDPListener&) = delete;

    // Binds `port` on every address (flag 1: reuse the address) and starts
    // the thread; the last two arguments are reserved. 0 / 0x10000000.
    int Create(CstxNetInstance* instance, int port, int flag, int reserved1, int reserved2);
    // Stops and joins the thread; the callback is not called afterwards.
    void Destroy();
    int GetPort() const { return socket_.GetBoundPort(); }
    CstxNetSocket& Socket() { return socket_; }

private:
    void run();

    CstxNetInstance* instance_ = nullptr;
    CstxNetSocket socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};
