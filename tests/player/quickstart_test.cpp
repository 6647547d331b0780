// The README's quick start, run the way a newcomer runs it: its lines are
// taken from the README itself and run by bash against the real player
// under the X server, with HOME in a temporary folder. Only two things are
// changed, so that the test never meets another program: the player is
// started straight from the build instead of through scripts/run.sh, and
// it serves a free port instead of 8080. A README whose quick start stops
// working fails here.
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

namespace {

using namespace playertest;
using json = nlohmann::json;

constexpr const char* kQuickStartBegin = "<!-- quick-start: begin -->";
constexpr const char* kQuickStartEnd = "<!-- quick-start: end -->";

// The lines between the README's quick-start markers, without the code
// fence; empty when the markers are missing.
std::string quickStart(const std::string& readme)
{
    const size_t begin = readme.find(kQuickStartBegin);
    const size_t end = readme.find(kQuickStartEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    const size_t from = begin + std::string(kQuickStartBegin).size();
    std::string script;
    for (const std::string& line : splitLines(readme.substr(from, end - from))) {
        if (!line.starts_with("```"))
            script += line + "\n";
    }
    return script;
}

// How often `from` was replaced.
int replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    int count = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++count;
    }
    return count;
}

// A folder along PATH whose python3 has the websockets module; empty when
// there is none.
std::string pythonWithWebsockets()
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const std::string python = folder + "/python3";
        if (folder.empty() || !plat::isExecutableFile(python))
            continue;
        int code = -1;
        plat::spawn({python, "-c", "import importlib.util, sys; sys.exit(not importlib.util.find_spec('websockets'))"},
                    plat_test::spawnOptions({}, &code));
        if (code == 0)
            return folder;
    }
    return {};
}

// The quick start's picture: ImageMagick's orange (255, 165, 0).
bool isOrange(unsigned long rgb)
{
    const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
              b = static_cast<int>(rgb & 0xFF);
    return r > 220 && g > 130 && g < 200 && b < 40;
}

// The JSON objects the script printed, one a line.
std::vector<json> printedObjects(const std::string& output)
{
    std::vector<json> objects;
    for (const std::string& line : splitLines(output)) {
        json j = json::parse(line, nullptr, false);
        if (j.is_object())
            objects.push_back(std::move(j));
    }
    return objects;
}

class QuickStart : public PlayerProcess {};

TEST_F(QuickStart, TheReadmesLinesShowTheStillAndMoveTheStatus)
{
    for (const char* tool : {"bash", "curl", "convert"}) {
        if (plat::searchPath(tool).empty())
            GTEST_SKIP() << tool << " is missing";
    }
    const std::string python = pythonWithWebsockets();
    if (python.empty())
        GTEST_SKIP() << "no python3 with the websockets module (python3-websockets)";

    std::string script = quickStart(readFile(ORX_README));
    ASSERT_FALSE(script.empty()) << "no quick start between \"" << kQuickStartBegin << "\" and \"" << kQuickStartEnd << "\" in "
                                 << ORX_README;
    writeConfig(); // the data folder's config.xml, on a free port
    EXPECT_EQ(replaceAll(script, "scripts/run.sh", "'" + program() + "'"), 1) << script;
    EXPECT_GE(replaceAll(script, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(port)), 2) << script;
    const fs::path folder(home.str());
    writeFile(folder / "quickstart.sh", "export PATH='" + python + "':\"$PATH\"\n" + script);

    int scriptExit = -1;
    const plat::Pid shell =
        plat::spawn({"/bin/sh", "-c", "exec bash -ex quickstart.sh >quickstart.out 2>quickstart.err"},
                    plat_test::spawnOptions(folder.string(), nullptr));
    ASSERT_NE(shell, 0);
    started.push_back(shell);

    // While the lines run: what the player's output window shows.
    plat::Pid player = 0;
    bool still = false, black = false, ended = false;
    uintptr_t out = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = plat::waitForExit(shell, 50, &scriptExit);
        if (!player)
            plat::findProcess("Orvanta", &player);
        if (player && !out) {
            const std::vector<uintptr_t> shown = shownWindows(player);
            out = shown.empty() ? 0 : shown.front();
        }
        // The window goes with the player at the end.
        if (!out || !plat::isAlive(player) || !x11.mapped(out))
            continue;
        const plat::WindowRect r = x11.geometry(out);
        const unsigned long centre = x11.pixel(out, r.w / 2, r.h / 2);
        if (isOrange(centre) && !still) {
            still = true;
            screenshot("quickstart_still");
        }
        black = black || colourOf(centre) == Colour::black;
    }
    const std::string output = readFile(folder / "quickstart.out");
    const std::string trace = readFile(folder / "quickstart.err");
    ASSERT_TRUE(ended) << "the quick start did not end\n" << trace;
    EXPECT_EQ(scriptExit, 0) << trace;
    EXPECT_TRUE(still) << "the still never showed";
    EXPECT_TRUE(black) << "the pause never showed";

    // The status read after each step moves from cue to cue and shows the
    // still's time running; the info stream brought status frames.
    std::vector<json> status, frames;
    for (const json& j : printedObjects(output)) {
        if (j.contains("cue_uid"))
            status.push_back(j);
        else if (j.contains("playlist") && j.contains("time"))
            frames.push_back(j);
    }
    ASSERT_GE(status.size(), 2u) << output;
    EXPECT_EQ(status[0].value("status", ""), "play") << status[0];
    EXPECT_GT(status[0].value("cue_time", 0.0), 0.0) << status[0];
    EXPECT_NE(status[0].value("cue_uid", ""), "");
    EXPECT_NE(status[1].value("cue_uid", ""), status[0].value("cue_uid", "")) << status[1];
    EXPECT_EQ(status[1].value("status", ""), "play") << status[1];
    EXPECT_FALSE(frames.empty()) << output;
    EXPECT_FALSE(plat::findProcess("Orvanta")) << "the quick start's last lines end the player";
    EXPECT_TRUE(waitFor([] { return !plat::findProcess("Orvanta_Service"); }, 10))
        << "and the watchdog service the player started";
}

} // namespace
