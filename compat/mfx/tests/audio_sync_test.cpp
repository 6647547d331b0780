// The preview's sound on the JACK dummy server, with the frames handed to
// it as the player does: each frame's sound ahead as the frame is read, and
// the frame itself when it shows, on a clock that starts with the first.
// The output reports when a sound began after silence (its onset).
#include "Clips.h"
#include "mfx/mfx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

namespace {

using namespace mfx;
using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class PreviewPlay {
public:
    ~PreviewPlay()
    {
        for (IFrame* f : waiting)
            f->Release();
    }

    void open(const std::string& clip, int bufferMs = 500)
    {
        ASSERT_EQ(mfxCreateInstance(&kCLSID_Reader, &kIID_IReader, reinterpret_cast<void**>(reader.put())), S_OK);
        ASSERT_EQ(reader->ReaderOpen(clips::file(clip).c_str(), "pace=false"), S_OK);
        ASSERT_EQ(reader->AVPropsGet(&av), S_OK);
        ASSERT_GE(av.audio.channels, 1);
        av.vid.fcc = kFccHDYC;
        period = 1.0 / av.vid.rate;
        ASSERT_EQ(mfxCreateInstance(&kCLSID_Preview, &kIID_IPreview, reinterpret_cast<void**>(preview.put())), S_OK);
        ASSERT_EQ(preview->QueryInterface(kIID_IFrameReceiver, reinterpret_cast<void**>(receiver.put())), S_OK);
        ASSERT_EQ(preview->QueryInterface(kIID_IProperties, reinterpret_cast<void**>(props.put())), S_OK);
        ASSERT_EQ(props->PropsSet("audio.buffer_size_msec", std::to_string(bufferMs).c_str()), S_OK);
        ASSERT_EQ(preview->PreviewEnable("", 1, 0), S_OK);
    }

    // Reads until `lead` frames wait to show, and hands the preview the
    // sound of those it has not taken yet, as far as it takes them.
    void readAhead(size_t lead)
    {
        while (waiting.size() < lead && !atEnd) {
            IFrame* frame = nullptr;
            ASSERT_EQ(reader->SourceFrameGet(&av, -1, -1, &frame, "pause=false"), S_OK);
            FrameTime t{};
            ASSERT_EQ(frame->FrameTimeGet(&t), S_OK);
            atEnd = t.flags & kFrameLast;
            waiting.push_back(frame);
            ++unheard;
        }
        for (; unheard > 0; --unheard) {
            const HRESULT hr = receiver->ReceiverFramePut(waiting[waiting.size() - unheard], -1,
                                                          flush ? "ahead=true flush=true" : "ahead=true");
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
            if (hr == S_FALSE)
                return;
            flush = false;
        }
    }

    // Waits for the next frame's time and shows it; a frame whose next is
    // due as well is let go, as the player's GL thread does when it comes
    // late. False when none is left.
    bool showNext(int64_t& shownNs, bool& white, FrameTime& t)
    {
        for (;;) {
            if (waiting.empty())
                return false;
            IFrame* frame = waiting.front();
            EXPECT_EQ(frame->FrameTimeGet(&t), S_OK);
            if (!clockSet) {
                origin = Clock::now() - std::chrono::nanoseconds(t.start * 100);
                clockSet = true;
            }
            const auto due = origin + std::chrono::nanoseconds(t.start * 100);
            FrameTime next{};
            if (waiting.size() > 1 && waiting[1]->FrameTimeGet(&next) == S_OK &&
                origin + std::chrono::nanoseconds(next.start * 100) <= Clock::now()) {
                drop();
                continue;
            }
            std::this_thread::sleep_until(due);
            VideoData v{};
            EXPECT_EQ(frame->FrameVideoGet(&v), S_OK);
            white = v.pixels && v.pixels[1] > 128; // Y0 of the first pixel pair
            shownNs = nowNs();
            EXPECT_EQ(receiver->ReceiverFramePut(frame, -1, ""), S_OK);
            drop();
            return true;
        }
    }

    void hold()
    {
        ASSERT_EQ(receiver->ReceiverFramePut(nullptr, -1, "hold=true"), S_OK);
        clockSet = false; // the next frame shown starts the clock again
    }

    // A seek: the frames waiting go, and the clip reads on from `seconds`.
    void seek(double seconds)
    {
        while (!waiting.empty())
            drop();
        unheard = 0;
        atEnd = false;
        IFrame* frame = nullptr;
        ASSERT_EQ(reader->SourceFrameGet(&av, seconds, -1, &frame, "pause=false"), S_OK);
        waiting.push_back(frame);
        unheard = 1;
        flush = true;
    }

    int64_t onset()
    {
        char text[32] = {};
        EXPECT_EQ(props->PropsGet("audio.onset_ns", text, sizeof text), S_OK);
        return std::atoll(text);
    }

    // Each new onset the output reported, read now.
    void noteOnset(std::vector<int64_t>& onsets)
    {
        const int64_t at = onset();
        if (at && (onsets.empty() || at != onsets.back()))
            onsets.push_back(at);
    }

    // Reads the onsets for a while after the last frame.
    void watchOnsets(std::vector<int64_t>& onsets, std::chrono::milliseconds span)
    {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            noteOnset(onsets);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Ref<IReader> reader;
    Ref<IPreview> preview;
    Ref<IFrameReceiver> receiver;
    Ref<IProperties> props;
    AVProps av{};
    double period = 0;

private:
    void drop()
    {
        waiting.front()->Release();
        waiting.pop_front();
        unheard = std::min(unheard, waiting.size());
    }

    std::deque<IFrame*> waiting;
    size_t unheard = 0;
    bool atEnd = false;
    bool flush = false;
    bool clockSet = false;
    Clock::time_point origin;
};

// Each flash's offset to the nearest onset.
std::vector<int64_t> offsets(const std::vector<int64_t>& flashes, const std::vector<int64_t>& onsets)
{
    std::vector<int64_t> out;
    for (int64_t flash : flashes) {
        int64_t best = INT64_MAX;
        for (int64_t onset : onsets)
            best = std::llabs(onset - flash) < std::llabs(best) ? onset - flash : best;
        out.push_back(best);
    }
    return out;
}

bool within(const std::vector<int64_t>& flashes, const std::vector<int64_t>& onsets, double period)
{
    if (onsets.size() < flashes.size())
        return false;
    for (int64_t offset : offsets(flashes, onsets)) {
        if (std::llabs(offset) >= int64_t(period * 1e9))
            return false;
    }
    return true;
}

// The onsets are read once a frame, and the dummy server's callback runs
// when the machine lets it: on a busy machine a read can come after the
// next beep has replaced one, or one callback comes late. Such a play says
// nothing of the sync and is played again; a fault of the sync shows in
// every play.
constexpr int kAttempts = 6;

// One play of the flashing clip: when each flash showed and each onset the
// output reported. With `seekAfter`, the play holds (pauses) after that
// frame, seeks one second on, and plays on from there.
void playFlashes(std::vector<int64_t>& flashes, std::vector<int64_t>& onsets, double& period, size_t lead,
                 int seekAfter = -1)
{
    PreviewPlay play;
    play.open("flash.mp4");
    if (::testing::Test::HasFatalFailure())
        return;
    period = play.period;
    flashes.clear();
    onsets.clear();
    bool wasWhite = false;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 200);
        play.readAhead(lead);
        if (::testing::Test::HasFatalFailure())
            return;
        int64_t shown = 0;
        bool white = false;
        FrameTime t{};
        if (!play.showNext(shown, white, t))
            break;
        if (white && !wasWhite)
            flashes.push_back(shown);
        wasWhite = white;
        play.noteOnset(onsets);
        if (n == seekAfter) {
            // Paused, with the ring filled up meanwhile, then a seek.
            play.hold();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            play.readAhead(lead);
            play.seek(double(t.start) / 1e7 + 1.0);
        }
    }
    // The last beep may reach the output after the last frame showed.
    play.watchOnsets(onsets, std::chrono::milliseconds(300));
}

