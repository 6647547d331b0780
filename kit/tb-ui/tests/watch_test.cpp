// The resource watcher's checks against the GL worker's apply passes on one
// instance, on two threads (run under ThreadSanitizer), over a folder of
// plain style sources: no GL.
#include "tb-ui/res/Instance.h"

#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace tbui::res;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a path under "sub" works before that folder exists. The
// temporary stream closes at the end of its statement, so the bytes are written out before a
// following touch() moves the time.
void put(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Moves the write time on from its present value, so a rewrite that falls within the file system's
// clock granularity still shows a different time. Errors end in ec and are ignored.
void touch(const fs::path& p, int seconds)
{
    std::error_code ec;
    fs::last_write_time(p, fs::last_write_time(p, ec) + std::chrono::seconds(seconds), ec);
}

} // namespace

TEST(ResourceWatch, ChecksAndApplyPassesTakeTurns)
{
    orx::test::TempFolder dir{"tbui_watch"};
    fs::path res = dir / "res";
    put(res / "main.style", "value: 1\n");
    for (int i = 0; i < 8; ++i)
        put(res / "sub" / ("part" + std::to_string(i) + ".style"), "x: 1\n");
    Instance in(res.string(), "");
    ASSERT_TRUE(in.Load("main.style", false));

    std::atomic<bool> stop{false};
    std::atomic<int> polls{0}, reported{0};
    std::thread watcher([&] {
        while (!stop.load()) {
            // The folder check runs only when the source check found nothing, so a poll adds at
            // most one to reported.
            bool changed = in.checkForResSourceChange() || in.checkForChangesInFolderFiles();
            reported += changed;
            ++polls;
        }
    });

    for (int round = 1; round <= 40; ++round) {
        put(res / "main.style", "value: " + std::to_string(round + 1) + "\n");
        touch(res / "main.style", round);
        put(res / "sub" / ("new" + std::to_string(round) + ".style"), "y: 2\n");
        touch(res / "sub" / ("part" + std::to_string(round % 8) + ".style"), round);
        // Round 5 removes new4, round 10 new9, so files the folder checks may already know vanish
        // while the watcher polls.
        if (round % 5 == 0)
            fs::remove(res / "sub" / ("new" + std::to_string(round - 1) + ".style"));
        in.CallResSourceChange();
        in.CallForChangesInFolderFiles();
        // The value must be current right after the pass, whether or not the watcher polled in
        // between. EXPECT lets the loop go on; an early return here would destroy a joinable
        // thread and terminate the process.
        EXPECT_EQ(in.value1i("value", 0), round + 1);
    }
    // The folder going away while it is watched ends no thread.
    fs::remove_all(res);
    for (int i = 0; i < 5; ++i) {
        in.CallResSourceChange();
        in.CallForChangesInFolderFiles();
    }
    // One poll may already be under way, so three more mean that at least two ran wholly after the
    // folder was gone.
    int before = polls.load();
    while (polls.load() < before + 3)
        std::this_thread::yield();
    stop = true;
    watcher.join();
    EXPECT_GT(reported.load(), 0);
    EXPECT_FALSE(in.checkForResSourceChange());
    EXPECT_FALSE(in.checkForChangesInFolderFiles()) << "the apply passes dropped every vanished entry";
    EXPECT_EQ(in.value1i("value", 0), 41) << "the last good tree stays";
    EXPECT_FALSE(in.Compile(dir / "nowhere" / "x.resf"));
}
