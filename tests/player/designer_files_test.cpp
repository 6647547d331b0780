// Files a show designer sends, tried in the real player as an operator
// would: clips wider than 4096 pixels, stills with alpha, in CMYK or
// replaced on disk, a still that takes most of the room for still pictures,
// files no media kind plays, and the status across automatic advances.
#include "NotchLCClip.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

namespace {

using namespace playertest;
using json = nlohmann::json;

constexpr int kOutW = 320;
constexpr int kOutH = 240;
const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

json cue(const std::string& uid, const std::string& media, const std::string& length = "600")
{
    return cueJson({uid, media, length, kTarget});
}

class DesignerFiles : public PlayerProcess {
protected:
    DesignerFiles() : PlayerProcess({"ffmpeg", "convert", "curl"}) {}

    // A file made by the ffmpeg tool from its arguments before the output.
    std::string clip(const std::string& name, const std::vector<std::string>& args) { return encoded(name, args); }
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
    // A clip of two seconds of one colour, of `kind` "h264", "hap" or
    // "notchlc".
    std::string solid(const std::string& name, const std::string& kind, int w, int h, std::array<uint8_t, 3> rgb)
    {
        if (kind == "notchlc") {
            const std::string path = (data / "image" / name).string();
            fs::create_directories(data / "image");
            std::string error;
            EXPECT_TRUE(writeNotchLCClip(path, w, h, rgb, 50, false, &error)) << error;
            return path;
        }
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
        std::vector<std::string> args{"-f", "lavfi", "-i",
                                      std::string("color=c=") + colour + ":s=" + std::to_string(w) + "x" +
                                          std::to_string(h) + ":r=25:d=2"};
        if (kind == "hap")
            args.insert(args.end(), {"-c:v", "hap", "-format", "hap", "-chunks", "1"});
        else
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        return clip(name, args);
    }
    // Mixed with the red and blue stills around them, neither colour has
    // green in it, and red and blue add up to the whole picture or more.
    // Magenta is what the changed files held at their load, rose (255, 0,
    // 128) what replaces some of them.
    std::string magenta(const std::string& name, const std::string& kind, int w, int h)
    {
        return solid(name, kind, w, h, {255, 0, 255});
    }
    std::string rose(const std::string& name, const std::string& kind, int w, int h)
    {
        return solid(name, kind, w, h, {255, 0, 128});
    }
    Colour at(uintptr_t out, double fx, double fy) const
    {
        return colourOf(x11.pixel(out, int(fx * kOutW), int(fy * kOutH)));
    }
    json info() const { return curl("GET", "playlist/1/info").value(); }
    // Adds `file` to the first playlist, placed at the output; its uid.
    std::string addPlaced(const std::string& file)
    {
        const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", file}});
        EXPECT_EQ(added.status, 200) << added.body;
        const std::string uid = added.value().value("uid", "");
        const Reply placed = post("playlist/1", {{"cmd", "update"},
                                                 {"uid", uid},
                                                 {"action", "target"},
                                                 {"item", {{"target_name", "box"}, {"target_path", kTarget}}}});
        EXPECT_EQ(placed.status, 200) << placed.body;
        return uid;
    }
    // Ways a file changes on disk after its load.
    static void noise(const std::string& file)
    {
        std::mt19937 random(81);
        std::string bytes(size_t(64) << 10, '\0');
        for (char& c : bytes)
            c = char(random());
        writeFile(file, bytes);
    }
    static void third(const std::string& file)
    {
        const std::string whole = readFile(file);
        writeFile(file, whole.substr(0, whole.size() / 3));
    }
    static void folder(const std::string& file)
    {
        fs::remove(file);
        fs::create_directories(file);
    }
    // Overwritten with the bytes of `from`.
    static std::function<void(const std::string&)> copyOf(const std::string& from)
    {
        return [from](const std::string& file) { writeFile(file, readFile(from)); };
    }
    // What a clip's fault line says of a file written again in place, and of
    // one no reader opens any more.
    static constexpr const char* kRewritten = "it was written again after it was added";
    static constexpr const char* kUnopened = "it holds no clip the reader can open now";
    struct Changed {
        std::string file;
        std::function<void(const std::string&)> change;
        // What the fault line says besides the file; empty: the file plays
        // as it is now (rose), for two seconds, and no fault names it.
        std::string why;
        bool keepsItsStart = false; // the file still holds its first pictures
    };
    // When the file changes: before the cue before it plays; while that cue
    // plays, the file opened ahead as the next cue; or while its own cue
    // plays, which is then played again.
    enum class ChangeAt { load, openedAhead, itsPlay };
    static bool isMagenta(const std::array<int, 3>& x) { return x[0] > 200 && x[2] > 200; }
    static bool isRose(const std::array<int, 3>& x) { return x[0] > 200 && x[1] < 60 && x[2] > 80 && x[2] < 180; }
    // A show of each file between a red still and a blue one, the stills
    // crossfading out over `crossfade` seconds (a cut when empty). Each
    // file is changed (see ChangeAt), the red still played and the next
    // cue asked for (or the file's cue played again): the middle of the
    // output, sampled every 20 ms until the blue still shows alone, is
    // never the background (green) nor darker than the whole picture (red
    // and blue add up to 255 in any mix of the two), nor the file's picture
    // at its load (magenta) where the file no longer holds it; the engine
    // names the file and why, or the file's new picture shows.
    void playChangedFiles(const std::vector<Changed>& cases, const std::string& crossfade,
                          ChangeAt when = ChangeAt::load)
    {
        json cues = json::array({cueJson({"10", "$[proc]/blank", "600", kTarget, "pause"})});
        const auto faded = [&](json c) {
            if (!crossfade.empty())
                c["opt"] = {{"buffer_size", ""}, {"fade_type", "crossfade"}, {"fade_in", "0"},
                            {"fade_out", crossfade}};
            return c;
        };
        const std::string red = picture("red.png", {"-size", "320x240", "xc:red"});
        const std::string blue = picture("blue.png", {"-size", "320x240", "xc:blue"});
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string at = std::to_string(100 + 10 * i);
            cues.push_back(faded(cue(at, red)));
            cues.push_back(faded(cue(at + "1", cases[i].file, cases[i].why.empty() ? "2" : "600")));
            cues.push_back(faded(cue(at + "2", blue)));
        }
        const plat::Pid pid = startShow(cues);
        const uintptr_t out = output(pid);
        ASSERT_NE(out, 0u);
        ASSERT_TRUE(ready());
        ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(10)"); }, 60));
        ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
        const auto rgb = [&] {
            const unsigned long px = x11.pixel(out, kOutW / 2, kOutH / 2);
            return std::array<int, 3>{int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
        };
        const auto play = [&](const std::string& uid) {
            return post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status == 200;
        };
        for (size_t i = 0; i < cases.size(); ++i) {
            const Changed& c = cases[i];
            SCOPED_TRACE(c.file);
            const std::string changed = std::to_string(100 + 10 * i) + "1";
            if (when == ChangeAt::itsPlay) {
                ASSERT_TRUE(play(changed));
                ASSERT_TRUE(waitFor([&] { return isMagenta(rgb()); }, 10));
                c.change(c.file);
                ASSERT_TRUE(play(changed));
            } else {
                if (when == ChangeAt::load)
                    c.change(c.file);
                ASSERT_TRUE(play(std::to_string(100 + 10 * i)));
                ASSERT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::red; }, 10));
                if (when == ChangeAt::openedAhead) {
                    // Time enough for the opening ahead.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    c.change(c.file);
                }
                ASSERT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
            }
            std::vector<std::array<int, 3>> seen;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until &&
                   (seen.empty() || seen.back()[0] > 8 || seen.back()[2] < 247)) {
                seen.push_back(rgb());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(seen.back()[0] <= 8 && seen.back()[2] >= 247) << "the show went on to the blue still";
            // Played again, the file's cue holds its own old picture until
            // it shows the new one.
            const auto rose = std::find_if(seen.begin(), seen.end(), isRose);
            const auto fromNow = when == ChangeAt::itsPlay ? rose : seen.begin();
            if (!c.keepsItsStart && (when != ChangeAt::itsPlay || c.why.empty())) {
                EXPECT_EQ(std::count_if(fromNow, seen.end(), isMagenta), 0)
                    << "a picture the file no longer holds, of " << seen.size() << " samples";
            }
            for (size_t k = 0; k < seen.size(); ++k) {
                const auto [r, g, b] = seen[k];
                if (g >= 40 || r + b < 215) {
                    ADD_FAILURE() << "the background at sample " << k << " of " << seen.size() << ": " << r << ","
                                  << g << "," << b;
                    break;
                }
            }
            // The show went on by itself: the status still says why.
            const std::string said = info().value("sys_message", "");
            if (c.why.empty()) {
                EXPECT_NE(rose, seen.end()) << "the file's new picture never showed, of " << seen.size() << " samples";
                EXPECT_EQ(said.find(c.file), std::string::npos) << said;
            } else {
                EXPECT_NE(said.find(c.file), std::string::npos) << said;
                EXPECT_NE(said.find(c.why), std::string::npos) << said;
            }
        }
        ASSERT_TRUE(plat::terminate(pid));
        EXPECT_EQ(exitCode(pid), 0);
    }
    // Starts the player on a show of `cues` played from its first.
    plat::Pid startShow(const json& cues)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
};