TEST(PreviewAudio, EachBeepReachesTheOutputWithinAFrameOfItsFlash)
{
    std::vector<int64_t> flashes, onsets;
    double period = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        playFlashes(flashes, onsets, period, 10);
        if (HasFatalFailure() || within(flashes, onsets, period))
            break;
    }
    if (HasFatalFailure())
        return;
    ASSERT_EQ(flashes.size(), 4u);
    ASSERT_GE(onsets.size(), flashes.size());
    for (int64_t offset : offsets(flashes, onsets))
        EXPECT_LT(std::llabs(offset), int64_t(period * 1e9)) << "offset " << offset / 1e6 << " ms";
}

// A seek while paused, with the ring full of the sound of frames that will
// not show now (a beep among them): that sound is not heard, and the frames
// after the seek are, beeping with their flashes.
TEST(PreviewAudio, AfterASeekOnlyTheFramesShownAreHeard)
{
    std::vector<int64_t> flashes, onsets;
    double period = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Frames 0-5, then from frame 30: the flashes of frames 37, 62, 87.
        playFlashes(flashes, onsets, period, 30, 5);
        if (HasFatalFailure() || (within(flashes, onsets, period) && onsets.size() == flashes.size()))
            break;
    }
    if (HasFatalFailure())
        return;
    ASSERT_EQ(flashes.size(), 3u);
    EXPECT_EQ(onsets.size(), flashes.size()) << "the beeps heard are not those of the frames shown";
    for (int64_t offset : offsets(flashes, onsets))
        EXPECT_LT(std::llabs(offset), int64_t(period * 1e9)) << "offset " << offset / 1e6 << " ms";
}

