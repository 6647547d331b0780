/*
 * Checks the audio engine without sound hardware by calling the device's callback directly and
 * comparing the samples, positions and counters it leaves with values worked out by hand. All
 * tests but the plug-in one run on the Engine fixture, which builds a plug-in folder, an instance
 * and a device with two outputs. Commands to a sound, such as Play, are queued and take effect in
 * the next cycle, so a test must run a cycle before it looks at their result. Streaming is the
 * exception to this single-threaded control: there a worker thread loads the buffers, and the test
 * either polls for them or stops the worker first.
 */
#include "LogCapture.h"
#include "audio_support.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using audiotest::Cycle;

namespace {

// An engine over the test-double device and the real format plug-in, with
// one created device of two outputs.
struct Engine : ::testing::Test {
    // A fatal failure in here makes the test framework skip the test body, so the tests may use
    // the device without checking it again.
    void SetUp() override
    {
        audiotest::copyPlugIn(dir, AUDIO_DOUBLE_MODULE, "double.AP");
        // The same module once more, now in its role as a format plug-in: the extension decides
        // which entry point the engine asks for.
        audiotest::copyPlugIn(dir, AUDIO_DOUBLE_MODULE, "double.APF");
        audiotest::copyPlugIn(dir, AUDIO_SNDFILE_MODULE, "sndfile.APF");
        ASSERT_EQ(inst.Create(nullptr, "%s", dir.str().c_str()), 0);
        device = inst.GetWindowsDefaultDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->Create(), 0);
        // Holds while TBX_AUDIO_DOUBLE_OUTPUTS is unset in the environment.
        ASSERT_EQ(device->GetPhysicalOutputChannelCount(), 2);
    }
    // A whole-loaded sound of `n` samples of `value` on the device.
    CstxAudio* constantSound(float value, int n = 44100)
    {
        // Scaling by 32768 makes 0.5 the sample 16384, which reads back as exactly 0.5. The value
        // must stay below 1, since 32768 does not fit in 16 bits. Each call overwrites the same
        // file, which earlier sounds no longer need because they are held in memory.
        const std::string path = audiotest::writeWav(dir, "c.wav", 1, 44100,
                                                     std::vector<int16_t>(static_cast<size_t>(n), static_cast<int16_t>(value * 32768)));
        CstxAudio* s = CstxAudio::LoadFromFile(&inst, device, const_cast<char*>(path.c_str()), 1);
        // The fixture owns the sound; the pointer returned is good until TearDown.
        owned.emplace_back(s);
        return s;
    }
    // Takes the file pointer before the sound is destroyed, as it cannot be read afterwards, and
    // deletes the file last so that no sound is left pointing at it.
    void TearDown() override
    {
        for (auto& s : owned) {
            CstxAudioFile* f = s->file;
            s.reset();
            inst.DeleteAudioFile(f);
        }
    }
    // The order of these members matters: they are destroyed from the last to the first, so the
    // instance goes before the folder its plug-ins were loaded from.
    orx::test::TempFolder dir{"audio"};
    CstxAudioInstance inst;
    CstxAudioDevice* device = nullptr;
    std::vector<std::unique_ptr<CstxAudio>> owned;
};

} // namespace

