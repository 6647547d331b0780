// A show standing still between cues: the real player's threads sleep
// rather than run at the display's rate, and every command is served at
// once all the same.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <thread>

namespace {

using namespace playertest;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The times each thread of the process gave up the processor of its own
// accord (a sleep, a wait), by "name id".
std::map<std::string, long> voluntarySwitches(plat::Pid pid)
{
    std::map<std::string, long> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = readFile(entry.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        const std::string status = readFile(entry.path() / "status");
        const size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (name.empty() || at == std::string::npos)
            continue; // ended meanwhile
        out[name + " " + entry.path().filename().string()] = std::atol(status.c_str() + status.find(':', at + 1) + 1);
    }
    return out;
}

class StillShow : public PlayerProcess {
protected:
    StillShow() : PlayerProcess({"convert"}) {}
};

TEST_F(StillShow, AStoppedShowsThreadsSleepAndEveryCommandIsStillServedAtOnce)
{
    const std::string target = "$[kalx]/[custom]/100,100,320,240";
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string green = picture("green.png", {"-size", "160x120", "xc:lime"});
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cueJson({"11", red, "600", target}), cueJson({"12", green, "600", target})}))
                  .dump());
    const plat::Pid pid = start({});
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    const auto shows = [&](Colour colour, double seconds) {
        return waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == colour; }, seconds);
    };
    ASSERT_TRUE(shows(Colour::red, 30));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "stop"}, {"uid", "11"}}).status, 200);
    ASSERT_TRUE(shows(Colour::black, 10));

    // Standing still, no thread wakes more than a few times a second: a
    // frame loop that looks at the show every display period wakes sixty
    // times or more. Counted from when the loop has gone to sleep.
    ASSERT_TRUE(waitFor([&] { return frameLoopAsleep(pid); }, 30));
    const std::map<std::string, long> before = voluntarySwitches(pid);
    std::this_thread::sleep_for(3s);
    for (const auto& [thread, switches] : voluntarySwitches(pid)) {
        const auto earlier = before.find(thread);
        if (earlier == before.end())
            continue;
        EXPECT_LE(switches - earlier->second, 3 * 20) << thread << " woke that often in three seconds";
    }

    // What comes to the still show is served at once, not at a look the
    // player takes by itself now and then.
    struct Command {
        const char* what;
        std::string route;
        json body;
        Colour shown;
    };
    const Command commands[] = {
        {"a play", "playlist/1/cue", {{"cmd", "play"}, {"uid", "12"}}, Colour::green},
        {"a stop", "playlist/1/cue", {{"cmd", "stop"}, {"uid", "12"}}, Colour::black},
        {"a new back colour", "sys/config/back_color", {{"r", 0}, {"g", 0}, {"b", 255}}, Colour::blue},
        {"a play after it", "playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}, Colour::red},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(waitFor([&] { return frameLoopAsleep(pid); }, 30)); // standing still again
        ASSERT_EQ(post(c.route, c.body).status, 200);
        EXPECT_TRUE(shows(c.shown, 3.0)) << std::hex << x11.pixel(out, 160, 120);
    }
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
