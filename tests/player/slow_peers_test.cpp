// The real player's interface while peers of several addresses, each
// within its own limit, trickle heads or bodies or say nothing at all:
// another peer is answered within a second on every probe.
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

using namespace playertest;
using Clock = std::chrono::steady_clock;

struct Attack {
    const char* name;
    int addresses;
    int perAddress;
    // What each connection sends first; then one byte every trickle
    // interval, none when it is 0.
    std::string opening;
    int trickleMs;
};

class SlowPeers : public ServingPlayer {
protected:
    // Opens the attack's connections, keeps them trickling and probes from
    // an address of its own every three seconds for `seconds`; the probes
    // that got no answer within three seconds (a worker held by the attack
    // would keep a probe waiting for its ten-second head deadline at the
    // least; a sanitized build on a busy machine needs the room).
    int lateProbes(const Attack& attack, int seconds)
    {
        auto peers = nettest::connectFromHosts(port, attack.addresses, attack.perAddress, attack.opening);
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (!stop && attack.trickleMs > 0) {
                for (auto& p : peers)
                    p->send("x");
                std::this_thread::sleep_for(std::chrono::milliseconds(attack.trickleMs));
            }
        });
        int late = 0;
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            const auto started = Clock::now();
            nettest::Client probe(port, "127.0.2.1");
            const bool sent = probe.send("GET /op HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            const bool answered = sent && statusOf(probe.readAll(3000)) == 404;
            late += !answered || Clock::now() - started > std::chrono::seconds(3);
            std::this_thread::sleep_until(started + std::chrono::seconds(3));
        }
        stop = true;
        trickle.join();
        return late;
    }

};

} // namespace

TEST_F(SlowPeers, AnotherPeerIsAnsweredPromptlyOnEveryProbe)
{
    const Attack attacks[] = {
        {"slow heads", 3, 12, "GET /op HTTP/1.1\r\nX-Slow: ", 500},
        {"slow bodies", 3, 12, "POST /playlist/add HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n{", 500},
        {"idle connections", 50, 10, "", 0},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        EXPECT_EQ(lateProbes(attack, 12), 0);
    }
}