// A picture of one colour, as large as the GL driver's textures go: the
// tools refuse to make one that large.
bool writeSolidPng(const std::string& path, uint32_t w, uint32_t h, std::array<uint8_t, 3> rgb)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const auto put32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(char(v >> shift));
    };
    const auto chunk = [&](const char* type, const std::string& body) {
        std::string c;
        put32(c, uint32_t(body.size()));
        c += type;
        c += body;
        const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4));
        put32(c, uint32_t(crc));
        return std::fwrite(c.data(), 1, c.size(), f) == c.size();
    };
    std::string header;
    put32(header, w);
    put32(header, h);
    header += std::string{8, 2, 0, 0, 0}; // 8-bit colour, no interlace
    bool ok = std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f) == 8 && chunk("IHDR", header);
    std::string row(1 + size_t(w) * 3, '\0');
    for (uint32_t x = 0; x < w; ++x)
        std::copy(rgb.begin(), rgb.end(), row.begin() + 1 + x * 3);
    z_stream z{};
    ok = ok && deflateInit(&z, 1) == Z_OK;
    std::string out(1 << 20, '\0');
    for (uint32_t y = 0; ok && y <= h; ++y) {
        const bool last = y == h;
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const size_t made = out.size() - z.avail_out;
            if (made > 0)
                ok = ok && chunk("IDAT", out.substr(0, made));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    ok = ok && chunk("IEND", "");
    return std::fclose(f) == 0 && ok;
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

// A still that takes all but a sliver of the room for still pictures plays,
// and the still after it shows all the same.
TEST_F(DesignerFiles, AfterAStillThatTakesMostOfTheRoomTheNextStillShows)
{
    fs::create_directories(data / "image");
    const std::string huge = (data / "image" / "huge.png").string();
    ASSERT_TRUE(writeSolidPng(huge, 16384, 16384, {255, 0, 0}));
    const std::string green = picture("green.png", {"-size", "640x360", "xc:lime"});
    const plat::Pid pid = startShow(json::array({cue("11", huge, "2"), cue("12", green)}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::red; }, 120)) << "the large still";
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(12)"); }, 120));
    EXPECT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::green; }, 30))
        << std::hex << x11.pixel(out, kOutW / 2, kOutH / 2);
    EXPECT_EQ(info().value("sys_message", ""), "");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A still asked for while a huge one is still decoding shows at once: the
