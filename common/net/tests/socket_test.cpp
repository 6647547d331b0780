// Sockets and the host description, on the loopback address.
#include "LogCapture.h"
#include "LoopbackClient.h"
#include "orx/net/Instance.h"
#include "orx/net/Socket.h"
#include "orx/test/WaitUntil.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

using orx::net::Socket;

namespace {

// Finds `text` anywhere within one captured line, so what stands before or after it does not
// matter, but a text spread over two lines is not found.
bool logged(const LogCapture& capture, const std::string& text)
{
    const auto& lines = capture.callbackLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// A listener on a free loopback port.
int listenFree(Socket& s)
{
    // The port is only a number until bindListen takes it, so another process may get in between;
    // each attempt asks for a new one. After five failures the result is 0, which callers rule out
    // with port > 0.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = nettest::freePort();
        if (s.bindListen("127.0.0.1", port))
            return port;
    }
    return 0;
}

// Whether thread `tid` of this process sleeps in the system call `nr`: a
// call that began and waits. The kernel says "running" of a thread that
// does not sleep in one.
bool blockedIn(pid_t tid, long nr)
{
    // The first field of this file is the system call number. For "running", or for a thread that
    // has ended and left no file to open, reading a number fails and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    return static_cast<bool>(in >> current) && current == nr;
}

// Runs `call` on a thread of its own and returns once it sleeps in the
// system call `nr` (or the bound runs out, which fails the test).
template <class Call>
auto blockedCall(long nr, Call call)
{
    // Shared with the thread because blockedCall returns while the call still runs. 0 means the
    // thread has not stored its id yet.
    auto tid = std::make_shared<std::atomic<pid_t>>(0);
    // launch::async forces a thread of its own; a deferred call would start only in get() and
    // never be seen waiting. The future's destructor waits for the call, so a call that never ends
    // also holds up the end of the test.
    auto result = std::async(std::launch::async, [tid, call] {
        tid->store(gettid());
        return call();
    });
    // EXPECT and not ASSERT, because an ASSERT returns without a value and this function has to
    // hand back the future.
    EXPECT_TRUE(orx::test::waitUntil([&] { return tid->load() != 0 && blockedIn(tid->load(), nr); },
                                     std::chrono::seconds(20)))
        << "the call never waited in system call " << nr;
    return result;
}

} // namespace

TEST(Socket, ListenersBindOnlyToAddressesThatResolveToOneHost)
{
    const int port = nettest::freePort();
    Socket byName;
    ASSERT_TRUE(byName.bindListen("localhost", port));
    EXPECT_EQ(byName.local.addr, 0x7F000001u);
    EXPECT_EQ(byName.address, "localhost");
    EXPECT_EQ(byName.port, port);
    EXPECT_TRUE(byName.isOpen());

    const std::pair<const char*, int> refused[] = {
        {"0.0.0.0", nettest::freePort()},
        {"127.0.0.1", 0},
        {"no-such-host.invalid", nettest::freePort()},
        // Taken by the listener above.
        {"127.0.0.1", port},
    };
    for (const auto& [address, p] : refused) {
        Socket s;
        EXPECT_FALSE(s.bindListen(address, p)) << address << ":" << p;
        EXPECT_EQ(s.port, 0);
    }

    Socket udp;
    ASSERT_TRUE(udp.bindUdp("127.0.0.1", nettest::freePort()));
    EXPECT_EQ(udp.recvBuffer.size(), Socket::kRecvBufferSize);
}

