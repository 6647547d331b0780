// The composition's size as the outputs show it, and the levels its
// layers are drawn at.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using enginetest::EngineTest;
using enginetest::SizedMedia;

TEST_F(EngineTest, TheCompositionIsNoLargerThanTheLargestOutputShowsIt)
{
    struct Out {
        int w, h;
    };
    struct Case {
        const char* name;
        std::vector<Out> outputs;
        int mediaW, mediaH;
        orx::FrameLoop::SpaceSize expected;
    };
    engine.frameLoop().setPixelMaxSpaceSize({8192, 8192});
    const std::vector<Case> cases = {
        {"4K on a 1080p output", {{1920, 1080}}, 3840, 2160, {1920, 1080}},
        {"a smaller picture keeps its size", {{1920, 1080}}, 1280, 720, {1280, 720}},
        {"each side by the largest output's", {{1920, 1080}, {1080, 1920}}, 3840, 3840, {1920, 1920}},
        {"no picture: the default, cut as well", {{640, 480}}, 0, 0, {640, 480}},
        {"an output without a size cuts nothing", {{0, 0}}, 3840, 2160, {3840, 2160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.outputs.size(); ++i)
            ASSERT_NE(engine.frameLoop().outputList().Add("out" + std::to_string(i), 0, 0, c.outputs[i].w, c.outputs[i].h,
                                         static_cast<int32_t>(i)),
                      nullptr);
        SizedMedia picture("p", c.mediaW, c.mediaH, true);
        engine.media().items().add(&picture);
        EXPECT_EQ(engine.compositionSize(), c.expected);
        engine.media().items().remove(&picture);
        for (size_t i = 0; i < c.outputs.size(); ++i)
            engine.frameLoop().outputList().Close("out" + std::to_string(i));
    }
}

// A media that plays at once and stops when asked.
class Picture : public orx::EMedia {
public:
    Picture(const std::string& id, bool opaque)
    {
        uid = id;
        picture_opaque = opaque;
        SetLoop(true); // the fade-out is not cut to a length
    }
    bool OnPlay() override
    {
        play_state = kPlaying;
        return true;
    }
    bool OnStop() override
    {
        play_state = kIdle;
        return true;
    }
};

TEST_F(EngineTest, ACrossfadeIsAsBrightAsItsCuesWhereTheUpperPictureIsOpaque)
{
    using Layer = orx::FrameLoop::ComposedLayer;
    struct Case {
        const char* name;
        bool outgoingBelow, upperOpaque, upperPlays;
        float lower; // the lower layer's level after the mix
    };
    // Out at 0.7, in at 0.3. Over an opaque upper picture the lower one is
    // drawn at 1, which shows 0.7 of one and 0.3 of the other. Where the
    // upper one may have alpha each keeps its own level, as its share of
    // the mix drawn together; where it shows nothing yet the lower one
    // takes the whole picture.
    const Case cases[] = {
        {"fading into an opaque picture above", true, true, true, 1.0f},
        {"fading out, opaque, above the next", false, true, true, 1.0f},
        {"the upper picture may have alpha", true, false, true, 0.7f},
        {"the upper picture shows nothing yet", true, true, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture out("out", c.outgoingBelow || c.upperOpaque);
        Picture in("in", !c.outgoingBelow || c.upperOpaque);
        out.setCueOptions(orx::CueOptions{"", "crossfade", "", "2"});
        ASSERT_TRUE(out.Play(0));
        ASSERT_TRUE(out.Stop(&in));
        ASSERT_EQ(out.crossfadeInto(), &in);
        ASSERT_EQ(in.play_state.load(), orx::EMedia::kPlaying) << "a crossfade starts the next at once";
        const uint8_t playing = orx::EMedia::kPlaying;
        const uint8_t upper = c.upperPlays ? playing : uint8_t{orx::EMedia::kStarting};
        const Layer outLayer{&out, 0, 0.7f, 0, c.outgoingBelow ? playing : upper};
        const Layer inLayer{&in, 0, 0.3f, 0, c.outgoingBelow ? upper : playing};
        std::vector<Layer> layers = c.outgoingBelow ? std::vector<Layer>{outLayer, inLayer}
                                                    : std::vector<Layer>{inLayer, outLayer};
        const float upperLevel = layers[1].alpha;
        orx::FrameLoop::mixCrossfades(layers);
        EXPECT_FLOAT_EQ(layers[0].alpha, c.lower);
        EXPECT_FLOAT_EQ(layers[1].alpha, upperLevel) << "the upper picture keeps its own level";
        const bool drawnTogether = layers[0].mix == &in && layers[1].mix == &in;
        EXPECT_EQ(drawnTogether, !c.upperOpaque) << "a mix that may have alpha is drawn by its shares";
    }
    // A fade-out that is no crossfade mixes nothing.
    Picture out("out", true);
    Picture next("next", true);
    out.setCueOptions(orx::CueOptions{"", "", "", "2"});
    ASSERT_TRUE(out.Play(0));
    ASSERT_TRUE(out.Stop(&next));
    EXPECT_EQ(out.crossfadeInto(), nullptr);

    // Nor does a cue crossfading into itself, played again as it plays.
    Picture again("again", true);
    again.setCueOptions(orx::CueOptions{"", "crossfade", "", "2"});
    ASSERT_TRUE(again.Play(0));
    ASSERT_TRUE(again.Stop(&again));
    std::vector<Layer> alone{Layer{&again, 0, 0.4f, 0, orx::EMedia::kPlaying}};
    orx::FrameLoop::mixCrossfades(alone);
    EXPECT_FLOAT_EQ(alone[0].alpha, 0.4f);
}

// A change of cue during a crossfade: the two cues mixing follow the one
// coming in into the new cue, from the levels they show. Drawn in any
// order, the three show each its level's share of the picture: none of it
// is lost to the background, and the moment of the change is no jump.
TEST_F(EngineTest, ACueChangedDuringACrossfadeMixesTheWholePictureIntoTheNext)
{
    using Layer = orx::FrameLoop::ComposedLayer;
    Picture a("a", true), b("b", true), c("c", true);
    for (Picture* p : {&a, &b})
        p->setCueOptions(orx::CueOptions{"", "crossfade", "", "2"});
    ASSERT_TRUE(a.Play(0));
    ASSERT_TRUE(a.Stop(&b));
    ASSERT_TRUE(b.Stop(&c));
    a.followCrossfade(b);
    EXPECT_EQ(a.crossfadeInto(), &c);
    EXPECT_EQ(b.crossfadeInto(), &c);

    // What each layer shows of the picture, drawn bottom to top.
    const auto shares = [](const std::vector<Layer>& layers) {
        std::vector<float> out(layers.size());
        float through = 1;
        for (size_t i = layers.size(); i-- > 0;) {
            out[i] = layers[i].alpha * through;
            through *= 1 - layers[i].alpha;
        }
        return out;
    };
    const uint8_t playing = orx::EMedia::kPlaying;
    struct Case {
        const char* name;
        float a, b, c; // fade levels
        std::vector<int> order; // 0 a, 1 b, 2 c, bottom first
    };
    const Case cases[] = {
        {"as the next comes", 0.7f, 0.3f, 0.0f, {0, 1, 2}},
        {"half way", 0.35f, 0.15f, 0.5f, {0, 1, 2}},
        {"half way, the next drawn lowest", 0.35f, 0.15f, 0.5f, {2, 0, 1}},
        {"half way, the first drawn highest", 0.35f, 0.15f, 0.5f, {1, 2, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Layer all[3] = {Layer{&a, 0, k.a, 0, playing}, Layer{&b, 0, k.b, 0, playing},
                              Layer{&c, 0, k.c, 0, playing}};
        std::vector<Layer> layers;
        for (int i : k.order)
            layers.push_back(all[i]);
        orx::FrameLoop::mixCrossfades(layers);
        const std::vector<float> seen = shares(layers);
        const float want[3] = {k.a, k.b, k.c};
        for (size_t i = 0; i < layers.size(); ++i)
            EXPECT_NEAR(seen[i], want[k.order[i]], 1e-5f) << "layer " << k.order[i];
    }
}

} // namespace
