#include "engine/Engine.h"
#include "orx/test/TempFolder.h"

#include "tb/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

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
    e.dataFolder = d.path();
    EXPECT_EQ(e.nextUID(), 1u);
    EXPECT_EQ(fileBytes(d.path() / "uid"), std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(e.nextUID(), 2u);

    // The counter survives the process: a new engine goes on from the file.
    std::ofstream(d.path() / "uid", std::ios::binary).write("\xff\x01\0\0\0\0\0\0", 8);
    orx::Engine again;
    again.dataFolder = d.path();
    EXPECT_EQ(again.nextUID(), 0x1FFu + 1);
}

TEST(UidCounter, AFileFailureNeverGivesZeroOrARepeat)
{
    TempFolder d("uid");
    std::vector<std::string> lines;
    log_Open("", [&](const char* l) { lines.emplace_back(l); });
    orx::Engine e;
    e.dataFolder = d.path();
    EXPECT_EQ(e.nextUID(), 1u);
    EXPECT_EQ(e.nextUID(), 2u);
    // The counter file turns into a folder: it can be neither read nor written.
    fs::remove(d.path() / "uid");
    fs::create_directories(d.path() / "uid");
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
    e.dataFolder = d.path();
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
