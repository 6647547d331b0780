// NotchLC clips of the test encoder played through their handler, drawn into
// a framebuffer and read back against the CPU reference decoder; fades, and
// corrupt packets that are dropped while the clip plays on.
#include "NotchLCMov.h"
#include "NotchLCReference.h"
#include "NotchLCWriter.h"

#include "gl/NormProgram.h"
#include "media/notchlc/NotchLC_EMediaHandler.h"
#include "media/tests/MediaGLFixture.h"
#include "orx/test/TempFolder.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace gen = orx::notchlcgen;
namespace n = mh::notchlc;

constexpr int kFps = 25;

fs::path folder()
{
    static const orx::test::TempFolder f("nlcmedia");
    return f.path();
}

struct Clip {
    fs::path path;
    int width = 0, height = 0;
    std::vector<std::string> packets;
};

Clip writeClip(const std::string& name, int width, int height, const std::vector<std::string>& packets,
               int fps = kFps)
{
    Clip c{folder() / name, width, height, packets};
    std::string error;
    EXPECT_TRUE(gen::writeMov(c.path.string(), width, height, packets, fps, &error)) << error;
    return c;
}

Clip encodedClip(const std::string& name, int width, int height, int frames, gen::Options o)
{
    std::vector<std::string> packets;
    for (int i = 0; i < frames; ++i)
        packets.push_back(gen::encode(gen::testPicture(width, height, unsigned(i)), o));
    return writeClip(name, width, height, packets);
}

// The picture of a packet as the CPU reference decodes it, top row first.
std::vector<uint8_t> referencePicture(const Clip& c, size_t index)
{
    std::vector<uint8_t> payload(size_t(c.width) * c.height * 4);
    n::Layout layout;
    const std::string& p = c.packets.at(index);
    EXPECT_EQ(n::readFrame(p.data(), p.size(), payload.data(), payload.size(), uint32_t(c.width),
                           uint32_t(c.height), &layout),
              n::Result::ok);
    return orx::notchlcref::decode(payload.data(), layout);
}

void putLE32At(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (8 * i) & 0xFF);
}

class NotchLCMediaGL : public mediatest::MediaGLFixture<mh::NotchLC_EMediaHandler> {
protected:
    void releaseMediaGL() override
    {
        for (auto& m : handler->media)
            static_cast<mh::NotchLC_EMedia*>(m.get())->decoder.reset();
        handler->OnGLFinish();
    }

    mh::NotchLC_EMedia* load(const fs::path& path)
    {
        return static_cast<mh::NotchLC_EMedia*>(engine.mediaManager.LoadFile("n1", path.string(), ""));
    }
    bool ended()
    {
        bool seen = false;
        engine.drainMsgRing([&](mediatest::Posted& p) { seen = seen || p.code == orx::EMedia::kEventEnded; });
        return seen;
    }
    static int frameOf(const mh::NotchLC_EMedia* m) { return int(std::lround(m->GetTime() * kFps)); }

    // Plays the clip and draws its first frame on show over blue, with
    // blending when `blend`, each texel onto one pixel; rows come back
    // bottom-up.
    std::vector<uint8_t> firstShown(mh::NotchLC_EMedia* m, const Clip& c, const float* color, bool blend, int* index)
    {
        EXPECT_TRUE(m->Play(0));
        EXPECT_TRUE(framesUntil([&] { return m->GetTexture() != 0; }));
        *index = frameOf(m);
        return drawOverBlue(m, c.width, c.height, color, orx::norm::kStretch | orx::norm::kNearest, blend);
    }
};

TEST_F(NotchLCMediaGL, EachCompressorDrawsTheReferencePicture)
{
    struct Case {
        const char* name;
        int width, height;
        gen::Options options;
    };
    const Case cases[] = {
        {"lzf.mov", 203, 117, {gen::lzf, false}},
        {"lz4_alpha.mov", 160, 90, {gen::lz4, true}},
        {"stored.mov", 64, 48, {gen::stored, false}},
    };
    const float white[4] = {1, 1, 1, 1};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Clip c = encodedClip(k.name, k.width, k.height, 25, k.options);
        mh::NotchLC_EMedia* m = load(c.path);
        ASSERT_NE(m, nullptr);
        int index = -1;
        const std::vector<uint8_t> px = firstShown(m, c, white, false, &index);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 25);
        const std::vector<uint8_t> want = referencePicture(c, size_t(index));
        int worst = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const uint8_t* got = &px[(size_t(c.height - 1 - y) * c.width + x) * 4];
                const uint8_t* exp = &want[(size_t(y) * c.width + x) * 4];
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::abs(int(got[ch]) - int(exp[ch])));
            }
        }
        savePng(std::string("nlc_") + k.name + ".png", px, c.width, c.height);
        EXPECT_LE(worst, 1) << "frame " << index;
        m->stopNow();
    }
}