TEST(Socket, AddressesResolveFromTextOrName)
{
    // The all-ones value is both this address and the answer for a name that does not resolve, as
    // the last name below shows.
    EXPECT_EQ(orx::net::resolveAddress("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(orx::net::resolveAddress("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(orx::net::resolveAddress("1.2.3.4"), 0x01020304u);
    EXPECT_EQ(orx::net::resolveAddress("localhost"), 0x7F000001u);
    EXPECT_EQ(orx::net::resolveAddress("no-such-host.invalid"), 0xFFFFFFFFu);
    EXPECT_NE(orx::net::resolveAddress(nullptr), 0u);
    EXPECT_EQ(orx::net::ipText(0x7F000001u), "127.0.0.1");
}

TEST(Socket, SendfSendsTheFormattedTextAndNothingElse)
{
    Socket listener;
    const int port = listenFree(listener);
    ASSERT_GT(port, 0);
    nettest::Client client(port);
    ASSERT_TRUE(client.connected());
    auto accepted = listener.accept();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->remote.addr, 0x7F000001u);
    EXPECT_EQ(accepted->local.port, port);

    // The result is the number of bytes sent: four for "OK" with its line end, and four for "42-x"
    // after formatting.
    EXPECT_EQ(orx::net::sendf(*accepted, "OK\r\n"), 4);
    EXPECT_EQ(orx::net::sendf(*accepted, "%d-%s", 42, "x"), 4);
    // Closing ends the stream, so readAll gets the whole text and would also show a stray byte,
    // such as a terminating zero.
    accepted->close();
    EXPECT_EQ(client.readAll(5000), "OK\r\n42-x");
}

TEST(Socket, DatagramsGoToTheDottedAddress)
{
    Socket receiver;
    const int port = nettest::freePort();
    ASSERT_TRUE(receiver.bindUdp("127.0.0.1", port));
    Socket sender;
    ASSERT_TRUE(sender.create(Socket::kDatagram));
    EXPECT_EQ(orx::net::sendUdp(sender, "ping", 4, "127.0.0.1", port), 4);
    EXPECT_LT(orx::net::sendUdp(sender, "ping", 4, "not an address", port), 0);
    orx::net::SockAddr4 from;
    // Waiting with a bound first makes a datagram that never comes fail the test here, where
    // recvFrom alone could block for good.
    ASSERT_TRUE(receiver.waitReadable(5000));
    EXPECT_EQ(receiver.recvFrom(receiver.recvBuffer.data(), receiver.recvBuffer.size(), &from), 4);
    EXPECT_EQ(std::string(receiver.recvBuffer.data(), 4), "ping");
    EXPECT_EQ(from.addr, 0x7F000001u);
}

TEST(Socket, CloseFromAnotherThreadEndsBlockedCalls)
{
    Socket listener;
    const int port = listenFree(listener);
    ASSERT_GT(port, 0);
    // The number must be that of the system call accept() really sleeps in. Were the socket to
    // wait in another one, such as poll, blockedCall would never see a match and would fail after
    // its 20 seconds.
    auto blockedAccept = blockedCall(SYS_accept4, [&] { return listener.accept() == nullptr; });
    listener.close();
    // The bounded wait comes before get(), which has no bound of its own.
    ASSERT_EQ(blockedAccept.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(blockedAccept.get());
    EXPECT_EQ(listener.handle.load(), Socket::kNone);
    EXPECT_FALSE(listener.isOpen());
    // Closing a closed socket again must do no harm.
    listener.close();

    Socket second;
    const int port2 = listenFree(second);
    ASSERT_GT(port2, 0);
    nettest::Client client(port2);
    auto accepted = second.accept();
    ASSERT_TRUE(accepted);
    auto blockedRecv = blockedCall(SYS_recvfrom, [&] {
        char byte;
        return accepted->recv(&byte, 1);
    });
    accepted->close();
    ASSERT_EQ(blockedRecv.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Either an end of stream (0) or an error (negative) will do; what counts is that the call
    // returned without a byte.
    EXPECT_LE(blockedRecv.get(), 0);
    EXPECT_LT(accepted->send("x", 1), 0);
    accepted->close();

    // A datagram receive thread ends the same way.
    Socket udp;
    ASSERT_TRUE(udp.bindUdp("127.0.0.1", nettest::freePort()));
    auto blockedRecvFrom = blockedCall(SYS_recvfrom, [&] {
        return udp.recvFrom(udp.recvBuffer.data(), udp.recvBuffer.size());
    });
    udp.close();
    ASSERT_EQ(blockedRecvFrom.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LE(blockedRecvFrom.get(), 0);
}

TEST(Instance, InitDescribesTheHostAndDestroyNeedsIt)
{
    LogCapture capture("net_instance");
    orx::net::Instance instance;
    instance.destroy();
    EXPECT_TRUE(logged(capture, "[ERROR] orx::net::Instance : Not initialized"));

    ASSERT_TRUE(instance.init());
    // Only bit 0 is looked at: init sets it and destroy clears it.
    EXPECT_EQ(instance.initialised.load() & 1, 1u);
    EXPECT_FALSE(instance.hostName.empty());
    EXPECT_TRUE(logged(capture, "orx::net::Instance : hostname=[" + instance.hostName + "]"));
    const auto loopback = std::find_if(instance.addresses.begin(), instance.addresses.end(),
                                       [](const auto& a) { return a.ip == "127.0.0.1"; });
    ASSERT_NE(loopback, instance.addresses.end());
    // 2 is AF_INET on Linux. The mask is empty in this list; the adapters below carry it.
    EXPECT_EQ(loopback->family, 2);
    EXPECT_TRUE(loopback->mask.empty());
    EXPECT_TRUE(logged(capture, "orx::net::Instance : Addr=[127.0.0.1]"));
    for (const auto& a : instance.addresses)
        EXPECT_EQ(a.ip.find(':'), std::string::npos) << "IPv4 only";

    // Gathered over all adapters, since the loopback entry may belong to any of them.
    bool adapterHasLoopback = false;
    for (const auto& adapter : instance.adapters)
        for (const auto& ip : adapter.ipAddresses)
            adapterHasLoopback = adapterHasLoopback || (ip.ip == "127.0.0.1" && ip.mask == "255.0.0.0");
    EXPECT_TRUE(adapterHasLoopback);
    EXPECT_TRUE(logged(capture, "             IP=127.0.0.1 (mask=255.0.0.0)"));

    instance.destroy();
    EXPECT_EQ(instance.initialised.load() & 1, 0u);
}