TEST(AudioPlugIns, LoadValidateAndRefuseWithTheirSteps)
{
    orx::test::TempFolder dir("audioplug");
    audiotest::copyPlugIn(dir, AUDIO_DOUBLE_MODULE, "double.AP");
    // The extension in small letters is deliberate: this file must be tried as well, and it shows
    // in the log that it was.
    audiotest::copyPlugIn(dir, AUDIO_NOENTRY_MODULE, "noentry.ap");
    audiotest::copyPlugIn(dir, AUDIO_SNDFILE_MODULE, "sndfile.APF");
    dir.write("broken.AP", "not a module");
    LogCapture log;
    CstxAudioInstance inst;
    // The trailing slash must not be doubled in the paths that are logged, which the messages
    // compared below would reveal.
    ASSERT_EQ(inst.Create(nullptr, "%s/", dir.str().c_str()), 0);
    EXPECT_EQ(inst.GetPlugInCount(), 1);
    EXPECT_EQ(log.count("ERROR> CANNOT LOAD " + (dir / "noentry.ap").string() + " PASS1"), 1) << log.lines;
    EXPECT_EQ(log.count("ERROR> CANNOT LOAD " + (dir / "broken.AP").string()), 1);
    // The two good modules, double.AP and sndfile.APF.
    EXPECT_EQ(log.count("OK> LOAD "), 2);
    EXPECT_NE(inst.FindPlugInByName(const_cast<char*>("Double")), nullptr);
    EXPECT_EQ(inst.FindPlugInByName(const_cast<char*>("double")), nullptr) << "names match with case";
    EXPECT_NE(inst.FindFileFormatPlugInByName(const_cast<char*>("sndfile")), nullptr);

    estxAUDIO_FORMAT_EXT* entry = nullptr;
    EXPECT_NE(inst.GetFormatManagerByFileName(const_cast<char*>("/x/y/x.wav"), &entry), nullptr);
    ASSERT_NE(entry, nullptr);
    // The entry carries the plug-in's own spelling, so ".wav" has matched without regard to case.
    EXPECT_STREQ(entry->ext, "WAV");
    EXPECT_EQ(inst.GetFormatManagerByFileName(const_cast<char*>("x.mp3"), &entry), nullptr);
    CstxAudioDevice* d = inst.GetWindowsDefaultDevice();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IsWindowsDefault(), 1);
    EXPECT_NE(inst.FindDeviceByName(const_cast<char*>("Double"), const_cast<char*>("Double")), nullptr);

    CstxAudioFile* none = inst.OpenAudioFile(const_cast<char*>((dir / "missing.wav").string().c_str()), 0);
    EXPECT_EQ(none, nullptr);
    // The extension is known but the file does not exist, so the refusal comes at a later step
    // than those of the plug-ins above. The count covers the log from the start, so none of them
    // may have reported this step.
    EXPECT_EQ(log.count("PASS2"), 1);
    CstxAudioFile loose(nullptr, nullptr);
    EXPECT_EQ(inst.DetachAudioFile(&loose), 0x10000000) << "never attached";
    int hms[4];
    stxAudioConvertSecondsToHMSMS(hms, 3725.25);
    // 3725.25 is 1 * 3600 + 2 * 60 + 5 seconds, and the remaining 0.25 is 250 ms.
    EXPECT_EQ(std::vector<int>(hms, hms + 4), (std::vector<int>{1, 2, 5, 250}));
}

// The sound is mono and loops, so it feeds both buses at 0.5 for as long as the test runs cycles.
TEST_F(Engine, BusesMixIntoOutputsByRouteMask)
{
    CstxAudio* s = constantSound(0.5f);
    s->Play(1);
    // Bit n of a mask sends the bus to output n, so 1 is output 0, 2 is output 1 and 3 is both.
    // Two buses of 0.5 on one output give 0.9375 and not the plain sum of 1.0.
    struct Case {
        const char* what;
        uint32_t mask0, mask1;
        float out0, out1;
    } cases[] = {
        {"each bus to its output", 1, 2, 0.5f, 0.5f},
        {"two buses at 0.5 on one output", 1, 1, 0.9375f, 0.0f},
        {"one bus on two outputs is mixed once", 3, 0, 0.5f, 0.5f},
    };
    Cycle cycle(device, 512);
    for (const auto& c : cases) {
        device->GetLogicalOutputChannel(0)->routeMask = c.mask0;
        device->GetLogicalOutputChannel(1)->routeMask = c.mask1;
        cycle.run();
        EXPECT_NEAR(cycle.out[0][100], c.out0, 1e-4) << c.what;
        EXPECT_NEAR(cycle.out[1][100], c.out1, 1e-4) << c.what;
    }
    device->GetLogicalOutputChannel(0)->routeMask = 1;
    device->GetLogicalOutputChannel(1)->routeMask = 2;
    device->soloPhysical = device->GetPhysicalOutputChannel(1);
    cycle.run();
    // Compared exactly: Cycle fills the buffers with 0.25 beforehand, so a silent output must have
    // been written with zeros and not just left out.
    EXPECT_EQ(cycle.out[0][100], 0.0f) << "solo output 1";
    EXPECT_NEAR(cycle.out[1][100], 0.5f, 1e-4);
    // The solo has to go first, or output 0 would stay silent whatever the mute does.
    device->soloPhysical = nullptr;
    device->GetPhysicalOutputChannel(1)->mute = 1;
    cycle.run();
    EXPECT_NEAR(cycle.out[0][100], 0.5f, 1e-4);
    EXPECT_EQ(cycle.out[1][100], 0.0f) << "muted channel";
    // Output 1 is still muted by itself, so output 0 is the one that shows the effect.
    device->deviceMute = 1;
    cycle.run();
    EXPECT_EQ(cycle.out[0][100], 0.0f) << "muted device";
}

