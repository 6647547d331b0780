/*
 * Plays RVS clips as GL textures and checks which frame is chosen, what reaches the screen and how
 * a linked sound follows the picture. Clips come from a Python script or, where exact texels
 * matter, are put together here byte by byte. Each test opens a player on such a file, asks for
 * frames by index, by time or through Play and Draw, and compares the current frame or pixels read
 * back.
 */
#include "audio_support.h"
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGL_SimpleUVid.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The path is quoted for the shell, while args is passed as it is so that it splits into options.
// If the script fails the test is marked as failed, but the path is still returned.
std::string makeRvs(const orx::test::TempFolder& dir, const std::string& name, const std::string& args)
{
    const std::string path = (dir / name).string();
    EXPECT_EQ(std::system((std::string("python3 ") + TBXMM_MAKE_RVS + " '" + path + "' " + args).c_str()), 0);
    return path;
}

// One BPTC block (mode 6) whose two endpoints are the same colour, so every
// texel decodes to it exactly: 7 bits per channel plus a shared low bit.
std::string solidBlock(uint8_t r7, uint8_t g7, uint8_t b7, uint8_t a7, int p)
{
    uint8_t block[16] = {};
    int bit = 0;
    // Writes the low n bits of v, lowest first, and moves on. It only sets ones, so the block must
    // start out as zeros.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i, ++bit)
            if (v >> i & 1)
                block[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
    };
    // Mode 6 is written as six zero bits followed by a one.
    put(1u << 6, 7);
    // Each channel comes twice, once for each endpoint. The index bits after the endpoints stay 0,
    // and any index would give the same colour.
    for (uint8_t c : {r7, r7, g7, g7, b7, b7, a7, a7})
        put(c, 7);
    // One low bit for each endpoint: a channel of 64 with p = 1 decodes to 64 × 2 + 1 = 129.
    put(static_cast<uint32_t>(p), 1);
    put(static_cast<uint32_t>(p), 1);
    return std::string(reinterpret_cast<char*>(block), 16);
}

// An RVS file of GL:BPTC frames written directly.
std::string writeBptcRvs(const orx::test::TempFolder& dir, const std::string& name, int w, int h,
                         const std::vector<std::string>& frames)
{
    std::string info(1208, '\0');
    info[4] = 32;
    std::memcpy(info.data() + 8, &w, 4);
    std::memcpy(info.data() + 12, &h, 4);
    std::memcpy(info.data() + 16, "GL:BPTC", 7);
    const int n = static_cast<int>(frames.size());
    std::memcpy(info.data() + 1180, &n, 4);
    const double fps = 25;
    std::memcpy(info.data() + 1200, &fps, 8);
    // The length 4 takes in the zero after "RVS"; with 12 more bytes the info block starts at
    // offset 16.
    std::string out = std::string("RVS", 4) + std::string(12, '\0') + info;
    // The frame data follows the info block and a table of 24 bytes per frame: with one frame it
    // starts at 16 + 1208 + 24 = 1248.
    uint64_t at = 16 + 1208 + 24 * frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string e(24, '\0');
        const uint32_t size = static_cast<uint32_t>(frames[i].size());
        // Each table entry holds the frame's absolute file offset at byte 8 and its size at byte
        // 16. The frames lie one after another in table order, so the offset grows by each size.
        std::memcpy(e.data() + 8, &at, 8);
        std::memcpy(e.data() + 16, &size, 4);
        out += e;
        at += size;
    }
    for (const auto& f : frames)
        out += f;
    dir.write(name, out);
    return (dir / name).string();
}

} // namespace

using SimpleUVid = TbxGLTest;