// A clip that does not play holds no frames and no decoder: none from its
// load, its pool, textures and decoder (on the handler's programs) while it
// plays, none again once it has ended or been stopped and rests; and it
// plays again after.
TEST_F(NotchLCMediaGL, AClipHoldsItsFramesAndDecoderOnlyWhileItPlays)
{
    ASSERT_NE(handler->gpuPrograms(), nullptr) << "the handler builds the decoder's programs as the GL side starts";
    const Clip c = encodedClip("rest.mov", 64, 48, 10, {gen::lz4, false});
    mh::NotchLC_EMedia* m = load(c.path);
    ASSERT_NE(m, nullptr);
    frame();
    EXPECT_TRUE(m->atRest());
    EXPECT_TRUE(m->frames.items.empty()) << "a loaded clip holds a frame pool";
    EXPECT_EQ(m->decoder, nullptr) << "a loaded clip holds a decoder";
    for (const bool toTheEnd : {true, false}) {
        SCOPED_TRACE(toTheEnd ? "played to its end" : "stopped");
        ASSERT_TRUE(m->Play(0));
        ASSERT_TRUE(framesUntil([&] { return m->GetTexture() != 0; }));
        EXPECT_EQ(m->frames.items.size(), tb::syo::PList<mh::VideoSlot>::kSlots);
        ASSERT_NE(m->decoder, nullptr);
        EXPECT_EQ(m->decoder->programs(), handler->gpuPrograms().get()) << "a clip builds programs of its own";
        if (toTheEnd)
            ASSERT_TRUE(framesUntil([&] { return m->play_state.load() == orx::EMedia::kEnded; }));
        else
            m->stopNow();
        ASSERT_TRUE(framesUntil([&] { return m->atRest(); })) << "the clip never rests";
        EXPECT_TRUE(m->frames.items.empty()) << "a clip at rest holds its frame pool";
        EXPECT_EQ(m->decoder, nullptr) << "a clip at rest holds its decoder";
        EXPECT_EQ(m->GetTexture(), 0u);
        ended();
    }
}

TEST_F(NotchLCMediaGL, AHalfFadedPictureIsDrawnAtHalfOpacity)
{
    const Clip c = encodedClip("fade.mov", 64, 48, 25, {gen::lzf, false});
    mh::NotchLC_EMedia* m = load(c.path);
    ASSERT_NE(m, nullptr);
    const float half[4] = {1, 1, 1, 0.5f};
    int index = -1;
    const std::vector<uint8_t> px = firstShown(m, c, half, true, &index);
    const std::vector<uint8_t> want = referencePicture(c, size_t(index));
    const int x = 10, y = 20;
    const uint8_t* got = &px[(size_t(c.height - 1 - y) * c.width + x) * 4];
    const uint8_t* exp = &want[(size_t(y) * c.width + x) * 4];
    EXPECT_NEAR(got[0], exp[0] * 0.5, 3);
    EXPECT_NEAR(got[1], exp[1] * 0.5, 3);
    EXPECT_NEAR(got[2], exp[2] * 0.5 + 127.5, 3);
    m->stopNow();
}

TEST_F(NotchLCMediaGL, CorruptPacketsAreDroppedWithALogLineAndTheClipPlaysOn)
{
    const int w = 64, h = 48;
    const gen::Picture picture = gen::testPicture(w, h);
    const std::string good = gen::encode(picture, {gen::lzf, false});
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string pastEnd = good;
    putLE32At(pastEnd, 8, 0x7FFFFFF0);
    std::string compressor7 = good;
    putLE32At(compressor7, 12, 7);
    // W[7], the chroma data's length in words, far past the payload.
    std::string payload = gen::encodePayload(picture, {gen::stored, false});
    putLE32At(payload, 28, 0x00FFFFFF);
    const std::string offsetPast = gen::packet(payload, gen::stored);
    // More bad packets in a row than the pool has slots, then good ones.
    std::vector<std::string> packets;
    for (int i = 0; i < 24; ++i)
        packets.push_back(std::vector<std::string>{badMagic, pastEnd, compressor7, offsetPast}[size_t(i % 4)]);
    for (int i = 0; i < 25; ++i)
        packets.push_back(good);
    // Five frames a second: a frame is missed only when the GL steps stall
    // for 200 ms, which a busy machine may do; every good frame is then
    // shown or counted late, and none is late unless the steps did stall.
    const Clip c = writeClip("corrupt.mov", w, h, packets, 5);
    mh::NotchLC_EMedia* m = load(c.path);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Play(0));
    bool drawn = false;
    auto lastStep = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestStep{};
    EXPECT_TRUE(framesUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        longestStep = std::max(longestStep, now - lastStep);
        lastStep = now;
        drawn = drawn || m->GetTexture() != 0;
        return ended();
    }));
    EXPECT_TRUE(drawn);
    EXPECT_EQ(m->bad_frames, 24u);
    EXPECT_EQ(m->shown_frames + m->late_frames, 25u);
    if (longestStep < std::chrono::milliseconds(200)) {
        EXPECT_EQ(m->late_frames, 0u) << "late without a stalled step";
    }
    EXPECT_EQ(lines.count("[ERROR] NotchLC_EMedia : Cannot process frame"), 6u);
    EXPECT_EQ(lines.startingWith("[ERROR] NotchLC_EMedia : Cannot process frame (").size(), 18u);
}

} // namespace