// huge one, no longer wanted, stops its decode and gives its room back.
TEST_F(DesignerFiles, AStillAskedForWhileAHugeOneDecodesShowsItsPicture)
{
    fs::create_directories(data / "image");
    const std::string huge = (data / "image" / "huge.png").string();
    ASSERT_TRUE(writeSolidPng(huge, 16384, 16384, {0, 0, 255}));
    const std::string red = picture("red.png", {"-size", "320x180", "xc:red"});
    const std::string green = picture("green.png", {"-size", "320x180", "xc:lime"});
    const plat::Pid pid = startShow(json::array({cue("11", huge), cue("12", red), cue("13", red)}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(statusIs("11", "play", 60));
    // The show's second half a second: the huge picture is decoding.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::red; }, 20))
        << std::hex << x11.pixel(out, kOutW / 2, kOutH / 2) << " " << info().dump();
    screenshot("after_huge");

    // Stopped and emptied while the huge one decodes again, the show takes
    // a new still at once.
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    ASSERT_TRUE(statusIs("11", "play", 60));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "stop"}}).status, 200);
    for (const char* uid : {"11", "12", "13"})
        ASSERT_EQ(post("playlist/1", {{"cmd", "remove"}, {"uid", uid}}).status, 200);
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", addPlaced(green)}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return at(out, 0.5, 0.5) == Colour::green; }, 20))
        << std::hex << x11.pixel(out, kOutW / 2, kOutH / 2) << " " << info().dump();
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A PNG chunk of `type` holding `body`, its check sum right.
std::string pngChunk(const std::string& type, const std::string& body)
{
    std::string c;
    for (int shift = 24; shift >= 0; shift -= 8)
        c.push_back(char(body.size() >> shift));
    c += type + body;
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        c.push_back(char(crc >> shift));
    return c;
}

