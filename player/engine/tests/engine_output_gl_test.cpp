// What the KALX outputs show and what they refuse, with the GL thread
// running under the X server: output rectangles beyond what X and the GL
// driver take, the composition's first size, and the brightness of faded
// media as an output shows them.
#include "EngineHarness.h"

#include "cal/kalx/KALX_ECal.h"
#include "gl/GLTexture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::EngineHarness;

// How many lines contain `part`.
size_t linesWith(const enginetest::LogLines& lines, const std::string& part)
{
    const std::vector<std::string> all = lines.lines();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

class KalxOutputs : public EngineHarness {
protected:
    void SetUp() override
    {
        EngineHarness::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(engine.frameLoop().calHandlers().install<ch::KALX_ECalHandler>(), nullptr);
    }
    // Opens and plays a target, as a cue does.
    void playTarget(const std::string& path)
    {
        engine.postMsg(orx::LoadCal, "", path, "", 0, 0);
        engine.postMsg(orx::PlayCal, "", path, "", 0, 0);
    }
};

TEST_F(KalxOutputs, AHugeTargetIsRefusedWithAnErrorAndThePlayerGoesOn)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(passesUntil([&] { return runningFrames(5); }));
    for (const char* huge : {"$[kalx]/[custom]/0,0,32767,32767", "$[kalx]/[custom]/0,0,100000,100000"}) {
        SCOPED_TRACE(huge);
        lines.clear();
        playTarget(huge);
        ASSERT_TRUE(moreFrames(30)) << "the frames go on";
        EXPECT_EQ(linesWith(lines, "[ERROR] EOutList : Output (out0) refused"), 1u);
        EXPECT_EQ(windows.find("out0"), nullptr) << "no window is made for it";
    }

    // A side beyond the driver's viewport is cut to it, and the output
    // still shows.
    const int32_t widest = engine.frameLoop().outputList().limits().maxViewportW;
    ASSERT_GT(widest, 0);
    lines.clear();
    playTarget("$[kalx]/[custom]/0,0," + std::to_string(widest + 1000) + ",16");
    std::shared_ptr<orx::Window> out;
    ASSERT_TRUE(passesUntil([&] { return (out = windows.find("out0")) != nullptr; }));
    EXPECT_EQ(out->hwnd.rect().w, std::min(widest, orx::kMaxWindowSide));
    EXPECT_EQ(linesWith(lines, "EOutList : Output (out0) cut to (0,0) " +
                                   std::to_string(std::min(widest, orx::kMaxWindowSide)) + "x16"),
              1u);

    // A sound target after them plays as ever.
    playTarget("$[kalx]/[custom]/10,20,64,48");
    ASSERT_TRUE(passesUntil([&] { return out->hwnd.rect() == plat::WindowRect{10, 20, 64, 48}; }));
    ASSERT_TRUE(moreFrames(10));
    EXPECT_EQ(engine.frameLoop().glStage(), orx::FrameLoop::kGLRunning);
}

TEST_F(KalxOutputs, TheCompositionIsFirstMadeAtTheSizeTheFirstFrameNeeds)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(passesUntil([&] { return runningFrames(10); }));
    EXPECT_EQ(lines.startingWith("Engine : Composition "), std::vector<std::string>{"Engine : Composition 1280x1280"})
        << "made once, and not at the driver's limit first";
}

// A media at a fixed point of its fade: it draws one colour over the whole
// composition at `opacity` times the fade value the engine hands it, as a
// fade's midpoint does without depending on when the frame is taken.
class FadedMedia : public orx::EMedia {
public:
    FadedMedia(orx::Engine& host, const std::string& id, uint8_t r, uint8_t g, uint8_t b, float alpha)
        : colour{r, g, b, 255}, opacity(alpha), owner(host)
    {
        engine = &host;
        uid = id;
        flags = kCreated | kGLStarted;
    }
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags_) override
    {
        if (!texture.name)
            texture.Create(1, 1, GL_RGBA8, GL_RGBA, colour);
        const float faded[4] = {color[0], color[1], color[2], opacity};
        if (!owner.frameLoop().quadShader() || !owner.frameLoop().quadShader()->Use(false))
            return false;
        const orx::FrameLoop& loop = owner.frameLoop();
        orx::norm::drawTexture(loop.quadShader(), texture.name, loop.quadArray(), mvp, faded, x, y, w, h, flags_);
        return true;
    }

private:
    uint8_t colour[4];
    float opacity;
    orx::Engine& owner;
    orx::GLTexture texture; // the root context's, made on the GL thread
};

