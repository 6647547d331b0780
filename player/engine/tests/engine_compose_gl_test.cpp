// The frame loop composes the picture only when something changed it: a
// picture that stays is shown again as the composition holds it, and
// whatever changes it (a new frame of a media, a fade, the moving bars, a
// kind that does not report its changes) is composed, and shown, at once.
// Between two cues the last picture stays until the cue asked for plays.
#include "EngineHarness.h"

#include "gl/GLTexture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using enginetest::EngineHarness;

// A media of one colour over the whole composition; `tracked` says whether
// it reports its picture's changes.
class ColourMedia : public orx::EMedia {
public:
    ColourMedia(orx::Engine& host, const std::string& id, uint32_t rgb, bool tracked) : owner(host), colour(rgb)
    {
        engine = &host;
        uid = id;
        tracksPicture = tracked;
        flags = kCreated | kGLStarted;
    }
    bool OnPlay() override
    {
        play_state = startsAtOnce ? kPlaying : kStarting;
        return true;
    }
    // Any thread: the next frames show `rgb`.
    void show(uint32_t rgb)
    {
        colour = rgb;
        pictureChanged();
    }
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags_) override
    {
        // As every kind: only a playing media draws.
        if (play_state != kPlaying)
            return false;
        const uint32_t rgb = colour.load();
        if (!texture.name || rgb != uploaded) {
            const uint8_t texel[4] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
            texture.release();
            texture.Create(1, 1, GL_RGBA8, GL_RGBA, texel);
            uploaded = rgb;
        }
        if (!owner.quadProgram || !owner.quadProgram->Use(false))
            return false;
        orx::norm::drawTexture(owner.quadProgram, texture.name, owner.quadVAO, mvp, color, x, y, w, h, flags_);
        return true;
    }

    // Otherwise a play stays starting until the test says it plays.
    bool startsAtOnce = true;

private:
    orx::Engine& owner;
    std::atomic<uint32_t> colour;
    uint32_t uploaded = 0;
    orx::GLTexture texture; // the root context's, made on the GL thread
};

class Composing : public EngineHarness {
protected:
    static constexpr int kW = 64, kH = 48;

    void SetUp() override
    {
        EngineHarness::SetUp();
        if (IsSkipped())
            return;
        engine.showMode = 1;
        ASSERT_TRUE(start());
        out = addOutput("out0", 0, 0, kW, kH);
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override
    {
        // Media leave the list only once nothing draws them.
        engine.Stop();
        {
            std::lock_guard lk(engine.showMutex);
            for (orx::EMedia* m : added)
                engine.mediaList.remove(m);
        }
        EngineHarness::TearDown();
    }
    void add(orx::EMedia& m)
    {
        std::lock_guard lk(engine.showMutex);
        engine.mediaList.add(&m);
        added.push_back(&m);
    }
    // The compositions made while `frames` more frames ran.
    uint64_t composesOver(uint64_t frames)
    {
        const uint64_t composed = engine.composeCount.load();
        const uint64_t from = engine.frameCount.load();
        EXPECT_TRUE(passesUntil([&] { return engine.frameCount.load() >= from + frames; }));
        return engine.composeCount.load() - composed;
    }
    // Waits until frames run without a composition.
    bool settled()
    {
        return passesUntil([&] { return composesOver(10) == 0; });
    }
    // The red, green and blue the output shows in its middle.
    std::vector<int> shown(const std::string& picture)
    {
        const std::vector<uint8_t> px = enginetest::grabWindow(*out, kW, kH, picture);
        if (px.empty())
            return {};
        const uint8_t* p = &px[(static_cast<size_t>(kH / 2) * kW + kW / 2) * 3];
        return {p[2], p[1], p[0]};
    }

    std::shared_ptr<orx::Window> out;
    std::vector<orx::EMedia*> added;
};

TEST_F(Composing, APictureThatStaysIsComposedOnceAndAChangedOneAtOnce)
{
    ColourMedia still(engine, "still", 0xff0000, true);
    still.Play(0);
    add(still);
    ASSERT_TRUE(settled());
    EXPECT_EQ(composesOver(30), 0u) << "nothing changed";
    EXPECT_EQ(shown("engine_compose_red.png"), (std::vector<int>{255, 0, 0}));

    // A new frame of the media: composed once, and shown.
    const uint64_t before = engine.composeCount.load();
    still.show(0x0000ff);
    ASSERT_TRUE(passesUntil([&] { return engine.composeCount.load() > before; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_blue.png"), (std::vector<int>{0, 0, 255}));

    // A stop: the still no longer plays, and what it leaves is composed.
    const uint64_t beforeStop = engine.composeCount.load();
    still.play_state = orx::EMedia::kIdle;
    ASSERT_TRUE(passesUntil([&] { return engine.composeCount.load() > beforeStop; }));
}

TEST_F(Composing, WhatChangesEveryFrameIsComposedEveryFrame)
{
    ColourMedia still(engine, "still", 0xff0000, true);
    still.Play(0);
    add(still);
    ASSERT_TRUE(settled());

    // Each case runs its changes over 20 frames; a frame may be counted
    // before its composition, so one less than every frame is every frame.
    ColourMedia fading(engine, "fading", 0x00ff00, true);
    fading.Play(30.0);
    add(fading);
    EXPECT_GE(composesOver(20), 19u) << "a fade";
    {
        std::lock_guard lk(engine.showMutex);
        engine.mediaList.remove(&fading);
    }

    engine.setShowStats(true);
    EXPECT_GE(composesOver(20), 19u) << "the moving bars";
    engine.setShowStats(false);
    ASSERT_TRUE(settled()) << "the bars gone, the picture stays again";

    ColourMedia untracked(engine, "untracked", 0x00ff00, false);
    untracked.Play(0);
    add(untracked);
    EXPECT_GE(composesOver(20), 19u) << "a kind that does not report its picture's changes";
}

TEST_F(Composing, BetweenTwoCuesTheLastPictureStaysUntilTheAskedCuePlays)
{
    ColourMedia red(engine, "red", 0xff0000, true);
    red.Play(0);
    add(red);
    ColourMedia blue(engine, "blue", 0x0000ff, true);
    blue.startsAtOnce = false;
    add(blue);
    ASSERT_TRUE(settled());
    const auto ask = [&](const std::string& uid) {
        std::lock_guard lk(engine.showMutex);
        engine.askedCueUid = uid;
        engine.askedCueRan = false;
    };
    const auto carriedOut = [&] {
        std::lock_guard lk(engine.showMutex);
        engine.askedCueRan = true;
    };

    // The change of cue as the frame carries it out: the running media
    // stops, the asked one starts and takes a while to play.
    ask("blue");
    red.play_state = orx::EMedia::kIdle;
    blue.Play(0);
    carriedOut();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_held.png"), (std::vector<int>{255, 0, 0})) << "no black frame in between";

    blue.play_state = orx::EMedia::kPlaying;
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_asked.png"), (std::vector<int>{0, 0, 255}));

    // A play that comes to nothing holds nothing: once the running media
    // stops, the background shows.
    ask("red");
    red.play_state = orx::EMedia::kEnded;
    carriedOut();
    blue.play_state = orx::EMedia::kIdle;
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_none.png"), (std::vector<int>{0, 0, 0}));
}

} // namespace