// A JPEG without Adobe's marker: its segments with the APP14 one left out.
std::string withoutAdobeMarker(const std::string& jpeg)
{
    std::string out = jpeg.substr(0, 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF && uint8_t(jpeg[at + 1]) != 0xDA) {
        const size_t length = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
        if (uint8_t(jpeg[at + 1]) != 0xEE)
            out += jpeg.substr(at, 2 + length);
        at += 2 + length;
    }
    return out + jpeg.substr(at);
}

// Pictures the stills do not play, a PNG or JPEG cut short, files
// named as stills that hold another picture, a broken header or none the
// probe reaches, and a folder named as a still, are refused at add with the
// reason; a CMYK JPEG whose Adobe marker was taken out shows what
// ImageMagick shows of it.
TEST_F(DesignerFiles, PicturesOfOtherFormatsAndCutStillsAreRefusedAndMarkerlessCmykShows)
{
    const std::string noise = picture("noise.png", {"-size", "640x360", "xc:", "+noise", "Random"});
    const std::string cut = (data / "image" / "cut.png").string();
    const std::string whole = readFile(noise);
    writeFile(cut, whole.substr(0, whole.size() / 2));
    const std::string cmyk = picture("cmyk.jpg", {"-size", "320x240", "xc:red", "-colorspace", "CMYK"});
    const std::string bare = (data / "image" / "bare.jpg").string();
    writeFile(bare, withoutAdobeMarker(readFile(cmyk)));
    ASSERT_NE(readFile(bare).size(), readFile(cmyk).size()) << "the marker was there to take out";
    const std::string png = readFile(picture("red.png", {"-size", "64x48", "xc:red"}));
    const std::string jpeg = readFile(picture("red.jpg", {"-size", "64x48", "xc:red"}));
    // Noise: most of the file is its coded picture.
    const std::string grain = readFile(picture("grain.jpg", {"-size", "64x48", "xc:", "+noise", "Random"}));
    const auto named = [&](const std::string& name, const std::string& bytes) {
        writeFile(data / "image" / name, bytes);
        return (data / "image" / name).string();
    };
    // No tool here writes JPEGs of 12-bit samples: the frame header says so
    // of a baseline one's samples, which the stills never reach.
    std::string twelveBit = jpeg;
    const size_t frame = twelveBit.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    twelveBit[frame + 1] = char(0xC1);
    twelveBit[frame + 4] = 12;
    // The header's check sum is the four bytes after its 13.
    std::string badHeader = png;
    badHeader[29] = char(badHeader[29] ^ 0x5A);
    // Text before the picture data, further than the probe reads.
    const std::string farData =
        png.substr(0, 33) + pngChunk("tEXt", "note" + std::string(1, '\0') + std::string(size_t(20) << 20, 'x')) +
        png.substr(33);
    const std::string folder = (data / "image" / "folder.png").string();
    fs::create_directories(folder);
    // A picture at the start of a file beyond what the codec's sizes hold
    // (sparse: it takes no room on the disk).
    const std::string huge = named("huge.png", png);
    fs::resize_file(huge, (uintmax_t(1) << 32) + 1);
    const plat::Pid pid = startShow(json::array({cueJson({"10", "$[proc]/blank", "600", kTarget, "pause"})}));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(10)"); }, 60));
    struct Case {
        std::string file;
        std::string why;
    };
    const std::vector<Case> cases = {
        {named("png.jpg", png), "its picture is PNG, not the JPEG its name says"},
        {named("jpeg.png", jpeg), "its picture is JPEG, not the PNG its name says"},
        {named("header.png", badHeader), "its PNG picture cannot be decoded"},
        {named("far.png", farData), "its PNG picture cannot be decoded"},
        {named("noise.jpg", std::string(4096, 'n')), "it holds no JPEG picture"},
        {clip("lossless.jpg", {"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", "-c:v", "ljpeg",
                               "-pix_fmt", "bgr24"}),
         "its JPEG picture is lossless"},
        {named("deep.jpg", twelveBit), "its JPEG picture is 12-bit"},
        {folder, "it is not a regular file"},
        {huge, "its file is larger than a still's may be (4 GiB)"},
        {cut, "its PNG picture is cut short"},
        {named("cut.jpg", grain.substr(0, grain.size() * 2 / 3)), "its JPEG picture is cut short"},
        {named("noend.jpg", grain.substr(0, grain.size() - 2)), "its JPEG picture is cut short"},
        {picture("red.bmp", {"-size", "64x48", "xc:red"}), "its picture is BMP"},
        {picture("red.tif", {"-size", "64x48", "xc:red"}), "its picture is TIFF"},
        {picture("red.webp", {"-size", "64x48", "xc:red"}), "its picture is WebP"},
        {picture("red.gif", {"-size", "64x48", "xc:red"}), "its picture is GIF"},
        {picture("red.jpeg", {"-size", "64x48", "xc:red"}), "its picture is JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Reply r = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", c.file}});
        EXPECT_EQ(r.status, 400) << r.body;
        const std::string error = r.value().value("error", "");
        EXPECT_NE(error.find(c.file), std::string::npos) << r.body;
        EXPECT_NE(error.find(c.why), std::string::npos) << r.body;
    }
    EXPECT_EQ(curl("GET", "playlist/1").value()["items"].size(), 1u) << "nothing added";

    // What ImageMagick shows of its middle: the YCCK samples it holds read
    // as inverted inks, a dark yellow rather than black.
    const std::string shown = readFile(picture(
        "bare.rgb", {bare, "-colorspace", "sRGB", "-crop", "1x1+160+120", "+repage", "-depth", "8"}));
    ASSERT_EQ(shown.size(), 3u);
    ASSERT_GT(uint8_t(shown[0]) + uint8_t(shown[1]) + uint8_t(shown[2]), 150) << "no black picture to compare with";
    const auto likeShown = [&] {
        const unsigned long px = x11.pixel(out, kOutW / 2, kOutH / 2);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int((px >> (16 - 8 * c)) & 0xFF) - int(uint8_t(shown[size_t(c)]))) > 12)
                return false;
        return true;
    };
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", addPlaced(bare)}}).status, 200);
    EXPECT_TRUE(waitFor(likeShown, 10)) << "cmyk without the marker: " << std::hex
                                        << x11.pixel(out, kOutW / 2, kOutH / 2);
    screenshot("cmyk_bare");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// Sound alone, an empty file and one cut before its header are refused at
