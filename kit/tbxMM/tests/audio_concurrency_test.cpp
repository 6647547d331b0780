// Sounds attached, detached and commanded from other threads while the
// real-time cycle runs, with a streamed file whose worker loads at the same
// time. Run under ThreadSanitizer.
#include "audio_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// One sound is held whole in memory and one is streamed, so that attaching and detaching race with
// both the mixing thread and the streaming worker.
TEST(AudioConcurrency, AttachAndDetachWhileTheCycleRuns)
{
    // Declared before the instance so that the folder with the plug-ins and the WAV file is
    // removed after the instance is gone.
    orx::test::TempFolder dir("audioconc");
    audiotest::copyPlugIn(dir, AUDIO_DOUBLE_MODULE, "double.AP");
    audiotest::copyPlugIn(dir, AUDIO_SNDFILE_MODULE, "sndfile.APF");
    CstxAudioInstance inst;
    ASSERT_EQ(inst.Create(nullptr, "%s", dir.str().c_str()), 0);
    CstxAudioDevice* device = inst.GetWindowsDefaultDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Create(), 0);

    // One second of stereo: 2 * 44100 interleaved samples.
    const std::string path = audiotest::writeWav(dir, "tone.wav", 2, 44100, std::vector<int16_t>(2 * 44100, 8000));
    CstxAudioFile* whole = inst.OpenAudioFile(const_cast<char*>(path.c_str()), 1);
    CstxAudioFile* streamed = inst.OpenAudioFile(const_cast<char*>(path.c_str()), 1);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(streamed, nullptr);
    ASSERT_EQ(whole->LoadAllIntoMem(), 0);
    ASSERT_EQ(streamed->StartStreaming(4, 2048), 0);
    CstxAudio a(&inst), b(&inst);
    a.AttachToFile(whole);
    b.AttachToFile(streamed);

    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread rt([&] {
        audiotest::Cycle cycle(device, 512);
        while (!stop.load()) {
            cycle.run();
            ++cycles;
        }
    });
    for (int i = 0; i < 50; ++i) {
        a.AttachToDevice(device);
        b.AttachToDevice(device);
        a.Play(1);
        b.Play(1);
        const int seen = cycles.load();
        // Two more cycles, not one: the first to be counted may have begun before Play was called,
        // but the second began after it. With seen at 10, cycle 11 may be too early and cycle 12
        // is not.
        while (cycles.load() < seen + 2)
            std::this_thread::yield();
        device->DetachAudio(&a);
        // The fade of 0.01 s is 441 samples, just under one cycle of 512, so the detach that
        // follows can meet the sound in the middle of fading.
        b.FadeAndStop(0.01);
        device->DetachAudio(&b);
    }
    stop = true;
    rt.join();
    EXPECT_EQ(device->FindAudioIndexByPointer(&a), -1);
    EXPECT_GT(cycles.load(), 100);
    // The files go after the cycle thread has been joined, so no callback can still be mixing from
    // their samples.
    EXPECT_EQ(inst.DeleteAudioFile(streamed), 0);
    EXPECT_EQ(inst.DeleteAudioFile(whole), 0);
}
