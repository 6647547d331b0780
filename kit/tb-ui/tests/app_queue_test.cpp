// A toolkit window's GL message queue: the window procedure's thread appends
// while the worker takes the queue out (no GL, no native window).
#include "tb-ui/app/Window.h"

#include "plat/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(GLMsgQueue, EveryMessageQueuedFromAnotherThreadIsTakenOnce)
{
    tbui::app::Window window;
    constexpr size_t kMessages = 20000;
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (size_t i = 0; i < kMessages; ++i)
            window.addTo_GL_MsgQueue({plat::Window(), plat::WM_LBUTTONDOWN, i, 0, 0});
        fed = true;
    });
    size_t taken = 0;
    while (!fed.load())
        taken += window.ProcessGLMsgQueue();
    feeder.join();
    taken += window.ProcessGLMsgQueue();
    EXPECT_EQ(taken, kMessages);
    EXPECT_EQ(window.ProcessGLMsgQueue(), 0u);
}

} // namespace