// add with the file named, and nothing is added; a stored show whose file
// went bad loads and names its cue when it cannot play.
TEST_F(DesignerFiles, FilesNoMediaKindPlaysAreRefusedAtAdd)
{
    const std::string sound = clip("sound.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=1"});
    const std::string good = halves("good.mp4", 320, 240, 1);
    const std::string empty = (data / "image" / "empty.mp4").string();
    writeFile(empty, "");
    const std::string cut = (data / "image" / "cut.mp4").string();
    writeFile(cut, readFile(good).substr(0, 16));
    const std::string gone = (data / "image" / "gone.mp4").string();
    writeFile(gone, readFile(good));
    const plat::Pid pid = startShow(json::array({cueJson({"10", "$[proc]/blank", "600", kTarget, "pause"}),
                                                 cue("11", gone, "2")}));
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(10)"); }, 60));
    const auto items = [&] { return curl("GET", "playlist/1").value()["items"].size(); };
    const size_t before = items();
    for (const std::string& file : {sound, empty, cut}) {
        SCOPED_TRACE(file);
        const Reply r = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", file}});
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_NE(r.value().value("error", "").find(file), std::string::npos) << r.body;
    }
    EXPECT_EQ(items(), before) << "nothing added";
    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", good}});
    EXPECT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(items(), before + 1);
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);

    // The stored show's file goes bad: the show loads and says which cue
    // cannot play.
    writeFile(gone, "");
    fs::remove(data / "orvanta.log");
    fs::remove(data / "url");
    const plat::Pid again = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(10)"); }, 60));
    EXPECT_EQ(items(), before + 1);
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return info().value("sys_message", "").find(gone) != std::string::npos; }, 10))
        << info().dump();
    EXPECT_NE(info().value("sys_message", "").find("cue 2"), std::string::npos) << info().dump();
    ASSERT_TRUE(plat::terminate(again));
    EXPECT_EQ(exitCode(again), 0);
}