// A clip with a steady tone: its sound does not break while the frames'
// showing stalls (a late GL thread), and a hold stops it until the next
// frame shown, with which it starts again.
TEST(PreviewAudio, TheSoundRunsOnThroughAStallAndStopsAtAHold)
{
    struct Case {
        const char* what;
        bool hold;
        int expectedOnsets; // the first frame's, and the resume's after a hold
    };
    const Case cases[] = {
        {"a stall of 200 ms", false, 1},
        {"a hold of 200 ms", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> onsets, starts;
        bool steady = false;
        double period = 0;
        for (int attempt = 0; attempt < kAttempts && !steady; ++attempt) {
            PreviewPlay play;
            play.open("av.mp4");
            if (HasFatalFailure())
                return;
            period = play.period;
            onsets.clear();
            starts.clear();
            for (int n = 0; n < 40; ++n) {
                play.readAhead(10);
                if (HasFatalFailure())
                    return;
                int64_t shown = 0;
                bool white = false;
                FrameTime t{};
                ASSERT_TRUE(play.showNext(shown, white, t));
                if (n == 0)
                    starts.push_back(shown);
                if (n == 21 && c.hold)
                    starts.push_back(shown);
                play.noteOnset(onsets);
                if (n == 20) {
                    if (c.hold)
                        play.hold();
                    // Neither shown nor read meanwhile.
                    const auto until = Clock::now() + std::chrono::milliseconds(200);
                    while (Clock::now() < until) {
                        play.noteOnset(onsets);
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
            }
            steady = within(starts, onsets, period * 1.5);
        }
        EXPECT_EQ(onsets.size(), size_t(c.expectedOnsets));
        for (int64_t offset : offsets(starts, onsets))
            EXPECT_LT(std::llabs(offset), int64_t(period * 1.5e9)) << "offset " << offset / 1e6 << " ms";
    }
}

TEST(PreviewAudio, SilentAtTheBottomOfTheVolume)
{
    PreviewPlay play;
    play.open("flash.mp4");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(play.preview->AudioVolumeSet("", -1, -100), S_OK);
    // The beep of frame 12 is played or dropped before the one of frame 37:
    // the volume comes back up in between, and hearing the second beep is
    // what shows the output has come past the first.
    int64_t raisedNs = 0;
    std::vector<int64_t> onsets;
    for (int n = 0; n < 50; ++n) {
        if (n == 25) {
            raisedNs = nowNs();
            ASSERT_EQ(play.preview->AudioVolumeSet("", -1, 0), S_OK);
        }
        play.readAhead(5);
        if (HasFatalFailure())
            return;
        int64_t shown = 0;
        bool white = false;
        FrameTime t{};
        ASSERT_TRUE(play.showNext(shown, white, t));
        play.noteOnset(onsets);
    }
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (onsets.empty() && Clock::now() < until) {
        play.noteOnset(onsets);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(onsets.empty()) << "the beep after the volume came back up was not heard";
    EXPECT_GE(onsets.front(), raisedNs) << "the beep at frame 12 was heard";
}

} // namespace
