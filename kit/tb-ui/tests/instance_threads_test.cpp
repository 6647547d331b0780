// Element messages queued from other threads while the GL thread's frames
// deliver them (run under ThreadSanitizer; no GL).
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tbui;

namespace {

// Keeps each sender's numbers in arrival order; every 100th message queues
// one more from inside the delivery.
class Tally : public Div {
public:
    static constexpr uint32_t kEcho = 999;
    std::vector<std::vector<uint32_t>> seen;
    int echoes = 0;

    bool OnMsg(e_msg* m) override
    {
        if (m->msg == kEcho) {
            ++echoes;
            return true;
        }
        seen.at(m->msg).push_back(m->n1);
        if (m->n1 % 100 == 0)
            Queue(kEcho, this, "echo");
        return true;
    }
};

} // namespace

TEST(InstanceThreads, MessagesQueuedWhileFramesDeliverThem)
{
    constexpr int kThreads = 4;
    constexpr uint32_t kEach = 3000;
    Instance ui;
    Canvas* canvas = ui.CreateCanvas();
    auto* tally = new Tally;
    tally->Create("tally", canvas, 0, 0, 10, 10, nullptr, 0, "");
    tally->seen.resize(kThreads);

    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                // Half through the element (which finds its instance in the
                // tree), half straight to the instance.
                if (t % 2)
                    tally->Queue(uint32_t(t), tally, "", nullptr, i);
                else
                    ui.Queue(nullptr, tally, uint32_t(t), "", nullptr, i);
            }
            ++done;
        });

    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto delivered = [&] {
        size_t n = 0;
        for (const auto& s : tally->seen)
            n += s.size();
        return n;
    };
    while ((done.load() < kThreads || delivered() < kThreads * kEach) && std::chrono::steady_clock::now() < limit)
        ui.Iterate(0, 0, 100, 100);
    for (std::thread& s : senders)
        s.join();
    ui.Iterate(0, 0, 100, 100);

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(tally->seen[size_t(t)].size(), kEach) << "sender " << t;
        for (uint32_t i = 0; i < kEach; ++i)
            ASSERT_EQ(tally->seen[size_t(t)][i], i) << "sender " << t << " out of order";
    }
    EXPECT_EQ(tally->echoes, kThreads * int(kEach / 100));
}