// One second is 44100 samples, which is 100 cycles of 441; the 101st shows what follows the fade.
TEST_F(Engine, MasterFadeCountsSamplesAt44100)
{
    CstxAudio* s = constantSound(0.5f);
    s->Play(1);
    Cycle cycle(device, 441);
    // Lets the sound start at full volume before the fade is asked for.
    cycle.run();
    device->FadeVolumeTo(0, 1);
    std::vector<float> heard;
    for (int i = 0; i < 101; ++i) {
        cycle.run();
        heard.insert(heard.end(), cycle.out[0].begin(), cycle.out[0].end());
    }
    EXPECT_NEAR(heard[0], 0.5f, 1e-3);
    // Sample 22049 is the 22050th of 44100, so the volume is 0.5 there and the sound 0.5 * 0.5.
    EXPECT_NEAR(heard[22049], 0.25f, 1e-3) << "half way";
    EXPECT_NEAR(heard[44099], 0.0f, 1e-6);
    EXPECT_EQ(heard[44100 + 200], 0.0f) << "silent after the fade";
    // A fade of 0.01 s takes 441 samples, exactly one cycle, so the second cycle is at full level
    // from its first sample.
    device->FadeVolumeTo(1, 0.01f);
    for (int i = 0; i < 2; ++i)
        cycle.run();
    EXPECT_NEAR(cycle.out[0][0], 0.5f, 1e-3) << "until raised again";
}

TEST_F(Engine, SoundCommandsLoopsAndFades)
{
    CstxAudio* s = constantSound(0.5f, 1000);
    // No cycle runs in between, so nothing empties the queue of four.
    for (int i = 0; i < 5; ++i)
        s->Play(0);
    EXPECT_EQ(s->commandCount, 4) << "the fifth is dropped";
    Cycle cycle(device, 512);
    cycle.run();
    EXPECT_EQ(s->position.load(), 512u);

    s->Play(1);
    // From 900 there are 100 samples to the end of 1000; the other 412 of the 512 come from the
    // start, which is also where the position ends up.
    s->SetPos(900);
    cycle.run();
    EXPECT_EQ(s->segment1, 100u);
    EXPECT_EQ(s->position.load(), 412u) << "wrapped within the cycle";
    EXPECT_TRUE(s->IsPlaying());

    s->SetPos(5000);  // past the end
    cycle.run();
    // Asks just that the position is back in range, not which one the engine picks.
    EXPECT_LT(s->position.load(), 1000u);

    // Ten seconds long, so it cannot come to its end before the fade does.
    CstxAudio* long1 = constantSound(0.5f, 441000);
    long1->Play(0);
    cycle.run();
    long1->FadeAndStop(0.5);
    int samples = 0;
    // Half a second is 22050 samples. 43 cycles cover 22016 and 44 cover 22528, so the sound
    // should stop in the 44th. The cap of 100000 keeps a fade that never ends from looping
    // forever.
    for (; long1->IsPlaying() && samples < 100000; samples += 512)
        cycle.run();
    EXPECT_GE(samples, 22050);
    EXPECT_LT(samples, 22050 + 512);
    EXPECT_EQ(long1->position.load(), 0u);
}

