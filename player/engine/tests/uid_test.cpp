#include "engine/Engine.h"
#include "orx/test/TempFolder.h"

#include "tb/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using orx::test::TempFolder;

std::string fileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(UidCounter, AFreshFolderStartsAtOneAndStoresLittleEndian)
{
    TempFolder d("uid");
    orx::Engine e;
    e.uidCounter().setFolder(d.path());
    EXPECT_EQ(e.nextUID(), 1u);
    EXPECT_EQ(fileBytes(d.path() / "uid"), std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(e.nextUID(), 2u);

    // The counter survives the process: a new engine goes on from the file.
    std::ofstream(d.path() / "uid", std::ios::binary).write("\xff\x01\0\0\0\0\0\0", 8);
    orx::Engine again;
    again.uidCounter().setFolder(d.path());
    EXPECT_EQ(again.nextUID(), 0x1FFu + 1);
}

TEST(UidCounter, AFileFailureNeverGivesZeroOrARepeat)
{
    TempFolder d("uid");
    std::vector<std::string> lines;
    log_Open("", [&](const char* l) { lines.emplace_back(l); });
    orx::Engine e;
    e.uidCounter().setFolder(d.path());
    EXPECT_EQ(e.nextUID(), 1u);
    EXPECT_EQ(e.nextUID(), 2u);
    // The counter file turns into a folder: it cannot be read, and goes
    // aside for the next write.
    fs::remove(d.path() / "uid");
    fs::create_directories(d.path() / "uid" / "inside");
    EXPECT_EQ(e.nextUID(), 3u);
    EXPECT_EQ(e.nextUID(), 4u);
    // A counter file that went back in time does not bring old uids back.
    fs::remove_all(d.path() / "uid");
    EXPECT_EQ(e.nextUID(), 5u);
    log_Open("", nullptr);
    bool logged = false;
    for (const auto& l : lines)
        logged = logged || l.find("[ERROR] Engine : Cannot") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(UidCounter, ConcurrentCallersGetDistinctUids)
{
    TempFolder d("uid");
    orx::Engine e;
    e.uidCounter().setFolder(d.path());
    std::mutex m;
    std::set<uint64_t> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                uint64_t u = e.nextUID();
                std::lock_guard lk(m);
                EXPECT_TRUE(seen.insert(u).second) << u;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(*seen.rbegin(), 200u);
}

TEST(UidCounter, ALoadedProjectRaisesTheCounterAboveItsUids)
{
    // A show restored without its uid file: the counter must not hand out
    // the uids its cues already have.
    const auto cue = [](const char* uid) {
        return std::string(R"({"audio_decoder":"","audio_level":"","audio_name":"","audio_path":"","dict":null,)"
                           R"("fps":0.0,"height":0,"label":"","length":"10","loop":false,"media_decoder":"",)"
                           R"("media_name":"","media_path":"$[proc]/blank","next_label":"","options":"",)"
                           R"("subtype":"","target_name":"","target_path":"","trans":"","type":"pause","uid":")") +
               uid + R"(","width":0})";
    };
    struct Case {
        const char* name;
        std::string cues;
        uint64_t next;
    };
    const Case cases[] = {
        {"uids above the counter", cue("40") + "," + cue("42") + "," + cue("41"), 43},
        // Uids the counter never reaches (hand-made) must not bring it near its end.
        {"a uid out of reach", cue("18446744073709551615") + "," + cue("12"), 13},
        {"uids that are no numbers", cue("x7") + "," + cue("9"), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder d("uid");
        orx::Engine e;
        // The load is carried out by the GL thread: its message must find room.
        e.initMsgRing();
        e.uidCounter().setFolder(d.path());
        const fs::path file = d.path() / "project.kdn";
        {
            const orx::ShowLock lk(e.showState());
            lk.projectFilePath() = file;
        }
        std::ofstream(file) << R"({"playlist":[{"items":[)" << c.cues << R"(],"name":"","target_path":"","uid":"5"}]})";
        ASSERT_TRUE(e.loadStoredProject());
        EXPECT_EQ(e.nextUID(), c.next);
    }
}

TEST(UidCounter, ABatchIsStoredOnceAndAReloadAfterItRepeatsNoUid)
{
    TempFolder d("uid");
    const fs::path file = d.path() / "uid";
    std::set<uint64_t> handed;
    {
        orx::Engine e;
        e.uidCounter().setFolder(d.path());
        handed.insert(e.nextUID());
        e.reserveUidBatch(100);
        // The whole batch is spoken for before its first uid is handed out.
        EXPECT_EQ(fileBytes(file), std::string("\x65\0\0\0\0\0\0\0", 8));
        // A write replaces the file by a new one, which would part it from
        // this second name.
        fs::create_hard_link(file, d.path() / "uid.witness");
        for (int i = 0; i < 60; ++i)
            EXPECT_TRUE(handed.insert(e.nextUID()).second);
        EXPECT_EQ(fs::hard_link_count(file), 2u);
        // The engine ends here without any shutdown step, as in a crash.
    }
    orx::Engine reloaded;
    reloaded.uidCounter().setFolder(d.path());
    for (int i = 0; i < 5; ++i) {
        const uint64_t u = reloaded.nextUID();
        EXPECT_NE(u, 0u);
        EXPECT_GT(u, *handed.rbegin());
        EXPECT_TRUE(handed.insert(u).second) << u;
    }
}

TEST(UidCounter, AProjectLoadDrawsItsUidsAsOneBatch)
{
    // Loading writes the counter once for the whole file; a crash right
    // after the load leaves a counter above every uid the load drew.
    TempFolder d("uid");
    std::string cues;
    for (int i = 0; i < 200; ++i)
        cues += std::string(i ? "," : "") +
                R"({"audio_decoder":"","audio_level":"","audio_name":"","audio_path":"","dict":null,)"
                R"("fps":0.0,"height":0,"label":"","length":"10","loop":false,"media_decoder":"",)"
                R"("media_name":"","media_path":"$[proc]/blank","next_label":"","options":"",)"
                R"("subtype":"","target_name":"","target_path":"","trans":"","type":"pause","uid":")" +
                std::to_string(1000 + i) + R"(","width":0})";
    const fs::path project = d.path() / "project.kdn";
    std::ofstream(project) << R"({"playlist":[{"items":[)" << cues << R"(],"name":"","uid":"7"}]})";
    uint64_t afterLoad = 0;
    {
        orx::Engine e;
        e.uidCounter().setFolder(d.path());
        const orx::ShowLock lk(e.showState());
        ASSERT_TRUE(lk.project().LoadFromFile(project));
        ASSERT_EQ(lk.project().playlists.size(), 1u);
        EXPECT_EQ(lk.project().playlists[0]->items.size(), 200u);
        // 1 playlist and 200 cues: one batch of 201, stored as its highest.
        EXPECT_EQ(fileBytes(d.path() / "uid"), std::string("\xc9\0\0\0\0\0\0\0", 8));
        afterLoad = e.nextUID();
        EXPECT_EQ(afterLoad, 202u);
    }
    orx::Engine reloaded;
    reloaded.uidCounter().setFolder(d.path());
    EXPECT_GT(reloaded.nextUID(), afterLoad);
}

