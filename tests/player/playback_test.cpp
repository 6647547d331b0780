// What the real player shows: a cue's target places out0 on a display, a
// rectangle or a custom target, the picture upright; and a show of still,
// pause and still cues plays through in order.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace playertest;
using json = nlohmann::json;

json cue(const std::string& uid, const std::string& type, const std::string& media, const std::string& length,
         const std::string& target)
{
    return cueJson({uid, media, length, target, type, 60.0});
}

class Playback : public PlayerProcess {
protected:
    // Plays the project's first cue at start-up.
    plat::Pid startShow(const json& cues)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
};

TEST_F(Playback, TheCuesTargetPlacesOut0AndTheCompositionIsUpright)
{
    if (plat::searchPath("convert").empty())
        GTEST_SKIP() << "no ImageMagick";
    plat_test::ScopedEnv displays("ORX_DISPLAYS", "1280x720+0+0,640x480+1280+100");
    struct Case {
        const char* name;
        std::string target;
        plat::WindowRect rect;
    };
    const Case cases[] = {
        {"display", "$[kalx]/[display]/DISPLAY2", {1280, 100, 640, 480}},
        {"rectangle", "$[kalx]/[custom]/200,150,400,300", {200, 150, 400, 300}},
        {"custom_target", "$[custom_target]/stage.ect/wall", {300, 200, 480, 270}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string updown =
            picture("updown.png", {"-size", "320x240", "xc:red", "-fill", "blue", "-draw", "rectangle 0,120 319,239"});
        writeFile(data / "target" / "stage.ect",
                  "<ctarget_set>\n    <ctarget name=\"wall\" x=\"300\" y=\"200\" w=\"480\" h=\"270\"/>\n</ctarget_set>\n");
        const plat::Pid pid = startShow(json::array({cue("11", "media", updown, "60", c.target)}));
        const uintptr_t out = output(pid);
        ASSERT_NE(out, 0u);
        EXPECT_TRUE(waitFor([&] { return x11.geometry(out) == c.rect; }, 10))
            << x11.geometry(out).x << "," << x11.geometry(out).y << " " << x11.geometry(out).w << "x"
            << x11.geometry(out).h;
        const int w = c.rect.w, h = c.rect.h;
        EXPECT_TRUE(waitFor([&] {
            return colourOf(x11.pixel(out, w / 2, h / 4)) == Colour::red
                && colourOf(x11.pixel(out, w / 2, 3 * h / 4)) == Colour::blue;
        }, 15)) << std::hex << x11.pixel(out, w / 2, h / 4) << " " << x11.pixel(out, w / 2, 3 * h / 4);
        screenshot(c.name);
        ASSERT_TRUE(plat::terminate(pid));
        EXPECT_EQ(exitCode(pid), 0);
        fs::remove(data / "url");
    }
}

TEST_F(Playback, StillPauseAndStillPlayInOrder)
{
    if (plat::searchPath("convert").empty())
        GTEST_SKIP() << "no ImageMagick";
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string green = picture("green.jpg", {"-size", "160x120", "xc:lime"});
    const std::string target = "$[kalx]/[custom]/100,100,320,240";
    const plat::Pid pid = startShow(json::array({cue("11", "media", red, "2", target),
                                                 cue("12", "pause", "$[proc]/blank", "1.5", target),
                                                 cue("13", "media", green, "60", target)}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);

    // What out0 shows, each change once, until the last picture. (No
    // screenshot while it watches: on a busy machine one takes longer than
    // the pause cue shows.)
    std::vector<Colour> seen;
    waitFor([&] {
        const Colour now = colourOf(x11.pixel(out, 160, 120));
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
        return now == Colour::green;
    }, 30);
    screenshot("show_end");
    std::erase(seen, Colour::other); // a frame caught mid-change
    const auto red_ = std::find(seen.begin(), seen.end(), Colour::red);
    const auto black = std::find(red_, seen.end(), Colour::black);
    const auto green_ = std::find(black, seen.end(), Colour::green);
    EXPECT_NE(red_, seen.end());
    EXPECT_NE(black, seen.end());
    EXPECT_NE(green_, seen.end());

    // The lines of what was seen may still be on their way to the file.
    std::vector<std::string> started;
    waitFor([&] {
        started.clear();
        for (const std::string& line : log()) {
            if (line.starts_with("Engine : msg_cb_media_start("))
                started.push_back(line);
        }
        return started.size() >= 3;
    });
    EXPECT_EQ(started, (std::vector<std::string>{"Engine : msg_cb_media_start(11)", "Engine : msg_cb_media_start(12)",
                                                 "Engine : msg_cb_media_start(13)"}));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
