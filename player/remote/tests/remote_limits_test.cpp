// The caps on what one playlist request may bring.
#include "remote/RemoteLimits.h"

#include "orx/net/Socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A result of 0 means that no cap is broken, not that the body is valid JSON: the empty body and
// "not json" both give 0.
TEST(RemoteLimits, LongTextsAndLargeBodiesAreRefused)
{
    // One text exactly at the cap and one a single character over it pin the limit as inclusive.
    const std::string fits(orx::kMaxRemoteText, 'n');
    const std::string over(orx::kMaxRemoteText + 1, 'n');
    const std::pair<std::string, int> cases[] = {
        {R"({"cmd":"update","name":")" + fits + R"("})", 0},
        {R"({"cmd":"update","name":")" + over + R"("})", 400},
        {R"({"items":[{"filepath":")" + over + R"("}]})", 400},
        {R"({")" + over + R"(":1})", 400},
        {R"({"name":")" + std::string(orx::kMaxRemoteBody, 'n') + R"("})", 413},
        {"", 0},
        {"not json", 0},
    };
    for (const auto& [body, status] : cases) {
        SCOPED_TRACE(body.substr(0, 40));
        EXPECT_EQ(orx::remoteBodyRefusal(body), status);
    }
}

TEST(RemoteLimits, ADeeplyNestedBodyIsWalkedWithoutTheStack)
{
    // The brackets together come to two or three characters under the body cap (a cap of 1000
    // would give 499 + 499 = 998), so a refusal for size cannot hide how the nesting is walked.
    const size_t depth = orx::kMaxRemoteBody / 2 - 1;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(orx::remoteBodyRefusal(nested), 0);
    const std::string deepText = std::string(1000, '[') + '"' + std::string(orx::kMaxRemoteText + 1, 'n') + '"' +
                                 std::string(1000, ']');
    EXPECT_EQ(orx::remoteBodyRefusal(deepText), 400);
}

namespace {

using orx::PeerSessions;

// A table of 4 places, 3 per address, filled as the case says; each place
// has a socket of its own, so that the test sees which ones were closed.
struct Table {
    PeerSessions sessions{4, 3};
    // Index i in both vectors is the i-th admission; a refused one leaves its socket here beside a
    // null place.
    std::vector<std::shared_ptr<orx::net::Socket>> sockets;
    std::vector<std::shared_ptr<PeerSessions::Place>> places;

    std::shared_ptr<PeerSessions::Place> admit(uint32_t peer)
    {
        auto socket = std::make_shared<orx::net::Socket>();
        // closed() lists whatever is not open, so each socket has to start out open.
        socket->create(orx::net::Socket::kStream);
        sockets.push_back(socket);
        places.push_back(sessions.admit(peer, socket));
        return places.back();
    }
    std::vector<size_t> closed() const
    {
        std::vector<size_t> out;
        for (size_t i = 0; i < sockets.size(); ++i)
            if (!sockets[i]->isOpen())
                out.push_back(i);
        return out;
    }
};

} // namespace

TEST(PeerSessions, AFullTableMakesRoomFromTheAddressHoldingTheMost)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> peers; // admitted in this order; the last is the newcomer
        std::vector<size_t> heard;   // sessions that spoke after all were in
        bool admitted;
        std::vector<size_t> closed;
    };
    // In the fifth case session 0 of address 2 is the quietest, but address 1 holds two; its
    // session 1 spoke, so 2 is closed. In the last, address 1 already holds two, as many as
    // address 2, and is refused although its bound is 3.
    const Case cases[] = {
        {"an address at its bound is refused though places are free", {1, 1, 1, 1}, {}, false, {}},
        {"a free place is taken without closing any", {1, 1, 2}, {}, true, {}},
        {"the quietest of the biggest holder makes room", {1, 1, 2, 3, 4}, {}, true, {0}},
        {"a session that spoke is not the quiet one", {1, 1, 2, 3, 4}, {0}, true, {1}},
        {"the biggest holder loses, not a quieter smaller one", {2, 1, 1, 3, 4}, {1}, true, {2}},
        {"among hosts of one session each the quietest gives way", {1, 2, 3, 4, 5}, {}, true, {0}},
        {"no room when the newcomer's address holds as many as any", {1, 1, 2, 2, 1}, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        for (size_t i = 0; i + 1 < c.peers.size(); ++i)
            ASSERT_TRUE(t.admit(c.peers[i]));
        for (size_t i : c.heard)
            t.places[i]->heard();
        EXPECT_EQ(t.admit(c.peers.back()) != nullptr, c.admitted);
        EXPECT_EQ(t.closed(), c.closed);
        // The vector of places still holds the Place of a session closed to make room, so size()
        // has to leave that one out.
        EXPECT_LE(t.sessions.size(), 4u);
    }
}

TEST(PeerSessions, AClosedSessionLeavesItsPlace)
{
    Table t;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(t.admit(1));
    EXPECT_FALSE(t.admit(1));
    // Drops the test's reference to the Place while its socket stays in the vector: the place is
    // freed by the Place going away, not by the socket.
    t.places[0].reset();
    EXPECT_EQ(t.sessions.size(), 2u);
    EXPECT_TRUE(t.admit(1));
}