// Whoever holds the show lock draws uids reserved before it took the lock:
// the file is not touched again until they are used up (it cannot even be
// read or written here), and threads reserving and drawing at once never
// get a uid twice.
TEST(UidCounter, UidsReservedAheadComeFromMemoryAndRepeatNone)
{
    TempFolder d("uid");
    std::vector<std::string> lines;
    log_Open("", [&](const char* l) { lines.emplace_back(l); });
    orx::Engine e;
    e.uidCounter().setFolder(d.path());
    e.reserveUids(1);
    EXPECT_EQ(fileBytes(d.path() / "uid"), std::string(1, char(orx::UidCounter::kAhead)) + std::string(7, '\0'));
    fs::remove(d.path() / "uid");
    fs::create_directories(d.path() / "uid");
    const auto fileTried = [&] {
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("uid file") != std::string::npos; });
    };
    for (uint64_t i = 1; i <= orx::UidCounter::kAhead; ++i)
        EXPECT_EQ(e.nextUID(), i);
    EXPECT_FALSE(fileTried());
    EXPECT_EQ(e.nextUID(), orx::UidCounter::kAhead + 1);
    EXPECT_TRUE(fileTried());
    log_Open("", nullptr);
    fs::remove_all(d.path() / "uid");

    std::mutex m;
    std::set<uint64_t> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0)
                    e.reserveUids(1 + static_cast<uint64_t>(i % 3));
                const uint64_t u = e.nextUID();
                std::lock_guard lk(m);
                EXPECT_TRUE(seen.insert(u).second) << u;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(seen.count(0), 0u);
}

// A uid reserved ahead is the reserving thread's: a thread that draws one
// first takes none of it, so the reserving thread draws it later without
// the file, and a project loaded since does not get its uids handed out.
TEST(UidCounter, AUidReservedAheadIsTheReservingThreadsAlone)
{
    TempFolder d("uid");
    std::vector<std::string> lines;
    log_Open("", [&](const char* l) { lines.emplace_back(l); });
    orx::Engine e;
    e.uidCounter().setFolder(d.path());
    // One uid left of the batch in memory.
    e.reserveUids(1);
    for (uint64_t i = 1; i < orx::UidCounter::kAhead; ++i)
        e.nextUID();
    std::binary_semaphore reserved{0}, drawnByOther{0};
    uint64_t mine = 0;
    std::thread reserving([&] {
        e.reserveUids(1);
        reserved.release();
        drawnByOther.acquire();
        mine = e.nextUID();
    });
    reserved.acquire();
    uint64_t other = 0;
    std::thread([&] {
        e.reserveUids(1);
        // From here on the file can be neither read nor written.
        fs::remove(d.path() / "uid");
        fs::create_directories(d.path() / "uid");
        other = e.nextUID();
    }).join();
    drawnByOther.release();
    reserving.join();
    EXPECT_EQ(mine, orx::UidCounter::kAhead);
    EXPECT_GT(other, orx::UidCounter::kAhead);
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("uid file") != std::string::npos; }));

    // Reserved, then a project with higher uids is loaded: none of them
    // comes again.
    fs::remove_all(d.path() / "uid");
    e.reserveUids(3);
    const uint64_t first = e.nextUID();
    e.uidCounter().reserveAbove(first + 1);
    EXPECT_GT(e.nextUID(), first + 1);
    log_Open("", nullptr);
}
