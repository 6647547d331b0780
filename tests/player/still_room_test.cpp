// Stills that take the room for still pictures, read off the screen of the
// real player: going back while a huge still decodes, a crossfade between
// two stills that do not fit together, and stills whose files carry far
// more than their picture.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <jpeglib.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace playertest;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kOutW = 320;
constexpr int kOutH = 240;
const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

// A JPEG of one colour, made with the codec's own library once per test
// run: the tools take long over pictures this large, or refuse them.
std::string solidJpeg(const std::string& name, int w, int h, std::array<uint8_t, 3> rgb)
{
    static const plat_test::TempFolder made;
    const std::string path = made / name;
    if (fs::exists(path))
        return path;
    const std::string part = path + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f)
        return {};
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    c.dct_method = JDCT_IFAST;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (size_t x = 0; x < size_t(w); ++x)
        std::copy(rgb.begin(), rgb.end(), row.begin() + long(x * 3));
    JSAMPROW rows[1] = {row.data()};
    while (c.next_scanline < c.image_height)
        jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    if (std::fclose(f) != 0)
        return {};
    fs::rename(part, path);
    return path;
}

// The most memory the process has held resident, in bytes; 0 when it
// cannot be read.
size_t peakResidentBytes(plat::Pid pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            size_t kib = 0;
            status >> kib;
            return kib << 10;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

class StillRoom : public PlayerProcess {
protected:
    StillRoom() : PlayerProcess({"convert", "curl"}) {}

    Colour at(uintptr_t out) const { return colourOf(x11.pixel(out, kOutW / 2, kOutH / 2)); }
    json info() const { return curl("GET", "playlist/1/info").value(); }
    // A file of the media folder, linked to one made elsewhere.
    std::string media(const std::string& from)
    {
        fs::create_directories(data / "image");
        const fs::path to = data / "image" / fs::path(from).filename();
        std::error_code e;
        fs::create_hard_link(from, to, e);
        if (e)
            fs::copy_file(from, to);
        return to.string();
    }
    plat::Pid startShow(const json& cues)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
    bool play(const std::string& uid) const
    {
        return post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status == 200;
    }
    bool cue(const std::string& cmd) const { return post("playlist/1/cue", {{"cmd", cmd}}).status == 200; }
    // The screen's middle read every 50 ms for `seconds`, or until `done`;
    // the reads that saw black.
    int blacksWhile(uintptr_t out, double seconds, const std::function<bool()>& done = nullptr) const
    {
        int blacks = 0;
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < until && !(done && done())) {
            blacks += at(out) == Colour::black ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return blacks;
    }
};

json stillCue(const std::string& uid, const std::string& media, const std::string& length = "60")
{
    return cueJson({uid, media, length, kTarget});
}

// Going back to a still while the huge one after it decodes (by `prev`,
// and by playing the cues' uids) shows the still gone back to: the huge
// one, which no longer plays and only comes next, gives its room back at
// once. The screen never goes black, the picture's time runs, and nothing
// says there was no room.
TEST_F(StillRoom, GoingBackWhileAHugeStillDecodesShowsTheStillGoneBackTo)
{
    const std::string red = picture("a.jpg", {"-size", "1920x1080", "xc:red"});
    // Its picture takes the whole room for still pictures.
    const std::string huge = media(solidJpeg("huge.jpg", 16384, 16384, {0, 0, 255}));
    ASSERT_FALSE(huge.empty());
    const plat::Pid pid = startShow(json::array({stillCue("11", red), stillCue("12", huge)}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(statusIs("11", "play", 60));
    ASSERT_TRUE(waitFor([&] { return at(out) == Colour::red; }, 20));

    struct Way {
        const char* what;
        std::function<bool()> away;
        double wait;
        std::function<bool()> back;
    };
    const Way ways[] = {
        {"next, then prev", [&] { return cue("next"); }, 1.0, [&] { return cue("prev"); }},
        {"the uids played", [&] { return play("12"); }, 0.3, [&] { return play("11"); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_TRUE(way.away());
        ASSERT_TRUE(statusIs("12", "play"));
        std::this_thread::sleep_for(std::chrono::duration<double>(way.wait));
        ASSERT_TRUE(way.back());
        // Longer than a play waits for room before it goes on without its
        // picture.
        EXPECT_EQ(blacksWhile(out, 4.0), 0) << "the still gone back to went black";
        EXPECT_EQ(at(out), Colour::red);
        EXPECT_TRUE(waitFor([&] {
            const json s = info();
            return s.value("cue_uid", "") == "11" && s.value("cue_time", 0.0) > 0.5;
        }, 20)) << info().dump();
        EXPECT_EQ(info().value("sys_message", ""), "");
        screenshot(std::string("gone_back_") + (way.wait < 1 ? "uids" : "prev"));
    }
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A crossfade between two stills whose pictures do not fit in the room
// together: the outgoing one stays on screen while the incoming one
// decodes, which then shows; never black in between, and no message.
TEST_F(StillRoom, ACrossfadeBetweenStillsThatDoNotFitTogetherHoldsThePictureUntilTheNextIsUp)
{
    // Each a little over half the room.
    const std::string red = media(solidJpeg("wide_red.jpg", 16384, 8200, {255, 0, 0}));
    const std::string blue = media(solidJpeg("wide_blue.jpg", 16384, 8200, {0, 0, 255}));
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(blue.empty());
    json cues = json::array({stillCue("11", red), stillCue("12", blue)});
    for (json& c : cues)
        c["opt"] = {{"buffer_size", ""}, {"fade_type", "crossfade"}, {"fade_in", "2"}, {"fade_out", "2"}};
    const plat::Pid pid = startShow(cues);
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return at(out) == Colour::red; }, 60)) << "the first still";
    ASSERT_TRUE(cue("next"));
    std::string said;
    const int blacks = blacksWhile(out, 60, [&] {
        const std::string now = info().value("sys_message", "");
        said = now.empty() ? said : now;
        return at(out) == Colour::blue;
    });
    EXPECT_EQ(at(out), Colour::blue) << "the second still";
    EXPECT_EQ(blacks, 0) << "black in the middle of the crossfade";
    EXPECT_EQ(said, "");
    screenshot("crossfade_room");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A still whose file carries a gigabyte and more of zeros after its picture
// shows its picture without reading them: the player never grows by them, a stop right after the play leaves nothing reading, and
// after rounds of both an ordinary still shows.
TEST_F(StillRoom, AStillPaddedFarBeyondItsPictureShowsWithoutReadingThePadding)
{
    const std::string green = picture("green.png", {"-size", "640x360", "xc:lime"});
    const std::string blue = picture("blue.jpg", {"-size", "64x48", "xc:blue"});
    std::vector<std::string> padded;
    for (const uint64_t size : {uint64_t(1000) << 20, uint64_t(4000) << 20}) {
        const std::string p = (data / "image" / ("padded_" + std::to_string(size >> 20) + ".png")).string();
        fs::copy_file(green, p);
        fs::resize_file(p, size); // sparse: the zeros cost the disk nothing
        padded.push_back(p);
    }
    const plat::Pid pid = startShow(json::array({cueJson({"10", "$[proc]/blank", "600", kTarget, "pause"}),
                                                 stillCue("11", padded[0]), stillCue("12", padded[1]),
                                                 stillCue("13", blue)}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(statusIs("10", "play", 60));
    const size_t before = peakResidentBytes(pid);
    ASSERT_GT(before, 0u);
    constexpr size_t kGrowth = size_t(300) << 20;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string uid = round % 2 == 0 ? "11" : "12";
        ASSERT_TRUE(play(uid));
        ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, kOutW / 2, kOutH / 2)) == Colour::green; }, 20))
            << "its picture";
        ASSERT_LT(peakResidentBytes(pid), before + kGrowth) << "the padding was read";
        // Played again and stopped at once.
        ASSERT_TRUE(play("10"));
        ASSERT_TRUE(play(uid));
        ASSERT_TRUE(cue("stop"));
        ASSERT_LT(peakResidentBytes(pid), before + kGrowth) << "the padding was read";
    }
    ASSERT_TRUE(play("13"));
    EXPECT_TRUE(waitFor([&] { return at(out) == Colour::blue; }, 10)) << info().dump();
    EXPECT_EQ(info().value("sys_message", ""), "");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
