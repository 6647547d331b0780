// The frame loop composes the picture only when something changed it: a
// picture that stays is shown again as the composition holds it, and
// whatever changes it (a new frame of a media, a fade, the moving bars, a
// kind that does not report its changes) is composed, and shown, at once.
// Between two cues the last picture stays until the cue asked for shows
// its first picture.
#include "EngineHarness.h"

#include "gl/GLTexture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::EngineHarness;

// A media of one colour over the whole composition; `tracked` says whether
// it reports its picture's changes. Its picture is two texels high: the
// colour above, `below` (0: the colour) under it, each at opacity `alpha`.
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
        ++plays;
        if (refusesPlay)
            return false;
        play_state = startsAtOnce ? kPlaying : kStarting;
        return true;
    }
    // As a kind without a worker: stopped at once.
    bool OnStop() override { return true; }
    // Any thread: the next frames show `rgb`.
    void show(uint32_t rgb)
    {
        colour = rgb;
        pictureChanged();
    }
    // As a clip filling its queue: it plays and draws nothing until the
    // test says its first picture is up.
    bool drawsPicture() const override { return EMedia::drawsPicture() && !firstPicturePending; }
    // As a still: the loop rests while it plays, until its end.
    bool needsFrames() const override { return !standing; }
    bool pictureOnItsWay() const override
    {
        return EMedia::pictureOnItsWay() || (play_state == kPlaying && firstPicturePending);
    }
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags_) override
    {
        // As every kind: only a playing media draws.
        if (play_state != kPlaying || firstPicturePending)
            return false;
        const uint32_t rgb = colour.load();
        if (!texture.name || rgb != uploaded) {
            const uint32_t under = below ? below : rgb;
            const uint8_t texels[8] = {uint8_t(rgb >> 16),   uint8_t(rgb >> 8),   uint8_t(rgb),   alpha,
                                       uint8_t(under >> 16), uint8_t(under >> 8), uint8_t(under), alpha};
            texture.release();
            texture.Create(1, 2, GL_RGBA8, GL_RGBA, texels);
            uploaded = rgb;
        }
        if (!owner.frameLoop().quadShader() || !owner.frameLoop().quadShader()->Use(false))
            return false;
        GLint framebuffer = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        // As a kind's handler, it draws through vertex arrays of its own,
        // made on the composition's context: names no output's context has.
        if (framebuffer != 0 && !arrays[1])
            glGenVertexArrays(2, arrays);
        const unsigned vao = arrays[1] ? arrays[1] : owner.frameLoop().quadArray();
        orx::norm::drawTexture(owner.frameLoop().quadShader(), texture.name, vao, mvp, color, x, y, w, h, flags_);
        drawnOnWindow(framebuffer == 0);
        return true;
    }

    // Otherwise a play stays starting until the test says it plays.
    bool startsAtOnce = true;
    bool standing = false;
    std::atomic<bool> firstPicturePending{false};
    // A play comes to nothing, as one of a file that turned out unreadable.
    bool refusesPlay = false;
    std::atomic<int> plays{0}; // the plays asked of it
    uint32_t below = 0;
    uint8_t alpha = 255;

    // Where each draw went: true for a window (an output drawing the
    // picture itself), false for the composition.
    std::vector<bool> draws()
    {
        std::lock_guard lk(drawsMutex);
        return drawnOn;
    }
private:
    void drawnOnWindow(bool window)
    {
        std::lock_guard lk(drawsMutex);
        drawnOn.push_back(window);
    }

    GLuint arrays[2] = {0, 0};
    std::mutex drawsMutex;
    std::vector<bool> drawnOn;

    orx::Engine& owner;
    std::atomic<uint32_t> colour;
    uint32_t uploaded = 0;
    orx::GLTexture texture; // the root context's, made on the GL thread
};

