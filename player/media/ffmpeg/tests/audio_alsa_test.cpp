// Device enumeration with one ALSA device (the null output) and no JACK
// server. The whole sequence is one test: the audio system starts once per
// process and the first steps must see it not started.
#include "TestMedia.h"

#include "tb/ffmpeg/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

TEST(AudioAlsa, AdaptersAreListedOnlyOnceAudioHasStarted)
{
    testmedia::LogCapture log;
    EXPECT_TRUE(audio::getAdapters().empty());
    EXPECT_EQ(log.startingWith("[ERROR] Pa_CountDevices returned 0x").size(), 1u);

    ASSERT_TRUE(audio::Start());
    ASSERT_TRUE(audio::Start());
    EXPECT_EQ(log.count("[BEGIN] --------------- START AUDIO ------------------"), 1u);
    EXPECT_EQ(log.count("[END  ] --------------- START AUDIO ------------------"), 1u);
    EXPECT_TRUE(log.has("[OK] Audio initialized"));
    EXPECT_TRUE(log.has("numDevices=1"));
    EXPECT_TRUE(log.has("HOST API : Count=2 Default=0"));
    EXPECT_TRUE(log.has("   HOST API (0) = [ALSA]"));

    char device[256];
    std::snprintf(device, sizeof device, "%d Device %02d : %-50s / ch(in)=%d ch(out)=%d SampleRate=%.2f", 0, 0,
                  "default", 128, 128, 44100.0);
    const auto lines = log.lines();
    const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    // Listed once as an output and once as an input, in that order.
    EXPECT_EQ(log.count(device), 2u);
    EXPECT_LT(at("OUT DEVICES:"), at(device));
    EXPECT_LT(at(device), at("INPUT DEVICES:"));

    log.clear();
    EXPECT_EQ(audio::getAdapters(), std::vector<std::string>{"default"});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[BEGIN] --------------- audio:getAdapters ------------------",
                               "numDevices=1",
                               "HOST API : Count=2 Default=0",
                               "   HOST API (0) = [ALSA]",
                               "   HOST API (1) = [OSS]",
                               "OUT DEVICES:",
                               device,
                               "[END  ] --------------- audio:getAdapters ------------------",
                           }));
}
