// The descriptors the real player holds follow what it works on now, not
// the size of its show or the requests it has answered: a show of many GPU
// video cues plays under a low descriptor limit, and edits that change
// nothing leave nothing open behind them.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <iterator>

namespace {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

size_t descriptorsOf(plat::Pid pid)
{
    std::error_code ec;
    const fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(fds, fs::directory_iterator()));
}

class Descriptors : public PlayerProcess {
protected:
    Descriptors() : PlayerProcess({"ffmpeg"}) {}

    // A HAP clip of a few frames.
    std::string hapClip(const std::string& name)
    {
        return encoded(name, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", "10", "-c:v", "hap"});
    }
};

// A show of more HAP cues than the player may hold descriptors opens,
// takes one cue more, saves it and plays its cues: a cue holds its file
// open only while it plays.
TEST_F(Descriptors, AShowOfManyHapCuesPlaysUnderALowLimit)
{
    constexpr int kCues = 150;
    descriptorLimit = 128;
    const std::string clip = hapClip("clip.mov");
    json cues = json::array();
    for (int i = 0; i < kCues; ++i)
        cues.push_back(cueJson({std::to_string(100 + i), clip, "", kTarget}));
    writeConfig();
    writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_TRUE(logged("Descriptors   : 128 at once (soft limit; 128 at the start, hard limit 128)"));

    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", clip}});
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string uid = added.value().value("uid", "");
    EXPECT_NE(readFile(data / "project" / "project.kdn").find("\"uid\":\"" + uid + "\""), std::string::npos)
        << "saved";
    const std::pair<int, std::string> plays[] = {{0, "100"}, {kCues - 1, std::to_string(100 + kCues - 1)}, {kCues, uid}};
    for (const auto& [index, played] : plays) {
        SCOPED_TRACE(played);
        EXPECT_EQ(curl("GET", "verbose?playitem=" + std::to_string(index)).status, 200);
        EXPECT_TRUE(statusIs(played, "play"));
    }
    EXPECT_LT(descriptorsOf(pid), size_t{100});
}

// Target edits of a playlist that is not there, each naming another
// calibration file: answered 404, they leave the player's descriptors
// where they were.
TEST_F(Descriptors, EditsThatChangeNothingLeaveNoDescriptorBehind)
{
    writeConfig();
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    constexpr int kEdits = 150;
    for (int i = 0; i < kEdits; ++i)
        writeFile(data / "target" / ("t" + std::to_string(i) + ".hzx"), "not much of a calibration");
    const size_t before = descriptorsOf(pid);
    ASSERT_GT(before, 0u);
    for (int i = 0; i < kEdits; ++i) {
        const std::string path = (data / "target" / ("t" + std::to_string(i) + ".hzx")).string();
        ASSERT_EQ(post("playlist/999/update", {{"action", "target"}, {"target_name", "t"}, {"target_path", path}})
                      .status,
                  404)
            << i;
    }
    EXPECT_LE(descriptorsOf(pid), before + 4) << "from " << before;
}

} // namespace