// Files that changed on disk after their show was loaded: overwritten with
// random bytes, cut to a third, replaced by a clip of another size, swapped
// for a folder. A cut into one keeps the picture on screen, never the
// background, until the show has gone on to the cue after it, and the
// system message names the file and why.
TEST_F(DesignerFiles, AFileChangedAfterItsLoadKeepsThePictureOnScreenAndIsNamed)
{
    const std::string other = rose("other.mp4", "h264", 480, 270);
    const std::string otherHap = rose("other.mov", "hap", 480, 272);
    const std::string otherNotchLC = rose("other_nlc.mov", "notchlc", 480, 272);
    playChangedFiles(
        {
            {picture("noise.png", {"-size", "320x240", "xc:magenta"}), noise, "cannot be decoded"},
            {picture("cut.jpg", {"-size", "640x360", "xc:", "+noise", "Random"}), third,
             "its JPEG picture is cut short"},
            {picture("gone.png", {"-size", "320x240", "xc:magenta"}), folder, "cannot be decoded"},
            {magenta("replaced.mp4", "h264", 320, 240), copyOf(other), "its picture is 480x270 now"},
            {magenta("noise.mp4", "h264", 320, 240), noise, kUnopened},
            {magenta("third.mp4", "h264", 320, 240), third, kUnopened, true},
            {magenta("gone.mp4", "h264", 320, 240), folder, "it is not a regular file now"},
            {magenta("replaced.mov", "hap", 320, 240), copyOf(otherHap), kRewritten},
            {magenta("noise.mov", "hap", 320, 240), noise, kRewritten},
            {magenta("third.mov", "hap", 320, 240), third, kRewritten, true},
            {magenta("replaced_nlc.mov", "notchlc", 320, 240), copyOf(otherNotchLC), kRewritten},
            {magenta("noise_nlc.mov", "notchlc", 320, 240), noise, kRewritten},
            {magenta("third_nlc.mov", "notchlc", 320, 240), third, kRewritten, true},
            {magenta("gone_nlc.mov", "notchlc", 320, 240), folder, "it is not a regular file now"},
        },
        "");
}

// Files changed after their cue read them ahead, while the cue before it
// plays, and while their own cue plays, which is then played again: each
// shows as it is at its play, its new picture or another size, or the
// picture before it stays and the system message names the file and why.
TEST_F(DesignerFiles, AFileChangedAfterItWasReadAheadOrPlayedShowsAsItIsAtItsPlay)
{
    const std::string rosePng = picture("rose.png", {"-size", "320x240", "xc:#FF0080"});
    const std::string roseJpg = picture("rose.jpg", {"-size", "480x270", "xc:#FF0080"});
    const std::string other = rose("other.mp4", "h264", 480, 270);
    const std::string same = rose("same.mp4", "h264", 320, 240);
    const std::string otherHap = rose("other.mov", "hap", 480, 272);
    const fs::path aside = data / "image" / "aside";
    const auto renamedOver = [&](const std::string& from) {
        return [from, aside](const std::string& f) {
            fs::copy_file(from, aside, fs::copy_options::overwrite_existing);
            fs::rename(aside, f);
        };
    };
    const auto magentaPicture = [&](const std::string& name, const std::string& size) {
        return picture(name, {"-size", size, "xc:magenta"});
    };
    playChangedFiles(
        {
            {magentaPicture("ahead.png", "320x240"), copyOf(rosePng), ""},
            {magentaPicture("ahead.jpg", "320x240"), renamedOver(roseJpg), ""},
            {magentaPicture("noise_ahead.png", "320x240"), noise, "cannot be decoded"},
            {magenta("ahead.mp4", "h264", 320, 240), copyOf(same), ""},
            {magenta("renamed_ahead.mp4", "h264", 320, 240), renamedOver(same), ""},
            {magenta("sized_ahead.mp4", "h264", 320, 240), copyOf(other), "its picture is 480x270 now"},
            {magenta("gone_ahead.mp4", "h264", 320, 240), folder, "it is not a regular file now"},
            {magenta("ahead.mov", "hap", 320, 240), copyOf(otherHap), kRewritten},
            {magenta("ahead_nlc.mov", "notchlc", 320, 240), noise, kRewritten},
        },
        "", ChangeAt::openedAhead);
    playChangedFiles(
        {
            {magentaPicture("again.png", "320x240"), copyOf(rosePng), ""},
            {magentaPicture("again.jpg", "320x240"), renamedOver(roseJpg), ""},
            {magenta("again.mp4", "h264", 320, 240), copyOf(same), ""},
            {magenta("sized_again.mp4", "h264", 320, 240), copyOf(other), "its picture is 480x270 now"},
            {magenta("again.mov", "hap", 320, 240), copyOf(otherHap), kRewritten},
        },
        "", ChangeAt::itsPlay);
}

