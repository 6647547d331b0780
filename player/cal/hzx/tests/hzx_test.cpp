// The HZX calibration without a display, over the warp-blend library: files
// probed, channels opened into warpers, outputs placed per channel, and the
// failures refused, undone and logged once.
#include "HzxTestHost.h"

#include "cal/hzx/WarpBlendLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using hzxtest::kData;

class Hzx : public ::testing::Test {
protected:
    Hzx() { handler = host.calManager.install<ch::HZX_ECalHandler>(); }

    ch::HZX_ECal* open(const std::string& path) { return static_cast<ch::HZX_ECal*>(host.open(path)); }
    // The calibration's frame step without GL: the handler's program is
    // not needed to open the channels.
    void step() { handler->step(0.0); }

    orx::test::LogLines log;
    orx::test::TempFolder folder{"hzx"};
    hzxtest::Host host;
    ch::HZX_ECalHandler* handler = nullptr;
};

TEST_F(Hzx, TwoChannelFileOpensOneOutputPerChannelMovedByTheOffset)
{
    ASSERT_NE(handler, nullptr);
    // Outputs a larger calibration left behind.
    for (const char* name : {"out0", "out1", "out2", "out3"})
        host.outputs.Add(name, 0, 0, 10, 10, 9);

    ch::HZX_ECal* cal = open(kData + "/two_channel.hzx");
    ASSERT_NE(cal, nullptr);
    EXPECT_TRUE(log.has("[OK] ECalManager : CalHandler is Dravik HZX"));
    EXPECT_EQ(cal->outputCount, 2) << "the probe's count";
    step();
    ASSERT_TRUE(cal->flags.load() & orx::ECal::kGLStarted);
    ASSERT_EQ(cal->outputs.size(), 2u);
    EXPECT_EQ(cal->outputs[1]->name, "right");
    EXPECT_FALSE(cal->outputs[0]->initFailed);
    EXPECT_FALSE(cal->outputs[1]->initFailed);
    EXPECT_EQ(cal->channels.begin, nullptr) << "the list went back to the library";
    // The probe's reference and one per warper.
    EXPECT_EQ(ch::warpBlendUseCount(), 3);
    // What the player wrote into each warper.
    const char* block = static_cast<const char*>(cal->outputs[1]->warper);
    std::string written(block + dwb::kWarperPathOffset);
    EXPECT_EQ(written.find('/'), std::string::npos) << written;
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(block + dwb::kWarperIndexOffset), 1);

    host.offset = {100, 0, 0, 0};
    ASSERT_TRUE(cal->play());
    ASSERT_EQ(host.outputs.size(), 2u);
    const orx::EOut* out0 = host.outputs.find("out0");
    const orx::EOut* out1 = host.outputs.find("out1");
    ASSERT_TRUE(out0 && out1);
    EXPECT_EQ((std::array<int, 5>{out0->x, out0->y, out0->w, out0->h, out0->index}),
              (std::array<int, 5>{100, 0, 640, 480, 0}));
    EXPECT_EQ((std::array<int, 5>{out1->x, out1->y, out1->w, out1->h, out1->index}),
              (std::array<int, 5>{740, 0, 640, 480, 1}));

    // Closing gives the warpers' references back.
    cal->closeState.exchange(orx::ECal::kCloseAsked);
    host.calList.remove(cal);
    step();
    EXPECT_EQ(handler->cals.size(), 0u);
    EXPECT_EQ(ch::warpBlendUseCount(), 1);
}

TEST_F(Hzx, ChannelPositionsAreCutTowardZero)
{
    std::string text = hzxtest::channels(1);
    text.replace(text.find("rect 0 0"), 8, "rect 10.9 -3.7");
    folder.write("cut.hzx", text);
    ch::HZX_ECal* cal = open((folder / "cut.hzx").string());
    ASSERT_NE(cal, nullptr);
    step();
    ASSERT_EQ(cal->outputs.size(), 1u);
    EXPECT_EQ(cal->outputs[0]->x, 10);
    EXPECT_EQ(cal->outputs[0]->y, -3);
}

TEST_F(Hzx, FilesTheLibraryCannotReadAreRefusedWithTheirReason)
{
    folder.write("corrupt.hzx", "hzx 1\nchannel a\nrect 0 0 64\n");
    folder.write("large.hzx", hzxtest::channels(1) + std::string(dwb::kMaxFileSize, '#'));
    folder.write("movie.mp4", std::string("\0\0\0\x18" "ftypmp42", 12));
    const std::string longPath = "/" + std::string(ch::HZX_ECalHandler::kMaxPath, 'p');
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {(folder / "corrupt.hzx").string(), "not a valid calibration file"},
        {(folder / "large.hzx").string(), "file or value too large"},
        {(folder / "movie.mp4").string(), "not a valid calibration file"},
        {(folder / "none.hzx").string(), "file cannot be read"},
    };
    // Read by the opening itself, and from the copy read for its request.
    for (const bool copied : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + (copied ? " copied" : ""));
            log.clear();
            if (copied)
                host.calManager.readFile(c.path);
            EXPECT_EQ(open(c.path), nullptr);
            EXPECT_TRUE(log.has("[ERROR] HZX_ECalHandler : Cannot read HZX (" + c.path + "): " + c.reason));
            EXPECT_TRUE(log.has("[ERROR] HZX_ECalHandler : HZX has no outputs"));
            // Kept for the operator's message when a cue plays on it.
            EXPECT_EQ(host.calManager.refusalOf(c.path), c.reason);
        }
    }
    log.clear();
    EXPECT_EQ(open(longPath), nullptr);
    EXPECT_TRUE(log.has("[ERROR] HZX_ECalHandler : HZX path longer than 3119 bytes (3120): refused"));
    EXPECT_EQ(host.calManager.refusalOf(longPath), "its path is longer than 3119 bytes");
    // Mended, the file opens and its old reason is gone.
    const std::string mended = cases[0].path;
    folder.write("corrupt.hzx", hzxtest::channels(1));
    ASSERT_NE(open(mended), nullptr);
    EXPECT_EQ(host.calManager.refusalOf(mended), std::nullopt);
    host.calList.at(0)->closeState.exchange(orx::ECal::kCloseAsked);
    host.calList.remove(host.calList.at(0));
    step();
    EXPECT_EQ(handler->cals.size(), 0u);
    EXPECT_LE(ch::warpBlendUseCount(), 1) << "probes keep one reference at most";
}

