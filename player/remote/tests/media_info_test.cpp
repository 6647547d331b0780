// The media information route against the description library's own
// command line: on an MP4, a WAV and a PNG made by ffmpeg the route's body
// is what the command line prints (less its final line break), and only
// regular files are described.
#include "LoopbackClient.h"
#include "ServerFixture.h"

#include "orx/net/http/Server.h"
#include "orx/test/TempFolder.h"
#include "remote/MediaInfoLib.h"
#include "remote/SystemRoutes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

class MediaInfoRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (nettest::run({"sh", "-c", "command -v mediainfo && command -v ffmpeg"}).exitCode != 0)
            GTEST_SKIP() << "mediainfo or ffmpeg is missing";
        server.set("orvanta", "./", 8, {});
        server.route("GET", "op/mediainfo", [](orx::net::http::Conn& c) {
            return orx::route::getMediaInfo(orx::MediaInfoLib::process(), c);
        });
        server.route("GET", "missing/mediainfo",
                     [this](orx::net::http::Conn& c) { return orx::route::getMediaInfo(missing, c); });
        port = nettest::listenOnFreePort(server);
        ASSERT_GT(port, 0);
    }
    void TearDown() override { server.stop(); }

    std::string make(const std::string& name, const std::vector<std::string>& args)
    {
        const std::string path = (folder / name).string();
        std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(path);
        EXPECT_EQ(nettest::run(argv).exitCode, 0) << name;
        return path;
    }
    // The request line carries the path percent-encoded where it must be.
    static std::string encoded(const std::string& path)
    {
        std::string out;
        for (unsigned char c : path) {
            if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#') {
                static const char* hex = "0123456789ABCDEF";
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }
    std::string ask(const std::string& route, const std::string& path, int* status = nullptr)
    {
        const std::string reply = nettest::get(port, route + "?" + encoded(path));
        if (status)
            *status = nettest::statusOf(reply);
        return nettest::bodyOf(reply);
    }

    orx::test::TempFolder folder{"mediainfo"};
    orx::MediaInfoLib missing{"libnomediainfo.so.0"};
    orx::net::http::Server server;
    int port = 0;
};

TEST_F(MediaInfoRoute, ReportsAgreeWithTheCommandLine)
{
    const std::string files[] = {
        make("clip é.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                            "aac", "-shortest"}),
        make("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"}),
        make("still.png", {"-f", "lavfi", "-i", "color=red:size=32x16", "-frames:v", "1"}),
    };
    for (const std::string& file : files) {
        int status = 0;
        const std::string body = ask("op/mediainfo", file, &status);
        EXPECT_EQ(status, 200) << file;
        const nettest::RunResult cli = nettest::run({"mediainfo", "--Output=JSON", file});
        ASSERT_EQ(cli.exitCode, 0) << file;
        ASSERT_FALSE(cli.output.empty());
        EXPECT_EQ(body + "\n", cli.output) << file;
        const nlohmann::json report = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(report.is_object()) << file;
        EXPECT_EQ(report["media"]["@ref"], file);
    }
}

TEST_F(MediaInfoRoute, SeveralRequestsAtOnceLoadTheLibraryOnce)
{
    const std::string file = make("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"});
    const std::string expected = ask("op/mediainfo", file);
    std::vector<std::string> bodies(orx::route::kDescribingAtOnce);
    std::vector<std::thread> clients;
    for (std::string& body : bodies)
        clients.emplace_back([&] { body = ask("op/mediainfo", file); });
    for (std::thread& t : clients)
        t.join();
    for (const std::string& body : bodies)
        EXPECT_EQ(body, expected);
    EXPECT_EQ(orx::MediaInfoLib::process().loads(), 1);
}

TEST_F(MediaInfoRoute, OnlyRegularFilesAreDescribed)
{
    folder.write("sub/file.txt", "text");
    for (const std::string& path : {std::string(), (folder / "sub").string(), (folder / "none.mp4").string(),
                                    std::string("/dev/zero"), std::string("/dev/null")}) {
        int status = 0;
        EXPECT_EQ(ask("op/mediainfo", path, &status), "") << path;
        EXPECT_EQ(status, 404) << path;
    }
    // A request without a question mark names no file.
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "op/mediainfo")), 404);
}

TEST_F(MediaInfoRoute, WithoutTheLibraryEveryRequestSaysSo)
{
    folder.write("file.txt", "text");
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        EXPECT_EQ(ask("missing/mediainfo", (folder / "file.txt").string(), &status), "Unable to load MediaInfo.dll");
        EXPECT_EQ(status, 200);
    }
    EXPECT_EQ(missing.loads(), 0);
}

// A PNG signature and then gigabytes of zeros: the library would read it
// all, for minutes at full speed. Its description is what was read within
// the bound, and stops as soon as the asker has gone.
TEST_F(MediaInfoRoute, AHugeSlowFileIsReadWithinABoundAndNoLongerThanItsAskerWaits)
{
    const std::string slow = (folder / "slow.png").string();
    folder.write("slow.png", "\x89PNG\r\n\x1a\n");
    std::filesystem::resize_file(slow, uint64_t{2} << 30);
    orx::MediaInfoLib& lib = orx::MediaInfoLib::process();
    // Given up on before the deadline a test allows: the file is not read
    // through, nor described from its path afterwards.
    const auto within = [](const std::function<void()>& work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([work, done] {
            work();
            *done = true;
        }).detach();
        for (int i = 0; i < 600 && !*done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return done->load();
    };
    EXPECT_TRUE(within([&lib, slow] { lib.describe(slow, {}, std::chrono::milliseconds(500)); }));
    auto asked = std::make_shared<std::atomic<int>>(0);
    EXPECT_TRUE(within([&lib, slow, asked] {
        lib.describe(slow, [asked] { return ++*asked < 3; }, std::chrono::hours(1));
    }));
    EXPECT_EQ(asked->load(), 3);

    // Over the route: more than the bound at once are refused at once,
    // and none holds a worker past the library's read time.
    std::vector<int> statuses(orx::route::kDescribingAtOnce * 3);
    std::vector<std::thread> clients;
    for (int& status : statuses)
        clients.emplace_back([&] { ask("op/mediainfo", slow, &status); });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200) + std::count(statuses.begin(), statuses.end(), 503),
              static_cast<long>(statuses.size()));
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 503),
              static_cast<long>(statuses.size()) - orx::route::kDescribingAtOnce);
}

// A file the bounded pass is done with is described once more by the
// library's own open of it: that answer is taken when it comes within the
// same bound, and the bounded pass's report when it does not.
TEST(MediaInfoSecondLook, TheLibrarysOwnOpenIsWaitedForOnlyAsLongAsTheBoundedPass)
{
    orx::test::TempFolder folder;
    orx::MediaInfoLib lib(ORX_SLOW_DESCRIBER);
    struct Case {
        const char* file;
        const char* described;
    };
    const Case cases[] = {{"quick", "by its own open"}, {"slow", "from the buffer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        folder.write(c.file, "bytes");
        const auto began = std::chrono::steady_clock::now();
        const std::optional<std::string> report =
            lib.describe((folder / c.file).string(), {}, std::chrono::milliseconds(300));
        ASSERT_TRUE(report);
        EXPECT_EQ(nlohmann::json::parse(*report, nullptr, false), nlohmann::json({{"described", c.described}}));
        // The slow open takes 30 s.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    }
}

} // namespace
