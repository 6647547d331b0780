// The PortAudio device plug-in on a JACK dummy server at 44100 Hz.
#include "audio_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Runs against a real clock, unlike the tests that drive the callback themselves, and so checks
// the pace of playback within wide bounds.
TEST(AudioOnJack, PortAudioPlugInPlaysASineInRealTime)
{
    orx::test::TempFolder dir("audiojack");
    audiotest::copyPlugIn(dir, AUDIO_PORTAUDIO_MODULE, "portaudio.AP");
    audiotest::copyPlugIn(dir, AUDIO_SNDFILE_MODULE, "sndfile.APF");
    const std::string sine = (dir / "sine.wav").string();
    // The single quotes keep the shell from splitting the path. Four seconds are 176400 samples,
    // enough for the second timed below without reaching the end. The volume of 0.5 leaves room
    // above the peak of 0.3 asked for later.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 '" + sine + "' synth 4 sine 440 vol 0.5").c_str()), 0);

    CstxAudioInstance inst;
    ASSERT_EQ(inst.Create(nullptr, "%s", dir.str().c_str()), 0);
    // The format plug-in is not counted here, just the device plug-in.
    ASSERT_EQ(inst.GetPlugInCount(), 1);
    CstxAudioDevice* device = inst.GetWindowsDefaultDevice();
    ASSERT_NE(device, nullptr) << "the JACK server's device is the default";
    EXPECT_GE(inst.GetPlugIn(0)->GetDeviceCount(), 1);
    ASSERT_EQ(device->Create(), 0);
    ASSERT_GE(device->GetPhysicalOutputChannelCount(), 1);

    CstxSimpleAudio sound;
    ASSERT_EQ(sound.Load(&inst, device, const_cast<char*>(sine.c_str()), 0), 0) << "streamed";
    ASSERT_EQ(sound.isReady(), 1);
    ASSERT_EQ(device->Start(), 0);
    sound.Play(0);
    CstxAudioChannel* out0 = device->GetPhysicalOutputChannel(0);
    // Wait for the first cycle that carries sound, then time a second of it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The position stays 0 until a cycle has mixed the sound. Both waits share one limit, so a
    // server that never calls back ends in a failed check after 20 seconds and not in a hang.
    while (sound.sound->position.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint32_t p0 = sound.sound->position.load();
    const auto t0 = std::chrono::steady_clock::now();
    while (sound.sound->position.load() < p0 + 44100 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The position is read again because it may have moved past p0 + 44100 by then. An advance of
    // 44544 samples in 1.01 s gives about 44103, well inside the bounds of 35280 and 55125.
    const double rate = (sound.sound->position.load() - p0) / seconds;
    EXPECT_GT(rate, 44100 * 0.8);
    EXPECT_LT(rate, 44100 * 1.25);
    EXPECT_GT(out0->cycles, 10u);
    EXPECT_GT(device->peak, 0.3f) << "the sine reached the output";
    // Stopped before the sound is destroyed, so that the device is no longer asking for its
    // samples.
    EXPECT_EQ(device->Stop(), 0);
    sound.Destroy();
}