// A handler of no media kind that gives one media a new picture every
// `period` frames of the loop, as a video of a lower rate than the loop's
// gets one at its frames' times.
class FrameTicker : public orx::EMediaHandler {
public:
    bool OnCreate() override { return true; }
    bool OnGLUpdate(const orx::MediaTick*) override
    {
        if (orx::EMedia* m = target.load(); m && ++frames % period.load() == 0)
            m->pictureChanged();
        return true;
    }
    // Any thread; null stops the changes.
    void changeEvery(orx::EMedia* m, uint64_t frames_)
    {
        period = frames_;
        target = m;
    }

private:
    std::atomic<orx::EMedia*> target{nullptr};
    std::atomic<uint64_t> period{1};
    uint64_t frames = 0;
};

class Composing : public EngineHarness {
protected:
    static constexpr int kW = 64, kH = 48;
    static constexpr int kX = 1431, kY = 877;

    void SetUp() override
    {
        EngineHarness::SetUp();
        if (IsSkipped())
            return;
        engine.showState().setShowMode(true);
        ticker = static_cast<FrameTicker*>(engine.media().handlers().install(new FrameTicker));
        ASSERT_NE(ticker, nullptr);
        ASSERT_TRUE(start());
        // Away from the corner where the other display tests running
        // beside this one put their windows: an output that draws only
        // when its picture changes would show what such a window left
        // there until the exposure reaches it.
        out = addOutput("out0", kX, kY, kW, kH);
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override
    {
        // Media leave the list only once nothing draws them.
        if (ticker)
            ticker->changeEvery(nullptr, 1);
        engine.Stop();
        {
            const orx::ShowLock lk(engine.showState());
            for (orx::EMedia* m : added)
                engine.media().items().remove(m);
        }
        EngineHarness::TearDown();
    }
    // The fixture owns the test's media: they outlive the frame loop that
    // draws them, which runs until TearDown.
    ColourMedia& make(const std::string& id, uint32_t rgb, bool tracked)
    {
        return media.emplace_back(engine, id, rgb, tracked);
    }
    // Two cues of a new playlist of the show, for media of their uids.
    std::pair<orx::PlayListItem*, orx::PlayListItem*> twoCues()
    {
        const orx::ShowLock lk(engine.showState());
        orx::PlayList* list = lk.project().addPlayList("main");
        const orx::MediaFileInfo info;
        orx::PlayListItem* first = list->addProbedMedia(enginetest::kProc, info, -1);
        return {first, list->addProbedMedia(enginetest::kProc, info, -1)};
    }
    void add(orx::EMedia& m)
    {
        const orx::ShowLock lk(engine.showState());
        engine.media().items().add(&m);
        added.push_back(&m);
    }
    // Out of the show; the fixture still owns it.
    void remove(orx::EMedia& m)
    {
        const orx::ShowLock lk(engine.showState());
        engine.media().items().remove(&m);
    }
    // The compositions made while `frames` more frames ran.
    uint64_t composesOver(uint64_t frames)
    {
        const uint64_t composed = engine.frameLoop().framesComposed();
        EXPECT_TRUE(moreFrames(frames));
        return engine.frameLoop().framesComposed() - composed;
    }
    // Waits until frames run without a composition.
    bool settled()
    {
        return passesUntil([&] { return composesOver(10) == 0; });
    }
    // Another window over the middle of the output, taken away at once:
    // the output is exposed.
    static void coverAndUncover()
    {
        plat::WindowDesc cover;
        cover.proc = plat::defWindowProc;
        cover.x = kX + kW / 4;
        cover.y = kY + kH / 4;
        cover.w = kW / 2;
        cover.h = kH / 2;
        cover.style = plat::WS_POPUP | plat::WS_VISIBLE;
        plat::Window::create(cover).destroy();
    }
    // The red, green and blue the output shows in its middle (`row`: at a
    // quarter and three quarters of its height as well).
    std::vector<int> shown(const std::string& picture, bool rows = false)
    {
        const std::vector<uint8_t> px = enginetest::grabWindow(*out, kW, kH, picture, [&] { return moreFramesUnpumped(3); });
        if (px.empty())
            return {};
        std::vector<int> rgb;
        for (const int y : rows ? std::vector<int>{kH / 4, kH / 2, 3 * kH / 4} : std::vector<int>{kH / 2}) {
            const uint8_t* p = &px[(static_cast<size_t>(y) * kW + kW / 2) * 3];
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
        return rgb;
    }

    std::shared_ptr<orx::Window> out;
    FrameTicker* ticker = nullptr; // the engine's
    std::vector<orx::EMedia*> added;
    std::list<ColourMedia> media;
};

TEST_F(Composing, APictureThatStaysIsComposedOnceAndAChangedOneAtOnce)
{
    ColourMedia& still = make("still", 0xff0000, true);
    still.Play(0);
    add(still);
    ASSERT_TRUE(settled());
    EXPECT_EQ(composesOver(30), 0u) << "nothing changed";
    EXPECT_EQ(shown("engine_compose_red.png"), (std::vector<int>{255, 0, 0}));

    // A new frame of the media: composed once, and shown.
    const uint64_t before = engine.frameLoop().framesComposed();
    still.show(0x0000ff);
    ASSERT_TRUE(passesUntil([&] { return engine.frameLoop().framesComposed() > before; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_blue.png"), (std::vector<int>{0, 0, 255}));

    // A stop: the still no longer plays, and what it leaves is composed.
    const uint64_t beforeStop = engine.frameLoop().framesComposed();
    still.play_state = orx::EMedia::kIdle;
    ASSERT_TRUE(passesUntil([&] { return engine.frameLoop().framesComposed() > beforeStop; }));
}

TEST_F(Composing, AnOutputDrawsAPictureThatStaysOnceAndAgainOnlyWhenItChangesOrLosesIt)
{
    ColourMedia& still = make("still", 0xff0000, true);
    still.Play(0);
    add(still);
    ASSERT_TRUE(settled());
    const orx::EOut* output = engine.frameLoop().outputList().at(0);
    ASSERT_NE(output, nullptr);
    // The draws from `change` on while `frames` more frames run, with no
    // main-loop pass among them: what the window lost must not wait for one.
    // The count starts before the change, which a frame running meanwhile
    // may already draw.
    auto drawsOver = [&](uint64_t frames, const std::function<void()>& change = {}) {
        const uint64_t drawn = output->frames.drawn();
        if (change)
            change();
        const uint64_t from = engine.frameLoop().framesRun();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (engine.frameLoop().framesRun() < from + frames && std::chrono::steady_clock::now() < until) {
            engine.wakeFrames();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GE(engine.frameLoop().framesRun(), from + frames);
        return output->frames.drawn() - drawn;
    };
    ASSERT_TRUE(passesUntil([&] { return drawsOver(10) == 0; })) << "a picture that stays is not drawn again";
    const auto pausedFrom = std::chrono::steady_clock::now();
    EXPECT_EQ(drawsOver(30), 0u);
    EXPECT_GT(std::chrono::steady_clock::now() - pausedFrom, std::chrono::milliseconds(250))
        << "frames that draw nothing still keep the display's pace";
    EXPECT_EQ(shown("engine_output_still.png"), (std::vector<int>{255, 0, 0}));

    EXPECT_GE(drawsOver(5, [&] { still.show(0x0000ff); }), 1u) << "a new picture is drawn";
    EXPECT_EQ(drawsOver(10), 0u);
    EXPECT_EQ(shown("engine_output_changed.png"), (std::vector<int>{0, 0, 255}));

    // What makes the window lose its picture, each while the main thread
    // reads none of the window's events.
    struct Loss {
        const char* name;
        std::function<void()> act;
    };
    const Loss losses[] = {
        {"hidden and shown again",
         [&] {
             out->hwnd.show(plat::SW_HIDE);
             out->hwnd.show(plat::SW_SHOW);
         }},
        {"covered by another window, then uncovered", coverAndUncover},
        {"resized", [&] { out->hwnd.move(kX, kY, kW, kH + 8); }},
        {"resized back", [&] { out->hwnd.move(kX, kY, kW, kH); }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        EXPECT_GE(drawsOver(10, loss.act), 1u);
        EXPECT_EQ(drawsOver(10), 0u) << "drawn once";
    }
    EXPECT_EQ(shown("engine_output_lost.png"), (std::vector<int>{0, 0, 255}));
}

TEST_F(Composing, WhatChangesEveryFrameIsComposedEveryFrame)
{
    ColourMedia& still = make("still", 0xff0000, true);
    still.Play(0);
    add(still);
    ASSERT_TRUE(settled());

    // Each case runs its changes over 20 frames; a frame may be counted
    // before its composition, so one less than every frame is every frame.
    ColourMedia& fading = make("fading", 0x00ff00, true);
    fading.Play(30.0);
    add(fading);
    EXPECT_GE(composesOver(20), 19u) << "a fade";
    {
        const orx::ShowLock lk(engine.showState());
        engine.media().items().remove(&fading);
    }

    engine.setShowStats(true);
    EXPECT_GE(composesOver(20), 19u) << "the moving bars";
    engine.setShowStats(false);
    ASSERT_TRUE(settled()) << "the bars gone, the picture stays again";

    ColourMedia& untracked = make("untracked", 0x00ff00, false);
    untracked.Play(0);
    add(untracked);
    EXPECT_GE(composesOver(20), 19u) << "a kind that does not report its picture's changes";
}

TEST_F(Composing, BetweenTwoCuesTheLastPictureStaysUntilTheAskedCueShowsItsFirst)
{
    const auto [redCue, blueCue] = twoCues();
    ColourMedia& red = make(redCue->uid, 0xff0000, true);
    // Drawn by the output itself: the composition does not hold it.
    red.drawsOnAnyContext = true;
    red.Play(0);
    add(red);
    ColourMedia& blue = make(blueCue->uid, 0x0000ff, true);
    blue.drawsOnAnyContext = true;
    blue.startsAtOnce = false;
    add(blue);
    ASSERT_TRUE(settled());
    red.pictureChanged();
    engine.wakeFrames();
    ASSERT_TRUE(passesUntil([&] { return !red.draws().empty() && red.draws().back(); }));
    ASSERT_TRUE(settled());
    // A cue's play asked, as an operator asks it, and carried out by a
    // frame, which has ended: what the test changes next (as a kind's
    // worker would) is not seen half-way through that frame's draw.
    const auto ask = [&](orx::PlayListItem* cue, ColourMedia& m) {
        const int plays = m.plays.load();
        return engine.playItem(cue, 0, false) && passesUntil([&] { return m.plays.load() > plays; }) &&
               moreFrames(2);
    };

    // The change of cue as the frame carries it out: the running media
    // stops, the asked one starts and takes a while to play.
    ASSERT_TRUE(ask(blueCue, blue));
    red.play_state = orx::EMedia::kIdle;
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_held.png"), (std::vector<int>{255, 0, 0})) << "no black frame in between";

    // It plays, and its first picture is still being made.
    blue.firstPicturePending = true;
    blue.play_state = orx::EMedia::kPlaying;
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_held_first.png"), (std::vector<int>{255, 0, 0}))
        << "no black frame before its first picture";
    // The output exposed meanwhile draws the held picture again, though
    // the media that made it draws nothing now.
    coverAndUncover();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_held_exposed.png"), (std::vector<int>{255, 0, 0}))
        << "the background where the held picture was";
    blue.firstPicturePending = false;
    blue.pictureChanged();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_asked.png"), (std::vector<int>{0, 0, 255}));

    // The cue played again, as the operator's play does, while another
    // still draws beneath it (the last trace of a crossfade): while it
    // starts again the picture stays as it was, not the other's alone.
    const int plays = blue.plays.load();
    ASSERT_TRUE(engine.playItem(blueCue, 1, false));
    ASSERT_TRUE(passesUntil([&] { return blue.plays.load() > plays; }) && moreFrames(2));
    red.play_state = orx::EMedia::kPlaying;
    red.pictureChanged();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_again.png"), (std::vector<int>{0, 0, 255})) << "the other cue alone";
    blue.play_state = orx::EMedia::kPlaying;
    blue.pictureChanged();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_again_up.png"), (std::vector<int>{0, 0, 255}));

    // A play that comes to nothing holds nothing: once the running media
    // stops, the background shows.
    red.refusesPlay = true;
    red.play_state = orx::EMedia::kEnded;
    ASSERT_TRUE(ask(redCue, red));
    blue.play_state = orx::EMedia::kIdle;
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_compose_none.png"), (std::vector<int>{0, 0, 0}));
}

// A cue that ends on its own (its kind's worker ends it, then posts its
// end) stops drawing before the frame that carries out its end: until
// then the status names it, and the outputs keep its picture, whether the
// end leads to a cue on its way or ends the show. Its picture, of a kind
// the one output may draw itself, standing still or near its end: an
// exposure meanwhile draws it from the composition all the same.
TEST_F(Composing, ACueThatEndsOnItsOwnKeepsItsPictureUntilItsEndIsCarriedOut)
{
    const auto [redCue, blueCue] = twoCues();
    ColourMedia& red = make(redCue->uid, 0xff0000, true);
    ColourMedia& blue = make(blueCue->uid, 0x0000ff, true);
    for (ColourMedia* m : {&red, &blue}) {
        m->drawsOnAnyContext = true;
        m->duration = 10;
        add(*m);
    }
    red.standing = true;
    blue.startsAtOnce = false;
    const auto status = [&] {
        const orx::ShowLock lk(engine.showState());
        return lk.cueStatus().status + " " + lk.cueStatus().uid;
    };
    // As the kind's worker: the media ends, and posts its end a while later.
    const auto endsOnItsOwn = [&](ColourMedia& m) {
        m.play_state = orx::EMedia::kEnded;
        engine.wakeFrames();
    };
    const auto endPosted = [&](ColourMedia& m) {
        m.PostEvent(orx::EMedia::kEventEnded, m.uid, "", "", 2);
        return moreFrames(3);
    };

    ASSERT_TRUE(engine.playItem(redCue, 0, false));
    ASSERT_TRUE(passesUntil([&] { return red.play_state == orx::EMedia::kPlaying; }));
    ASSERT_TRUE(settled());
    ASSERT_EQ(shown("engine_end_red.png"), (std::vector<int>{255, 0, 0}));

    endsOnItsOwn(red);
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), "play " + red.uid);
    EXPECT_EQ(shown("engine_end_held.png"), (std::vector<int>{255, 0, 0})) << "the background while the status says play";
    coverAndUncover();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_end_held_exposed.png"), (std::vector<int>{255, 0, 0}))
        << "the background where the held picture was";

    // Its end carried out asks for the next cue, which takes a while.
    ASSERT_TRUE(endPosted(red));
    ASSERT_TRUE(passesUntil([&] { return blue.plays.load() > 0; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), "play " + blue.uid);
    EXPECT_EQ(shown("engine_end_next_on_its_way.png"), (std::vector<int>{255, 0, 0}));
    // Near its end, drawn as the frames go on.
    blue.time = 9.8;
    blue.play_state = orx::EMedia::kPlaying;
    blue.pictureChanged();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_end_next.png"), (std::vector<int>{0, 0, 255}));

    // The last cue: its end carried out ends the show, on the screen and in
    // the status by the same frame.
    endsOnItsOwn(blue);
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), "play " + blue.uid);
    EXPECT_EQ(shown("engine_end_last_held.png"), (std::vector<int>{0, 0, 255}));
    coverAndUncover();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown("engine_end_last_held_exposed.png"), (std::vector<int>{0, 0, 255}));
    ASSERT_TRUE(endPosted(blue));
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), "stop ");
    EXPECT_EQ(shown("engine_end_shown.png"), (std::vector<int>{0, 0, 0}));
}

TEST_F(Composing, TheOneOutputDrawsThePictureItselfAsTheCompositionShowsIt)
{
    // Half opaque over a blue background, red above and green below: first
    // of a kind the output cannot draw, so composed, then the same picture
    // (a blue one step brighter) of one it can.
    {
        const orx::ShowLock lk(engine.showState());
        lk.config().backColor = orx::Config::Rgb{0, 0, 255};
    }
    ColourMedia& composedKind = make("composed", 0xff0000, true);
    ColourMedia& ownKind = make("own", 0xff0001, true);
    for (ColourMedia* m : {&composedKind, &ownKind}) {
        m->below = 0x00ff00;
        m->alpha = 128;
    }
    ownKind.drawsOnAnyContext = true;
    composedKind.Play(0);
    add(composedKind);
    ASSERT_TRUE(settled());
    const std::vector<int> composed = shown("engine_compose_own_composed.png", true);
    ASSERT_EQ(composed.size(), 9u);
    ASSERT_FALSE(composedKind.draws().empty());
    EXPECT_FALSE(composedKind.draws().back()) << "drawn into the composition";

    // The change of picture is drawn on the output alone: nothing composed.
    const uint64_t composedBefore = engine.frameLoop().framesComposed();
    remove(composedKind);
    ownKind.Play(0);
    add(ownKind);
    ASSERT_TRUE(passesUntil([&] { return !ownKind.draws().empty(); }));
    ASSERT_TRUE(passesUntil([&] { return composesOver(10) == 0; }));
    const std::vector<int> own = shown("engine_compose_own_output.png", true);
    EXPECT_EQ(engine.frameLoop().framesComposed(), composedBefore);
    const std::vector<bool> draws = ownKind.draws();
    EXPECT_EQ(std::count(draws.begin(), draws.end(), false), 0) << "drawn into the composition";
    ASSERT_EQ(own.size(), composed.size());
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_NEAR(own[i], composed[i], 2) << "channel " << i % 3 << " of row " << i / 3;
    EXPECT_GT(composed[0], 100) << "red above";
    EXPECT_GT(composed[7], 100) << "green below";
    EXPECT_GT(composed[5], 100) << "the background through the half-opaque picture";

    // The moving bars are composed, the picture the output drew included:
    // the output never draws them itself.
    const size_t before = ownKind.draws().size();
    engine.setShowStats(true);
    composesOver(10);
    const std::vector<bool> withBars = ownKind.draws();
    engine.setShowStats(false);
    EXPECT_GT(withBars.size(), before);
    EXPECT_EQ(std::count(withBars.begin() + static_cast<std::ptrdiff_t>(before), withBars.end(), true), 0);
}

TEST_F(Composing, AVideoOfHalfTheLoopsRateIsDrawnOnceForEachOfItsFrames)
{
    struct Case {
        const char* name;
        bool outputDrawsIt; // the kind may be drawn by the output itself
    };
    for (const Case c : {Case{"drawn by the output", true}, Case{"composed", false}}) {
        SCOPED_TRACE(c.name);
        ColourMedia& video = make(c.name, 0x00ff00, true);
        video.drawsOnAnyContext = c.outputDrawsIt;
        video.Play(0);
        add(video);
        ASSERT_TRUE(settled());
        const orx::EOut* output = engine.frameLoop().outputList().at(0);
        ASSERT_NE(output, nullptr);
        ticker->changeEvery(&video, 2);
        composesOver(4);
        // Each two frames of the loop show one of the video; a frame may be
        // counted before its draw, and one may run between the two counts
        // read at the end. The loop may run past the 60 frames waited for
        // before this thread looks (a busy machine): the frames it ran are
        // the measure.
        const uint64_t drawn = output->frames.drawn();
        const uint64_t ranFrom = engine.frameLoop().framesRun();
        const uint64_t composed = composesOver(60);
        const uint64_t draws = output->frames.drawn() - drawn;
        const uint64_t half = (engine.frameLoop().framesRun() - ranFrom) / 2;
        ticker->changeEvery(nullptr, 1);
        EXPECT_GE(draws + 2, half);
        EXPECT_LE(draws, half + 2);
        if (c.outputDrawsIt) {
            EXPECT_EQ(composed, 0u);
        } else {
            EXPECT_GE(composed + 2, half);
            EXPECT_LE(composed, half + 2);
        }
        remove(video);
        video.play_state = orx::EMedia::kIdle;
    }
}

} // namespace
