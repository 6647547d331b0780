// Files a show designer sends, tried in the real player as an operator
// would: clips wider than 4096 pixels, stills with alpha, in CMYK or
// replaced on disk.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace {

using namespace playertest;
using json = nlohmann::json;

constexpr int kOutW = 320;
constexpr int kOutH = 240;
const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

class DesignerFiles : public PlayerProcess {
protected:
    DesignerFiles() : PlayerProcess({"ffmpeg", "convert", "curl"}) {}

    // A file made by the ffmpeg tool from its arguments before the output.
    std::string clip(const std::string& name, const std::vector<std::string>& args)
    {
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(path);
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        EXPECT_EQ(code, 0) << name;
        return path;
    }
    // An H.264 clip of `seconds`, its left half red and its right half blue.
    std::string halves(const std::string& name, int w, int h, int seconds = 2)
    {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        return clip(name, {"-f", "lavfi", "-i",
                           "color=c=red:s=" + size + ":r=25:d=" + std::to_string(seconds) +
                               ",drawbox=x=" + std::to_string(w / 2) + ":y=0:w=" + std::to_string(w - w / 2) +
                               ":h=" + std::to_string(h) + ":color=blue:t=fill",
                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    }
    Colour at(uintptr_t out, double fx, double fy) const
    {
        return colourOf(x11.pixel(out, int(fx * kOutW), int(fy * kOutH)));
    }
    json info() const { return curl("GET", "playlist/1/info").value(); }
    // Starts the player on a show of `cues` played from its first.
    plat::Pid startShow(const json& cues)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
};

json cue(const std::string& uid, const std::string& media, const std::string& length = "600")
{
    return cueJson({uid, media, length, kTarget});
}

// Clips of a projector's width and more: each shows its own picture at the
// output, and the show goes on to the still after them.
TEST_F(DesignerFiles, ClipsWiderThan4096PixelsPlayTheirPictureAndTheShowGoesOn)
{
    const std::string narrow = halves("w4098.mp4", 4098, 360);
    const std::string wide = halves("w5760.mp4", 5760, 1080);
    const std::string green = picture("green.png", {"-size", "160x120", "xc:lime"});
    const plat::Pid pid = startShow(json::array({cue("11", narrow, "2"), cue("12", wide, "2"), cue("13", green)}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    for (const char* uid : {"11", "12"}) {
        SCOPED_TRACE(uid);
        ASSERT_TRUE(waitFor([&] { return logged(std::string("Engine : msg_cb_media_start(") + uid + ")"); }, 60));
        EXPECT_TRUE(waitFor([&] { return at(out, 0.25, 0.5) == Colour::red && at(out, 0.75, 0.5) == Colour::blue; },
                            10))
            << std::hex << x11.pixel(out, kOutW / 4, kOutH / 2) << " " << x11.pixel(out, 3 * kOutW / 4, kOutH / 2);
        screenshot(std::string("wide_") + uid);
    }
    EXPECT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::green; }, 60)) << "the still after them";
    EXPECT_TRUE(plat::isAlive(pid));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A PNG's transparent half shows the background and its opaque half its
// colour; CMYK JPEGs (as Adobe's programs write them, inverted, and plain)
// show their colours; a still replaced on disk by a picture of another size
// shows the new one at its next play, and the status names its size.
TEST_F(DesignerFiles, StillsShowTheirAlphaTheirInksAndTheirNewPicture)
{
    // As a palette with transparency, and as colour with alpha.
    const std::string alpha =
        picture("alpha.png", {"-size", "320x240", "xc:none", "-fill", "blue", "-draw", "rectangle 0,0 159,239"});
    const std::string rgba = clip("rgba.png", {"-f", "lavfi", "-i",
                                               "color=c=blue:s=320x240,format=rgba,geq=r=0:g=0:b=255:"
                                               "a='if(lt(X,160),255,0)'",
                                               "-frames:v", "1"});
    const std::string cmyk = picture("cmyk.jpg", {"-size", "320x240", "xc:red", "-colorspace", "CMYK"});
    const std::string replaced = picture("x.png", {"-size", "320x240", "xc:red"});
    const std::string bigger = picture("bigger.png", {"-size", "400x300", "xc:blue"});
    const plat::Pid pid = startShow(json::array({cueJson({"10", "$[proc]/blank", "600", kTarget, "pause"}),
                                                 cue("11", alpha), cue("12", cmyk), cue("13", replaced),
                                                 cue("14", rgba)}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(10)"); }, 60));
    ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
    const auto play = [&](const std::string& uid) {
        return post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status == 200;
    };

    for (const char* uid : {"11", "14"}) {
        SCOPED_TRACE(uid);
        ASSERT_TRUE(play(uid));
        EXPECT_TRUE(
            waitFor([&] { return at(out, 0.25, 0.5) == Colour::blue && at(out, 0.75, 0.5) == Colour::green; }, 10))
            << std::hex << x11.pixel(out, kOutW / 4, kOutH / 2) << " " << x11.pixel(out, 3 * kOutW / 4, kOutH / 2);
        screenshot(std::string("alpha_") + uid);
    }

    ASSERT_TRUE(play("12"));
    EXPECT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::red; }, 10))
        << "cmyk: " << std::hex << x11.pixel(out, kOutW / 2, kOutH / 2);

    ASSERT_TRUE(play("13"));
    ASSERT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::red; }, 10));
    ASSERT_TRUE(play("10"));
    ASSERT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) != Colour::red; }, 10));
    fs::rename(bigger, replaced);
    ASSERT_TRUE(play("13"));
    EXPECT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::blue; }, 10))
        << "replaced: " << std::hex << x11.pixel(out, kOutW / 2, kOutH / 2);
    EXPECT_TRUE(waitFor([&] { return info().value("cue_text_2", "").starts_with("400x300 "); }, 10))
        << info().dump();
    EXPECT_EQ(info().value("status", ""), "play");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
