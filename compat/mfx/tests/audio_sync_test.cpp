// The preview's sound on the JACK dummy server: a clip whose picture
// flashes white and whose sound beeps on the same frames, handed over frame
// by frame in real time. Each beep reaches the output's callback within a
// frame period of its flash being handed over.
#include "Clips.h"
#include "mfx/mfx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace mfx;
using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t onsetNs(IProperties* props)
{
    char text[32] = {};
    EXPECT_EQ(props->PropsGet("audio.onset_ns", text, sizeof text), S_OK);
    return std::atoll(text);
}

// One play of the clip through the preview: when each flash was handed over
// and each sound onset the output reported.
void playFlashes(std::vector<int64_t>& flashes, std::vector<int64_t>& onsets, double& period)
{
    Ref<IReader> reader;
    ASSERT_EQ(mfxCreateInstance(&kCLSID_Reader, &kIID_IReader, reinterpret_cast<void**>(reader.put())), S_OK);
    ASSERT_EQ(reader->ReaderOpen(clips::file("flash.mp4").c_str(), "pace=false"), S_OK);
    AVProps props{};
    ASSERT_EQ(reader->AVPropsGet(&props), S_OK);
    ASSERT_EQ(props.audio.channels, 1);
    props.vid.fcc = kFccHDYC;
    period = 1.0 / props.vid.rate;

    Ref<IPreview> preview;
    ASSERT_EQ(mfxCreateInstance(&kCLSID_Preview, &kIID_IPreview, reinterpret_cast<void**>(preview.put())), S_OK);
    ASSERT_EQ(preview->PreviewEnable("", 1, 0), S_OK);
    Ref<IFrameReceiver> receiver;
    Ref<IProperties> previewProps;
    ASSERT_EQ(preview->QueryInterface(kIID_IFrameReceiver, reinterpret_cast<void**>(receiver.put())), S_OK);
    ASSERT_EQ(preview->QueryInterface(kIID_IProperties, reinterpret_cast<void**>(previewProps.put())), S_OK);

    // Frames handed over on their own clock, as the player's GL thread does.
    flashes.clear();
    onsets.clear();
    bool wasWhite = false;
    const Clock::time_point origin = Clock::now() + std::chrono::milliseconds(100);
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 200);
        Ref<IFrame> frame;
        ASSERT_EQ(reader->SourceFrameGet(&props, -1, -1, frame.put(), "pause=false"), S_OK);
        FrameTime t{};
        VideoData v{};
        ASSERT_EQ(frame->FrameTimeGet(&t), S_OK);
        ASSERT_EQ(frame->FrameVideoGet(&v), S_OK);
        std::this_thread::sleep_until(origin + std::chrono::nanoseconds(t.start * 100));
        const bool white = v.pixels[1] > 128; // Y0 of the first pixel pair
        const int64_t put = nowNs();
        ASSERT_EQ(receiver->ReceiverFramePut(frame.get(), -1, ""), S_OK);
        if (white && !wasWhite)
            flashes.push_back(put);
        wasWhite = white;
        const int64_t onset = onsetNs(previewProps.get());
        if (onset && (onsets.empty() || onset != onsets.back()))
            onsets.push_back(onset);
        if (t.flags & kFrameLast)
            break;
    }
    // The last beep may reach the output after the last frame was handed over.
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (onsets.size() < flashes.size() && Clock::now() < until) {
        const int64_t onset = onsetNs(previewProps.get());
        if (onset && (onsets.empty() || onset != onsets.back()))
            onsets.push_back(onset);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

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

TEST(PreviewAudio, EachBeepReachesTheOutputWithinAFrameOfItsFlash)
{
    std::vector<int64_t> flashes, onsets;
    double period = 0;
    const auto inSync = [&] {
        for (int64_t offset : offsets(flashes, onsets)) {
            if (std::llabs(offset) >= int64_t(period * 1e9))
                return false;
        }
        return onsets.size() >= flashes.size();
    };
    // The onsets are read once a frame, and the dummy server's callback runs
    // when the machine lets it: on a busy machine a read can come after the
    // next beep has replaced one, or one callback comes late. Such a play
    // says nothing of the sync and is played again; a fault of the sync
    // shows in every play.
    for (int attempt = 0; attempt < 6; ++attempt) {
        playFlashes(flashes, onsets, period);
        if (HasFatalFailure() || inSync())
            break;
    }
    if (HasFatalFailure())
        return;
    ASSERT_EQ(flashes.size(), 4u);
    ASSERT_GE(onsets.size(), flashes.size());
    for (int64_t offset : offsets(flashes, onsets))
        EXPECT_LT(std::llabs(offset), int64_t(period * 1e9)) << "offset " << offset / 1e6 << " ms";
}

TEST(PreviewAudio, SilentAtTheBottomOfTheVolume)
{
    Ref<IReader> reader;
    ASSERT_EQ(mfxCreateInstance(&kCLSID_Reader, &kIID_IReader, reinterpret_cast<void**>(reader.put())), S_OK);
    ASSERT_EQ(reader->ReaderOpen(clips::file("flash.mp4").c_str(), "pace=false"), S_OK);
    AVProps props{};
    ASSERT_EQ(reader->AVPropsGet(&props), S_OK);
    props.vid.fcc = kFccHDYC;
    Ref<IPreview> preview;
    ASSERT_EQ(mfxCreateInstance(&kCLSID_Preview, &kIID_IPreview, reinterpret_cast<void**>(preview.put())), S_OK);
    ASSERT_EQ(preview->PreviewEnable("", 1, 0), S_OK);
    ASSERT_EQ(preview->AudioVolumeSet("", -1, -100), S_OK);
    Ref<IFrameReceiver> receiver;
    Ref<IProperties> previewProps;
    ASSERT_EQ(preview->QueryInterface(kIID_IFrameReceiver, reinterpret_cast<void**>(receiver.put())), S_OK);
    ASSERT_EQ(preview->QueryInterface(kIID_IProperties, reinterpret_cast<void**>(previewProps.put())), S_OK);
    // The beep of frame 12 is played or dropped before the one of frame 37:
    // the volume comes back up in between, and hearing the second beep is
    // what shows the output has come past the first.
    const Clock::time_point origin = Clock::now() + std::chrono::milliseconds(100);
    int64_t raisedNs = 0;
    std::vector<int64_t> onsets;
    for (int n = 0; n < 50; ++n) {
        if (n == 25) {
            raisedNs = nowNs();
            ASSERT_EQ(preview->AudioVolumeSet("", -1, 0), S_OK);
        }
        Ref<IFrame> frame;
        ASSERT_EQ(reader->SourceFrameGet(&props, -1, -1, frame.put(), "pause=false"), S_OK);
        FrameTime t{};
        ASSERT_EQ(frame->FrameTimeGet(&t), S_OK);
        std::this_thread::sleep_until(origin + std::chrono::nanoseconds(t.start * 100));
        ASSERT_EQ(receiver->ReceiverFramePut(frame.get(), -1, ""), S_OK);
        const int64_t onset = onsetNs(previewProps.get());
        if (onset && (onsets.empty() || onset != onsets.back()))
            onsets.push_back(onset);
    }
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (onsets.empty() && Clock::now() < until) {
        if (const int64_t onset = onsetNs(previewProps.get()))
            onsets.push_back(onset);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(onsets.empty()) << "the beep after the volume came back up was not heard";
    EXPECT_GE(onsets.front(), raisedNs) << "the beep at frame 12 was heard";
}

} // namespace
