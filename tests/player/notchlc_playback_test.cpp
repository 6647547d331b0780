// A NotchLC cue in the real player: its picture reaches out0, and a clip of
// corrupt packets drops them while the show goes on.
#include "NotchLCMov.h"
#include "NotchLCWriter.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

namespace {

using namespace playertest;
using json = nlohmann::json;
namespace gen = orx::notchlcgen;

// The target is 320x240, the size the clips are made at, so the pixel (160, 120) read by the test
// lies in the middle of the picture.
json cue(const std::string& uid, const std::string& media, const std::string& length)
{
    return cueJson({uid, media, length, "$[kalx]/[custom]/100,100,320,240", "media", 25.0});
}

class NotchLCPlayback : public PlayerProcess {
protected:
    // A clip of `frames` frames of one colour, its packets passed through
    // `spoil` first.
    std::string clip(const std::string& name, uint8_t r, uint8_t g, uint8_t b, int frames,
                     const std::function<void(std::string&, int)>& spoil = {})
    {
        const int w = 320, h = 240;
        gen::Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            p.rgba[i] = r;
            p.rgba[i + 1] = g;
            p.rgba[i + 2] = b;
            p.rgba[i + 3] = 255;
        }
        std::vector<std::string> packets;
        for (int i = 0; i < frames; ++i) {
            // Each frame is encoded on its own, so `spoil` damages one packet and leaves the next
            // whole. It runs before the mov is written, which then carries the damaged bytes as
            // ordinary frames.
            packets.push_back(gen::encode(p, {gen::lz4, false}));
            if (spoil)
                spoil(packets.back(), i);
        }
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        std::string error;
        EXPECT_TRUE(gen::writeMov(path, w, h, packets, 25, &error)) << error;
        return path;
    }
    plat::Pid startShow(const json& cues)
    {
        // The startup entry plays the first cue, so no test has to post a play. Both files are
        // written before the player starts.
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
};

TEST_F(NotchLCPlayback, CorruptFramesAreDroppedAndTheNextCueShowsItsPicture)
{
    // Bad magic, a compressed size past the packet and compressor 7 in turn.
    const std::string corrupt = clip("corrupt.mov", 255, 0, 0, 30, [](std::string& p, int i) {
        // Frames 0, 1 and 2 are hit at bytes 0, 8 and 12, and frame 3 at byte 0 again. Three bytes
        // are overwritten from there, so a packet needs at least 15.
        const size_t at = i % 3 == 0 ? 0 : i % 3 == 1 ? 8 : 12;
        p[at] = char(0x7F);
        p[at + 1] = p[at + 2] = char(0x7F);
    });
    const std::string green = clip("green.mov", 0, 255, 0, 50);
    // The lengths match the clips at 25 frames a second: 30 frames last 1.2 s, 50 last 2 s.
    const plat::Pid pid = startShow(json::array({cue("11", corrupt, "1.2"), cue("12", green, "2")}));
    ASSERT_TRUE(ready());
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    // Green can come only from cue 12, reached without any request once the corrupt cue has run
    // out.
    EXPECT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::green; }, 60))
        << std::hex << x11.pixel(out, 160, 120);
    screenshot("notchlc");
    EXPECT_TRUE(loggedSoon("[OK] NotchLC installed"));
    EXPECT_TRUE(loggedSoon("NotchLC_EMedia :      NotchLC Tag=nclc (636C636E)"));
    EXPECT_TRUE(loggedSoon("[ERROR] NotchLC_EMedia : Cannot process frame"));
    EXPECT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(12)"); }, 10));
    EXPECT_TRUE(plat::isAlive(pid));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
