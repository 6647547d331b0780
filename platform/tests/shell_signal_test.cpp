// Web addresses handed to the desktop, message boxes that never wait, and
// SIGTERM as a quit message.
#include "plat/messagebox.h"
#include "plat/messages.h"
#include "plat/shell.h"
#include "plat/signals.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace {

TEST(Shell, OnlyWebAddressesAreHandedToTheOpenerAsOneArgument)
{
    plat_test::TempFolder dir;
    const std::string opener = dir / "opener";
    // The script appends each argument it gets and then a bar, so an address split at its space,
    // or evaluated by a shell, would leave a different text in the file.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << (dir / "opened") << "\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    plat_test::ScopedEnv env("ORX_OPEN_COMMAND", opener.c_str());

    struct Case {
        std::string address;
        bool web;
    };
    // The scheme matches without case and needs something after it. An address further into the
    // text does not count, so an option placed before it is refused.
    const Case cases[] = {
        {"http://127.0.0.1:8080", true},
        {"HTTPS://host/a b;$(x)", true},
        {"http://", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"-e http://x", false},
        {"", false},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(plat::isWebAddress(c.address), c.web) << c.address;
        EXPECT_EQ(plat::shellOpen(c.address), c.web) << c.address;
        if (c.web) {
            expected += c.address + "|";
            // One opener at a time, so the file shows the order.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::string got;
            // The opener runs as a process of its own, so the file is read again every 20 ms until
            // it is long enough or ten seconds have passed.
            while (got.size() < expected.size() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::ifstream in(dir / "opened");
                got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            EXPECT_EQ(got, expected);
        }
    }
    EXPECT_EQ(plat::messageBox(plat::Window(), "text", "title", plat::MB_ICONERROR), plat::IDOK);
}

TEST(Signals, TerminateBecomesAQuitMessageOfTheAskingThread)
{
    // This must come before the signal is raised, because SIGTERM ends the process by default.
    ASSERT_TRUE(plat::quitOnTerminate());
    // Another thread's queue never sees it.
    std::thread([] {
        // In a program with threads, raise signals the calling thread, yet the quit message must
        // reach the thread that called quitOnTerminate.
        std::raise(SIGTERM);
        plat::Msg m;
        EXPECT_FALSE(plat::peekMessage(&m));
    }).join();
    plat::Msg m;
    ASSERT_TRUE(plat::peekMessage(&m));
    EXPECT_EQ(m.message, plat::WM_QUIT);
    EXPECT_FALSE(plat::peekMessage(&m));
}

} // namespace