TEST_F(SimpleUVid, FramesByIndexAndByTime)
{
    orx::test::TempFolder dir("suvid");
    const std::string path = makeRvs(dir, "clip.rvs", "--codec bptc --width 16 --height 16 --frames 50 --fps 25");
    CtbxGL_SimpleUVid v;
    ASSERT_EQ(v.Open(const_cast<char*>(path.c_str()), 0, 0, kGL_TEXTURE_2D), 0);
    const int n = v.GetFrameCount();
    ASSERT_EQ(n, 50);
    EXPECT_DOUBLE_EQ(v.GetVideoDuration(), 2.0);
    // With 50 frames at 25 fps, looping takes 53 to 53 - 50 = 3, and 2.5 s is frame 62, which
    // becomes 12. Clamping stops at the last frame, 49.
    const struct {
        const char* what;
        bool byTime;
        double at;
        int loop, clamp;
        int frame;  // -1: no texture
    } cases[] = {
        {"n + 3 looped", false, 53, 1, 0, 3},
        {"n + 3 clamped", false, 53, 0, 1, 49},
        {"2.5 s looped", true, 2.5, 1, 0, 12},
        {"2.5 s clamped", true, 2.5, 0, 1, 49},
        {"1 s", true, 1.0, 0, 0, 25},
    };
    for (const auto& c : cases) {
        CtbxGL_Texture* t = c.byTime ? v.GetFrameByTime(c.at, c.loop, c.clamp) : v.GetFrame(static_cast<int>(c.at), c.loop, c.clamp);
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_EQ(v.currentFrame, c.frame) << c.what;
    }
    // Valid indices run from 0 to 49, so 50 is the first one refused.
    EXPECT_EQ(v.LoadFrame(50), 0x10000000);
    EXPECT_EQ(v.CreateExternalTexture(50, kGL_TEXTURE_2D), nullptr) << "index outside the file";
    EXPECT_EQ(v.CreateExternalTexture(-1, kGL_TEXTURE_2D), nullptr);

    CtbxGL_SimpleUVid pre;
    // The third argument loads the frames up front; GetPLTex then hands them out by index.
    ASSERT_EQ(pre.Open(const_cast<char*>(path.c_str()), 0, 1, kGL_TEXTURE_2D), 0);
    target(16, 16);
    EXPECT_FALSE(pre.DrawFrame(60, 0, 0, 1, 1, 1, 1)) << "beyond the count, preloaded";
    EXPECT_EQ(px(8, 8), 0x000000FFu) << "nothing drawn";
    EXPECT_NE(pre.GetPLTex(49), nullptr);
    EXPECT_EQ(pre.GetPLTex(50), nullptr);
    pre.Close();
    v.Close();
    CtbxGL_SimpleUVid closed;
    EXPECT_EQ(closed.GetFrameByTime(1.0, 1, 0), nullptr) << "no frame rate to loop over";

    // A stored frame larger than a decoded one is read into a buffer of its
    // own size.
    const std::string big = makeRvs(dir, "big.rvs", "--codec raw --width 16 --height 16 --frames 1 --frame-size 600000");
    CtbxGL_SimpleUVid raw;
    ASSERT_EQ(raw.Open(const_cast<char*>(big.c_str()), 0, 0, kGL_TEXTURE_2D), 0);
    EXPECT_NE(raw.GetFrame(0, 0, 0), nullptr);
    EXPECT_EQ(raw.currentFrame, 0);
    raw.Close();
}

TEST_F(SimpleUVid, BptcFramesReachTheGpuAsStored)
{
    orx::test::TempFolder dir("suvidbptc");
    std::string frame;
    // 16 × 16 texels are 4 × 4 blocks. As all are alike, the order of rows cannot affect the
    // result.
    for (int i = 0; i < 16; ++i)
        frame += solidBlock(127, 0, 64, 127, 1);  // (255, 1, 129, 255)
    const std::string path = writeBptcRvs(dir, "solid.rvs", 16, 16, {frame});
    CtbxGL_SimpleUVid v;
    ASSERT_EQ(v.Open(const_cast<char*>(path.c_str()), 0, 0, kGL_TEXTURE_2D), 0);
    target(16, 16);
    ASSERT_TRUE(v.DrawFrame(0, 0, 0, 1, 1, 1, 1));
    EXPECT_EQ(px(3, 3), 0xFF0181FFu);
    EXPECT_EQ(px(12, 12), 0xFF0181FFu);
    keep("simpleuvid_bptc.png");
    v.Close();
}

TEST_F(SimpleUVid, PlaysAVideoWithItsSoundAndEndsBoth)
{
    orx::test::TempFolder dir("suvidplay");
    const std::string clip = makeRvs(dir, "clip.rvs", "--codec jpg --width 32 --height 16 --frames 8 --fps 25");
    const std::string wav = (dir / "clip.wav").string();
    // 0.32 s of sound matches the 8 frames at 25 fps.
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.32:sample_rate=44100 -ac 1 '" + wav + "'").c_str()), 0);
    // The plug-ins must be in the folder before the audio instance is created on it.
    audiotest::copyPlugIn(dir, AUDIO_DOUBLE_MODULE, "double.AP");
    audiotest::copyPlugIn(dir, AUDIO_SNDFILE_MODULE, "sndfile.APF");
    CstxAudioInstance inst;
    ASSERT_EQ(inst.Create(nullptr, "%s", dir.str().c_str()), 0);
    CstxAudioDevice* device = inst.GetWindowsDefaultDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Create(), 0);
    CstxSimpleAudio sound;
    ASSERT_EQ(sound.Load(&inst, device, const_cast<char*>(wav.c_str()), 1), 0);

    CtbxGL_SimpleUVid v;
    ASSERT_EQ(v.Open(const_cast<char*>(clip.c_str()), 0, 0, kGL_TEXTURE_2D), 0);
    // The sound is linked before Play, which starts both.
    v.sound = &sound;
    target(32, 16);
    ASSERT_EQ(v.Play(), 0);
    audiotest::Cycle cycle(device, 441);
    cycle.run();
    EXPECT_TRUE(sound.sound->IsPlaying()) << "the sound starts with the picture";
    EXPECT_GT(sound.sound->position.load(), 0u);
    int shown = -1;
    // The time limit keeps the test from hanging if the video never ends; the check after the loop
    // then fails.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!v.isEnded() && std::chrono::steady_clock::now() < limit) {
        v.Draw(1.0);
        shown = std::max(shown, v.currentFrame);
        cycle.run();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(v.isEnded());
    EXPECT_EQ(v.isPlaying(), 0);
    EXPECT_GE(shown, 0) << "frames were shown while playing";
    // One more audio cycle runs before the check, so that the stop can take effect in the device.
    cycle.run();
    EXPECT_FALSE(sound.sound->IsPlaying()) << "the sound stopped with the picture";
    // The player holds a plain pointer to the sound, so it is closed first.
    v.Close();
    sound.Destroy();
}
