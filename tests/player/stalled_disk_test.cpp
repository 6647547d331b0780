// A disk that stops answering under the data folder shuts no desk out: the
// edits that wait for their file to be written fill neither their desk's
// connections nor the player's workers, and the log is written by its
// writer alone, so that no thread waits on the log's disk holding the lock
// every thread that logs takes.
#include "LoopbackClient.h"
#include "OwnXServer.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"
#include "SlowDisk.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Named: the tests of a folder are built as one unit.
namespace stalleddisk {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

struct Answer {
    int status = 0; // 0: none came within the time given
    std::string body;
};

// One request from the loopback address `source`.
Answer requestFrom(int port, const std::string& source, const std::string& method, const std::string& path,
                   const std::string& body, int ms)
{
    nettest::Client c(port, source);
    if (!sendRequest(c, method, path, body))
        return {};
    const std::string reply = c.readAll(ms);
    return {statusOf(reply), bodyOf(reply)};
}

class StalledDisk : public SlowDiskPlayer {
protected:
    static bool held(const fs::path& stall, plat::Pid pid)
    {
        return fs::exists(stall.string() + ".held." + std::to_string(pid));
    }
};

// The data folder's disk stops answering its syncs; one desk sends 40
// pause cues at once, each waiting for its save. The edits beyond those that
// may wait are refused at once, saying why; the desk's status, cue commands
// and reads are answered at once all the while, as is another desk. Then
// either the disk answers again: the edits that waited are answered and in
// the show, the refused ones changed nothing; or the player is asked to
// end while the disk stalls, and ends within its bound, the project file
// whole.
TEST_F(StalledDisk, EditsWaitingForAStalledDiskShutNoDeskOut)
{
    constexpr int kEdits = 40;
    writeStillShow();
    const fs::path stall = fs::path(home.str()) / "stall";
    for (const bool endWhileStalled : {false, true}) {
        SCOPED_TRACE(endWhileStalled ? "the player ends while the disk stalls" : "the disk answers again");
        fs::remove(data / "url");
        const plat::Pid pid = startSlowed("ORX_SYNC_STALL", stall.string());
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
        ASSERT_TRUE(playing());
        const size_t before = curl("GET", "playlist/1").value()["items"].size();
        writeFile(stall, "");

        const std::string desk = "127.0.0.2";
        const std::string edit = json{{"cmd", "add/pause"}, {"ipos", -1}, {"filepath", ""}}.dump();
        std::mutex mutex;
        std::vector<Answer> answers; // guarded by mutex
        std::vector<std::thread> edits;
        for (int i = 0; i < kEdits; ++i) {
            edits.emplace_back([&] {
                const Answer a = requestFrom(port, desk, "POST", "playlist/1", edit, 300000);
                std::lock_guard lk(mutex);
                answers.push_back(a);
            });
        }
        ASSERT_TRUE(waitFor([&] { return held(stall, pid); }, 60)) << "no save waited for the disk";
        // Those that may not wait are answered at once; the others wait.
        int refused = 0;
        const bool settled = waitFor([&] {
            std::lock_guard lk(mutex);
            refused = static_cast<int>(answers.size());
            return refused > 0 && refused < kEdits;
        }, 60);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        {
            std::lock_guard lk(mutex);
            refused = static_cast<int>(answers.size());
            for (const Answer& a : answers) {
                EXPECT_EQ(a.status, 503) << a.body;
                EXPECT_NE(a.body.find("\"error\""), std::string::npos) << a.body;
            }
        }
        EXPECT_TRUE(settled) << refused << " of " << kEdits << " edits answered while the disk stalls";

        // The same desk, and another, while the edits wait.
        const struct {
            const char* method;
            const char* path;
            json body;
        } asks[] = {
            {"GET", "playlist/1/info", nullptr},
            {"POST", "playlist/1/cue", {{"cmd", "stop"}}},
            {"POST", "playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}},
            {"GET", "project", nullptr},
            {"GET", "playlist/1", nullptr},
        };
        for (const std::string& from : {desk, std::string("127.0.0.3")}) {
            for (int round = 0; round < 3; ++round) {
                for (const auto& ask : asks) {
                    const Answer a = requestFrom(port, from, ask.method, ask.path,
                                                 ask.body.is_null() ? "" : ask.body.dump(), 10000);
                    EXPECT_EQ(a.status, 200) << from << " " << ask.method << " " << ask.path << ": " << a.body;
                }
            }
        }
        EXPECT_TRUE(held(stall, pid));

        if (endWhileStalled) {
            ASSERT_TRUE(plat::terminate(pid));
            EXPECT_EQ(exitCode(pid, 30), 0);
            fs::remove(stall);
            for (std::thread& t : edits)
                t.join();
            EXPECT_TRUE(json::parse(readFile(data / "project" / "project.kdn"), nullptr, false).is_object());
            if (plat::isAlive(pid))
                end(pid);
            continue;
        }
        fs::remove(stall);
        for (std::thread& t : edits)
            t.join();
        int saved = 0;
        for (const Answer& a : answers) {
            if (a.status == 200)
                ++saved;
            else
                EXPECT_EQ(a.status, 503) << a.body;
        }
        EXPECT_EQ(saved + refused, kEdits);
        EXPECT_GT(saved, 0);
        const json list = curl("GET", "playlist/1").value();
        ASSERT_TRUE(list.contains("items")) << list.dump();
        EXPECT_EQ(list["items"].size(), before + static_cast<size_t>(saved)) << "a refused edit changed the show";
        ASSERT_TRUE(plat::terminate(pid));
        EXPECT_EQ(exitCode(pid, 30), 0);
    }
}

// Every write of the log by a thread other than the log's writer waits for
// good. Desks send plays and edits without pause, each of which logs, and the X
// server goes away: the player's end flushes the log while the lines keep
// coming. No thread but the writer writes the log, and the player ends
// with its code: a flush that wrote the lines held meanwhile itself would
// wait there, holding the lock of every thread that logs, the end's too.
TEST_F(StalledDisk, TheLogsFlushAtTheEndLeavesItsWritesToTheWriter)
{
    if (plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no Xvfb";
    writeStillShow();
    OwnXServer server;
    ASSERT_TRUE(server);
    const plat_test::ScopedEnv display("DISPLAY", server.name.c_str());
    const fs::path stall = fs::path(home.str()) / "stall";
    writeFile(stall, "");
    const plat::Pid pid = startSlowed("ORX_LOG_STALL_OTHERS", stall.string());
    ASSERT_TRUE(ready());
    ASSERT_TRUE(playing());
    std::atomic<bool> sending{true};
    std::vector<std::thread> desks;
    // Plays, and edits whose saves log lines that differ (their times):
    // lines that repeat would be folded into a count.
    const std::string play = json{{"cmd", "play"}, {"uid", "11"}}.dump();
    const std::string rename = json{{"action", "name"}, {"name", "show"}}.dump();
    for (int d = 2; d <= 5; ++d) {
        desks.emplace_back([&, d] {
            const std::string from = "127.0.0." + std::to_string(d);
            while (sending.load()) {
                if (d % 2)
                    requestFrom(port, from, "POST", "playlist/1/update", rename, 5000);
                else
                    requestFrom(port, from, "POST", "playlist/1/cue", play, 5000);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(server.pid, SIGKILL);
    plat::waitForExit(server.pid, 5000);
    EXPECT_EQ(exitCode(pid, 30), 5);
    sending = false;
    for (std::thread& t : desks)
        t.join();
    EXPECT_FALSE(held(stall, pid)) << "a thread other than the log's writer wrote the log";
    fs::remove(stall);
    if (plat::isAlive(pid))
        end(pid);
}

} // namespace stalleddisk