// The thread asking for a calibration reads its file; the opening and the
// GL start read that copy, whatever the disk holds by then, and a FIFO is
// refused without anyone waiting on it.
TEST_F(Hzx, ACalibrationOpensFromTheCopyReadForItsRequest)
{
    const std::string path = (folder / "wall.hzx").string();
    folder.write("wall.hzx", hzxtest::channels(2));
    host.calManager.readFile(path);
    folder.write("wall.hzx", "damaged since");
    ch::HZX_ECal* cal = open(path);
    ASSERT_NE(cal, nullptr);
    std::filesystem::remove(path);
    step();
    ASSERT_TRUE(cal->flags.load() & orx::ECal::kGLStarted);
    EXPECT_EQ(cal->outputs.size(), 2u);
    EXPECT_EQ(cal->path, path) << "known by its own path";

    const std::string fifo = (folder / "fifo.hzx").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    host.calManager.readFile(fifo);
    EXPECT_EQ(open(fifo), nullptr);
    EXPECT_EQ(host.calManager.refusalOf(fifo), "it is not a regular file");
}

TEST_F(Hzx, FailedStartIsUndoneAndLoggedOncePerFile)
{
    folder.write("wall.hzx", hzxtest::channels(2));
    ch::HZX_ECal* cal = open((folder / "wall.hzx").string());
    ASSERT_NE(cal, nullptr);
    const int32_t probeOnly = ch::warpBlendUseCount();
    // The file is damaged between the probe and the GL start.
    folder.write("wall.hzx", "hzx 1\nchannel\n");
    const std::string line =
        "[ERROR] HZX_ECal : Cannot process HZX (" + (folder / "wall.hzx").string() + "): not a valid calibration file";
    for (int frame = 0; frame < 5; ++frame)
        step();
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_EQ(log.startingWith("[BEGIN] HZX_ECal : OnGLStart(").size(), 1u) << "retries are quiet";
    EXPECT_FALSE(cal->flags.load() & orx::ECal::kGLStarted);
    EXPECT_TRUE(cal->outputs.empty());
    EXPECT_EQ(ch::warpBlendUseCount(), probeOnly);

    // Mended, it starts on the next frame; a later failure would be logged again.
    folder.write("wall.hzx", hzxtest::channels(2));
    step();
    EXPECT_TRUE(cal->flags.load() & orx::ECal::kGLStarted);
    EXPECT_EQ(cal->outputs.size(), 2u);
    EXPECT_EQ(handler->failedStarts.count(cal->path), 0u);
}

TEST_F(Hzx, DrawRefusesOutputsTheCalibrationDoesNotHave)
{
    ch::HZX_ECal* cal = open(kData + "/two_channel.hzx");
    ASSERT_NE(cal, nullptr);
    step();
    const float mvp[16] = {};
    const float color[4] = {1, 1, 1, 1};
    EXPECT_FALSE(cal->draw(mvp, color, 0, 0, 64, 32, 0, 1, 2, 1));
    EXPECT_FALSE(cal->draw(mvp, color, 0, 0, 64, 32, 0, 1, -1, 1));
}

TEST_F(Hzx, TheKeySettingIsCheckedAndNeverLogged)
{
    const std::string key = "00112233445566778899aabbccddeeff10";
    ::setenv(ch::HZX_ECalHandler::kKeySetting, key.c_str(), 1);
    hzxtest::Host other;
    ch::HZX_ECalHandler* keyed = other.calManager.install<ch::HZX_ECalHandler>();
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(keyed->keyBlock[1], 0x11);
    EXPECT_EQ(keyed->keyBlock[16], 0x10);

    ::setenv(ch::HZX_ECalHandler::kKeySetting, "0011zz", 1);
    hzxtest::Host third;
    ch::HZX_ECalHandler* bad = third.calManager.install<ch::HZX_ECalHandler>();
    ::unsetenv(ch::HZX_ECalHandler::kKeySetting);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->keyBlock, handler->keyBlock) << "the default";
    EXPECT_TRUE(log.has("[ERROR] HZX_ECalHandler : ORX_HZX_KEY is not 34 hexadecimal digits: the default key is used"));
    for (const std::string& l : log.lines()) {
        EXPECT_EQ(l.find(key), std::string::npos) << l;
        EXPECT_EQ(l.find("0011zz"), std::string::npos) << l;
    }
}

} // namespace