TEST_F(KalxOutputs, AnOutputShowsAFadesMidpointAsBrightAsTheCompositionHoldsIt)
{
    engine.showState().setShowMode(true);
    ASSERT_TRUE(start());
    constexpr int kW = 64, kH = 48;
    playTarget("$[kalx]/[custom]/0,0,64,48");
    std::shared_ptr<orx::Window> out;
    ASSERT_TRUE(passesUntil([&] { return (out = windows.find("out0")) != nullptr && out->hwnd.visible(); }));

    // Over the black back colour: red at half its fade is (128,0,0); blue
    // coming in at half over it, as a cross-fade's midpoint, (64,0,128).
    struct Step {
        const char* name;
        FadedMedia* media;
        int r, g, b;
    };
    FadedMedia red(engine, "red", 255, 0, 0, 0.5f);
    FadedMedia blue(engine, "blue", 0, 0, 255, 0.5f);
    const Step steps[] = {{"fade-out midpoint", &red, 128, 0, 0}, {"cross-fade midpoint", &blue, 64, 0, 128}};
    std::vector<std::vector<uint8_t>> shown;
    for (const Step& s : steps) {
        {
            const orx::ShowLock lk(engine.showState());
            engine.media().items().add(s.media);
        }
        ASSERT_TRUE(moreFrames(10));
        shown.push_back(enginetest::grabWindow(*out, kW, kH, std::string("engine_output_") + s.media->uid + ".png",
                                                  [&] { return moreFramesUnpumped(3); }));
    }
    // Media leave the list only once nothing draws them.
    engine.Stop();
    {
        const orx::ShowLock lk(engine.showState());
        engine.media().items().remove(&red);
        engine.media().items().remove(&blue);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        ASSERT_FALSE(shown[i].empty());
        const uint8_t* px = &shown[i][(static_cast<size_t>(kH / 2) * kW + kW / 2) * 3];
        EXPECT_NEAR(px[2], steps[i].r, 3);
        EXPECT_NEAR(px[1], steps[i].g, 3);
        EXPECT_NEAR(px[0], steps[i].b, 3);
    }
}

// A media whose draw takes `delay` once, when asked: one slow frame.
class SlowOnceMedia : public orx::EMedia {
public:
    SlowOnceMedia(orx::Engine& owner, std::chrono::milliseconds delay) : delay(delay)
    {
        engine = &owner;
        uid = "slow";
        flags = kCreated | kGLStarted;
    }
    bool OnGLDraw(const float*, const float*, float, float, float, float, int) override
    {
        if (slowNext.exchange(false)) {
            std::this_thread::sleep_for(delay);
            slowDone = true;
        }
        return true;
    }

    std::atomic<bool> slowNext{false};
    std::atomic<bool> slowDone{false};

private:
    std::chrono::milliseconds delay;
};

TEST_F(KalxOutputs, AnOutputCountsItsFramesASlowOneAsLateAndWhatTheMediaSkipped)
{
    engine.showState().setShowMode(true);
    ASSERT_TRUE(start());
    playTarget("$[kalx]/[custom]/0,0,64,48");
    ASSERT_TRUE(passesUntil([&] { return windows.find("out0") != nullptr; }));
    // The output is in the list before its window is asked for, and the
    // list stays as it is from here on.
    const orx::EOut* out = engine.frameLoop().outputList().at(0);
    ASSERT_NE(out, nullptr);
    // A kind that does not report its picture's changes, as a picture that
    // keeps changing: the output draws every frame.
    SlowOnceMedia slow(engine, std::chrono::milliseconds(200));
    {
        const orx::ShowLock lk(engine.showState());
        engine.media().items().add(&slow);
    }
    ASSERT_TRUE(passesUntil([&] { return out->frames.drawn() >= 5; }));
    const uint64_t lateBefore = out->frames.late();
    slow.slowNext = true;
    EXPECT_TRUE(passesUntil([&] { return slow.slowDone && out->frames.late() > lateBefore; }));

    // Drops reported from another thread reach the output once.
    const uint64_t droppedBefore = out->frames.dropped();
    engine.frameLoop().frameStatistics().addMediaDropped(3);
    EXPECT_TRUE(passesUntil([&] { return out->frames.dropped() == droppedBefore + 3; }));
    ASSERT_TRUE(moreFrames(5));
    EXPECT_EQ(out->frames.dropped(), droppedBefore + 3);

    engine.Stop();
    const std::vector<orx::OutputFrameReport> report = orx::frameReport(engine.frameLoop().outputList());
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].name, "out0");
    EXPECT_EQ(report[0].drawn, out->frames.drawn());
    EXPECT_GT(report[0].late, lateBefore);
    {
        const orx::ShowLock lk(engine.showState());
        engine.media().items().remove(&slow);
    }
}

} // namespace