// The same changes met by a crossfade: the cue going out holds its picture
// or mixes into the cue after the changed one, never into the background.
TEST_F(DesignerFiles, ACrossfadeIntoAFileChangedAfterItsLoadNeverShowsTheBackground)
{
    const std::string other = rose("other.mp4", "h264", 480, 270);
    const std::string otherNotchLC = rose("other_nlc.mov", "notchlc", 480, 272);
    const std::string replaced = (data / "image" / "renamed_nlc.mov").string();
    playChangedFiles(
        {
            {picture("noise.png", {"-size", "320x240", "xc:magenta"}), noise, "cannot be decoded"},
            {picture("cut.jpg", {"-size", "640x360", "xc:", "+noise", "Random"}), third,
             "its JPEG picture is cut short"},
            {magenta("replaced.mp4", "h264", 320, 240), copyOf(other), "its picture is 480x270 now"},
            {magenta("third.mp4", "h264", 320, 240), third, kUnopened, true},
            {magenta("noise.mov", "hap", 320, 240), noise, kRewritten},
            {magenta("gone.mov", "hap", 320, 240), folder, "it is not a regular file now"},
            {magenta("replaced_nlc.mov", "notchlc", 320, 240),
             [&](const std::string& f) {
                 fs::copy_file(otherNotchLC, replaced);
                 fs::rename(replaced, f);
             },
             "another file took its name after it was added"},
            {magenta("third_nlc.mov", "notchlc", 320, 240), third, kRewritten, true},
        },
        "1");
}

// Twenty cues that go on to the next by themselves, stills and clips, cut
// and then crossfaded: a desk reading the status every 50 ms never sees a
// stop between two of them.
TEST_F(DesignerFiles, NoStopIsReportedBetweenTheCuesOfAnAutomaticAdvance)
{
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string blue = halves("short.mp4", 160, 120, 1);
    json cues = json::array();
    for (int i = 0; i < 20; ++i) {
        json c = i % 2 == 0 ? cue(std::to_string(11 + i), red, "0.5") : cue(std::to_string(11 + i), blue, "1");
        if (i >= 10)
            c["opt"] = {{"buffer_size", ""}, {"fade_type", "crossfade"}, {"fade_in", "0.3"}, {"fade_out", "0.3"}};
        cues.push_back(c);
    }
    cues.push_back(cueJson({"31", "$[proc]/blank", "600", kTarget, "pause"}));
    const plat::Pid pid = startShow(cues);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(11)"); }, 60));
    std::vector<std::string> stops;
    std::string last;
    size_t reads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (last != "31" && std::chrono::steady_clock::now() < until) {
        const json j = info();
        ++reads;
        const std::string status = j.value("status", "");
        last = j.value("cue_uid", "");
        if (status == "stop" || last.empty())
            stops.push_back(status + " [" + last + "] after " + std::to_string(reads) + " reads");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(last, "31") << "the show reached its last cue";
    EXPECT_TRUE(loggedSoon("Engine : msg_cb_media_start(30)"));
    EXPECT_EQ(stops, std::vector<std::string>{});
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