TEST_F(Engine, StreamedBufferWrapsRoundToTheStart)
{
    // Sample i holds i * 100, so each value read back tells which sample it was.
    std::vector<int16_t> ramp(100);
    for (int i = 0; i < 100; ++i)
        ramp[static_cast<size_t>(i)] = static_cast<int16_t>(i * 100);
    const std::string path = audiotest::writeWav(dir, "ramp.wav", 1, 44100, ramp);
    CstxAudioFile* f = inst.OpenAudioFile(const_cast<char*>(path.c_str()), 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->StartStreaming(20, 1024), 0);
    // The 20 buffers asked for are cut to the limit of 16. The next call sets up smaller streaming
    // on the same file.
    EXPECT_EQ(f->bufferCount, 16);
    ASSERT_EQ(f->StartStreaming(2, 64), 0);
    ASSERT_EQ(f->stAddQueue(64), 0);
    estxAUDIO_ST_BUFFER* b = nullptr;
    // The worker fills the buffer in its own time; this polls for up to 2000 * 5 ms, or 10
    // seconds.
    for (int i = 0; i < 2000 && !(b = f->stGetByPos(64)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->start, 64u);
    // Twice the 64 asked for. Buffer sample i is file sample (64 + i) % 100, so index 35 is sample
    // 99, index 36 is sample 0 and index 127 is sample 91.
    EXPECT_EQ(b->valid, 128);
    const float* s = b->mem->ch[0];
    EXPECT_NEAR(s[0], 6400 / 32768.0, 1e-6) << "sample 64";
    EXPECT_NEAR(s[35], 9900 / 32768.0, 1e-6) << "sample 99";
    EXPECT_NEAR(s[36], 0.0, 1e-6) << "then sample 0";
    EXPECT_NEAR(s[127], 9100 / 32768.0, 1e-6) << "up to sample 91";
    EXPECT_EQ(f->stAddQueue(100), 0x10000000) << "past the end";
    EXPECT_EQ(inst.DeleteAudioFile(f), 0);
}

TEST_F(Engine, DeletingAFileDropsItsQueuedRequests)
{
    std::vector<int16_t> data(44100 * 4, 1000);
    const std::string path = audiotest::writeWav(dir, "long.wav", 1, 44100, data);
    CstxAudioFile* f = inst.OpenAudioFile(const_cast<char*>(path.c_str()), 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->StartStreaming(3, 4096), 0);
    // With the worker stopped the requests stay in the queue; otherwise it could take them before
    // they are counted.
    inst.worker.StopWorker();
    f->stAddQueue(8192);
    f->stAddQueue(16384);
    EXPECT_EQ(inst.GetQueueCount(), 2);
    EXPECT_EQ(inst.DeleteAudioFile(f), 0);
    EXPECT_EQ(inst.GetQueueCount(), 0) << "no request may point at the deleted file";

    // Requests without a file are harmless here because the stopped worker never picks them up.
    for (int i = 0; i < 1025; ++i)
        inst.afstAddQueue(nullptr, 0);
    EXPECT_EQ(inst.GetQueueCount(), 1024) << "the 1025th is dropped";
}

TEST_F(Engine, WholeLoadsAreBoundedAndOversizedBuffersPlaySilence)
{
    // The file can be empty because the test double reports its fixed size without reading it.
    dir.write("huge.dbl", "");
    CstxAudioFile* f = inst.OpenAudioFile(const_cast<char*>((dir / "huge.dbl").string().c_str()), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->LoadAllIntoMem(), 0x10000000) << "8 channels x 2^30 samples";
    EXPECT_EQ(f->mem, nullptr);
    inst.DeleteAudioFile(f);

    CstxAudio* s = constantSound(0.5f);
    s->Play(1);
    LogCapture log;
    // Filled with 0.7 so that the last sample proves the silence was written over the whole
    // buffer. The callback runs twice but the log may mention it once, or a device with such
    // buffers would flood it.
    std::vector<float> big(100000, 0.7f);
    for (int i = 0; i < 2; ++i)
        CstxAudioDevice::_AudioPlugInCallBack(device, 0, 0, big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_EQ(big[99999], 0.0f);
    EXPECT_EQ(log.count("samples per buffer"), 1);
    EXPECT_EQ(CstxAudioDevice::_AudioPlugInCallBack(nullptr, 0, 0, big.data(), 10), 0);
}

TEST_F(Engine, RoutingFileRoundTripsThroughARename)
{
    device->SetMainOutputVolume(0.75f);
    device->GetPhysicalOutputChannel(1)->SetMainVolume(0.5f);
    // The top bit is set on purpose: the file stores the mask as a signed number, -2147483645, and
    // loading must bring back the same 32 bits.
    device->GetLogicalOutputChannel(3)->routeMask = 0x80000003u;
    device->GetLogicalOutputChannel(3)->SetMainVolume(0.25f);
    const std::string path = (dir / "routing.ini").string();
    // The save has to replace a file that is already there and leave no temporary one behind.
    dir.write("routing.ini", "old");
    ASSERT_EQ(device->configSaveToFile(const_cast<char*>(path.c_str())), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("[LOG_CH3]\r\nMAINVOL=0.2500\r\nROUTE_MASK=-2147483645\r\n\r\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    device->configInit();
    // By default bus n goes to output n, so bus 3 has the mask 1 << 3.
    EXPECT_EQ(device->GetLogicalOutputChannel(3)->routeMask, 8u);
    ASSERT_EQ(device->configLoadFromFile(const_cast<char*>(path.c_str())), 0);
    EXPECT_EQ(device->GetLogicalOutputChannel(3)->routeMask, 0x80000003u);
    EXPECT_FLOAT_EQ(device->GetLogicalOutputChannel(3)->GetMainVolume(), 0.25f);
    EXPECT_FLOAT_EQ(device->GetPhysicalOutputChannel(1)->GetMainVolume(), 0.5f);
    EXPECT_FLOAT_EQ(device->mainOutputVolume.load(), 0.75f);

    dir.write("partial.ini", "[PH_MAIN]\r\nMAINVOL=1\r\n");
    // The mask was 0x80000003 and the volume 0.25 just before, so the defaults seen below show
    // that loading resets what the file does not mention.
    ASSERT_EQ(device->configLoadFromFile(const_cast<char*>((dir / "partial.ini").string().c_str())), 0);
    EXPECT_EQ(device->GetLogicalOutputChannel(3)->routeMask, 8u) << "no [LOG_CH3]: its defaults";
    EXPECT_FLOAT_EQ(device->GetLogicalOutputChannel(3)->GetMainVolume(), 1.0f);
    EXPECT_EQ(device->configLoadFromFile(const_cast<char*>((dir / "none.ini").string().c_str())), 0x10000000);
}
