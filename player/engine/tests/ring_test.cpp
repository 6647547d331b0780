/*
 * Exercises the engine's message queue through postMsg and drainMsgRing. initMsgRing has to come
 * first, since posts are refused until then. A post returns false when there is no room, and a
 * drain hands the waiting messages to its callback in posting order and returns how many ran.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using orx::Engine;
using orx::EngineMsg;

TEST(MessageRing, RefusesEverythingBeforeItIsSized)
{
    Engine e;
    EXPECT_FALSE(e.postMsg(200, "1", "a.mp4", "", 0, 0));
}

TEST(MessageRing, AFullRingRefusesThe1025thMessageAndKeepsTheOrder)
{
    Engine e;
    e.initMsgRing();
    // The index travels both as the uid and as the first number, so the drain below can check
    // order and content together.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(e.postMsg(201, std::to_string(i), "", "", i, 7)) << i;
    EXPECT_FALSE(e.postMsg(201, "late", "", "", 0, 0));

    // Ending at 1024 also shows that the refused message left no trace.
    int next = 0;
    e.drainMsgRing([&](EngineMsg& m) {
        EXPECT_EQ(m.uid, std::to_string(next));
        EXPECT_EQ(m.iPar[0], next);
        EXPECT_EQ(m.iPar[1], 7);
        EXPECT_EQ(m.iPar[2], 0);
        EXPECT_EQ(m.iPar[3], 0);
        ++next;
    });
    EXPECT_EQ(next, 1024);
}

TEST(MessageRing, WrapsFromTheLastSlotToTheFirst)
{
    Engine e;
    e.initMsgRing();
    // Filling and draining 1000 messages moves the head to slot 1000, so the next 30 take slots
    // 1000 to 1023 and then 0 to 5.
    for (int i = 0; i < 1000; ++i)
        e.postMsg(202, "x", "", "", 0, 0);
    e.drainMsgRing([](EngineMsg&) {});
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(e.postMsg(203, std::to_string(i), "", "", 0, 0));
    EXPECT_EQ(e.messageRing().head(), 1000u);
    // Slot 1023 holds the 24th of the new messages, slot 0 the 25th.
    EXPECT_EQ(e.messageRing().slot(1023).uid, "23");
    EXPECT_EQ(e.messageRing().slot(0).uid, "24");
    std::vector<std::string> got;
    e.drainMsgRing([&](EngineMsg& m) { got.push_back(m.uid); });
    ASSERT_EQ(got.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(got[static_cast<size_t>(i)], std::to_string(i));
}

TEST(MessageRing, AMessagePostedWhileDrainingRunsInTheSameDrain)
{
    Engine e;
    e.initMsgRing();
    e.postMsg(1001, "a", "", "", 2, 0);
    e.postMsg(202, "b", "", "", 0, 0);
    std::vector<std::string> order;
    // The posted message queues behind b, and the returned count includes it.
    size_t ran = e.drainMsgRing([&](EngineMsg& m) {
        order.push_back(m.uid);
        if (m.code == 1001)  // playing the next cue posts its own messages
            e.postMsg(201, "next", "", "", 0, 1);
    });
    EXPECT_EQ(ran, 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "next"}));
}

TEST(MessageRing, FourProducersKeepTheirOwnOrderAndLoseNothing)
{
    Engine e;
    e.initMsgRing();
    constexpr int kProducers = 4, kEach = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // Moves on only after an accepted post, so a refused number is tried again and each
            // producer's sequence has no gaps.
            for (int i = 0; i < kEach;) {
                if (e.postMsg(200, "", "", "", p, i))
                    ++i;
                else
                    std::this_thread::yield();  // full: the drain catches up
            }
        });
    // Starting at -1 makes 0 the first number expected from each producer.
    std::vector<int> last(kProducers, -1);
    int total = 0;
    while (total < kProducers * kEach) {
        total += static_cast<int>(e.drainMsgRing([&](EngineMsg& m) {
            EXPECT_EQ(m.iPar[1], last[static_cast<size_t>(m.iPar[0])] + 1);
            last[static_cast<size_t>(m.iPar[0])] = m.iPar[1];
        }));
    }
    // Joined only after the drain loop, because producers facing a full ring need it to make room.
    for (auto& t : producers)
        t.join();
    for (int l : last)
        EXPECT_EQ(l, kEach - 1);
}
