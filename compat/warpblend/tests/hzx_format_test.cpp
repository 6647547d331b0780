// The calibration file reader: the example files, and a table of damaged,
// oversized and out-of-range texts, each refused whole with the line at fault.
#include "HzxFile.h"
#include "dwb/dwb.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One valid channel, to build cases from.
const std::string kHeader = "hzx 1\n";
std::string channel(const std::string& name = "a", const std::string& extra = "")
{
    return "channel " + name + "\nrect 0 0 640 480\ngrid 2 2\npoint 0 0\npoint 1 0\npoint 0 1\npoint 1 1\n" + extra +
           "end\n";
}

TEST(HzxFormat, ExampleFilesReadAsDocumented)
{
    dwb::HzxFile two;
    std::string why;
    // ASSERT rather than EXPECT, since the code below indexes `channels` and must not run after a
    // failed read or a wrong count.
    ASSERT_EQ(dwb::readHzxFile(DWB_TEST_DATA "/two_channel.hzx", two, why), dwb::kOk) << why;
    ASSERT_EQ(two.channels.size(), 2u);
    const dwb::HzxChannel& right = two.channels[1];
    EXPECT_EQ(right.name, "right");
    EXPECT_EQ(right.x, 640.0f);
    EXPECT_EQ(right.width, 640);
    EXPECT_EQ(right.height, 480);
    EXPECT_EQ(right.columns, 3);
    EXPECT_EQ(right.rows, 3);
    // Points are stored row by row, two floats each. In a 3 by 3 grid the middle point is 1 * 3 +
    // 1 = 4, so its x is at index 8.
    EXPECT_FLOAT_EQ(right.points[4 * 2], 0.8f); // the bent middle point
    EXPECT_FLOAT_EQ(right.blend[dwb::kLeft].width, 0.1818f);
    EXPECT_FLOAT_EQ(right.blend[dwb::kLeft].gamma, 2.2f);
    // Width 0 stands for an edge without a blend; a written width of 0 is refused, as the "blend
    // of zero" case checks.
    EXPECT_EQ(right.blend[dwb::kRight].width, 0.0f);

    dwb::HzxFile three;
    ASSERT_EQ(dwb::readHzxFile(DWB_TEST_DATA "/three_channel.hzx", three, why), dwb::kOk) << why;
    ASSERT_EQ(three.channels.size(), 3u);
    EXPECT_EQ(three.channels[2].x, 1280.0f);
    EXPECT_GT(three.channels[1].blend[dwb::kLeft].width, 0.0f);
    EXPECT_GT(three.channels[1].blend[dwb::kRight].width, 0.0f);
}

TEST(HzxFormat, TextsOutsideTheFormatAreRefusedWithTheirLine)
{
    struct Case {
        const char* what;
        std::string text;
        // Otherwise a part of the expected message, so a line number is checked only where the
        // text includes one.
        const char* error; // empty: accepted
    };
    const std::string longName(dwb::HzxLimits::kMaxName + 1, 'n');
    std::string tooManyChannels = kHeader;
    // `<=` makes one channel more than the limit. The names c0, c1 and so on differ, so the check
    // for a repeated name cannot fire first.
    for (size_t i = 0; i <= dwb::HzxLimits::kMaxChannels; ++i)
        tooManyChannels += channel("c" + std::to_string(i));
    // The binary case passes its length, 6 + 3 = 9 bytes, because a plain literal would end at the
    // NUL. The grid overflow value is 2^32 + 2, which would pass as a valid 2 if cut to 32 bits.
    // 1e40 is beyond the largest float. Several texts stop right after the bad line, so that error
    // must be reported ahead of the missing "end".
    const Case cases[] = {
        {"minimal", kHeader + channel(), ""},
        {"comments and blank lines", "# made by hand\n\n" + kHeader + "  # a\n" + channel(), ""},
        {"CR LF line ends", "hzx 1\r\nchannel a\r\nrect 1 2 3 4\r\ngrid 2 2\r\npoint 0 0\r\npoint 1 0\r\n"
                            "point 0 1\r\npoint 1 1\r\nend\r\n", ""},
        {"longest name", kHeader + channel(std::string(dwb::HzxLimits::kMaxName, 'n')), ""},
        {"empty", "", "empty file"},
        {"binary", std::string("hzx 1\n\0\1\2", 9), "not a text file"},
        {"other version", "hzx 2\n" + channel(), "line 1: not a calibration file"},
        {"no header", channel(), "line 1: not a calibration file"},
        {"no channel", kHeader, "no channel"},
        {"unknown line", kHeader + channel("a", "colour 1\n"), "line 9: unknown line \"colour\""},
        {"missing end", kHeader + "channel a\nrect 0 0 1 1\n", "has no \"end\""},
        {"no rect", kHeader + "channel a\ngrid 2 2\npoint 0 0\npoint 1 0\npoint 0 1\npoint 1 1\nend\n", "no \"rect\""},
        {"no grid", kHeader + "channel a\nrect 0 0 1 1\nend\n", "no \"grid\""},
        {"name too long", kHeader + channel(longName), "line 2: channel name longer"},
        {"name twice", kHeader + channel() + channel(), "second channel named"},
        {"too many channels", tooManyChannels, "more than 64 channels"},
        {"zero width", kHeader + "channel a\nrect 0 0 0 480\n", "line 3: size out of range"},
        {"huge height", kHeader + "channel a\nrect 0 0 640 99999\n", "size out of range"},
        {"number with junk", kHeader + "channel a\nrect 0 0 640x 480\n", "\"rect <x> <y> <width> <height>\" expected"},
        {"position overflow", kHeader + "channel a\nrect 1e40 0 640 480\n", "expected"},
        {"position not a number", kHeader + "channel a\nrect nan 0 640 480\n", "expected"},
        {"grid too fine", kHeader + "channel a\nrect 0 0 1 1\ngrid 66 2\n", "grid out of range"},
        {"grid of one", kHeader + "channel a\nrect 0 0 1 1\ngrid 1 2\n", "grid out of range"},
        {"grid overflow", kHeader + "channel a\nrect 0 0 1 1\ngrid 4294967298 2\n", "expected"},
        {"point before grid", kHeader + "channel a\npoint 0 0\n", "\"point\" before \"grid\""},
        {"too many points", kHeader + channel("a", "point 0 0\n"), "more points than the grid has"},
        {"too few points", kHeader + "channel a\nrect 0 0 1 1\ngrid 2 2\npoint 0 0\nend\n", "fewer points"},
        {"point far out", kHeader + "channel a\nrect 0 0 1 1\ngrid 2 2\npoint 5 0\n", "point out of range"},
        {"unknown edge", kHeader + channel("a", "blend centre 0.1 2.2\n"), "unknown edge"},
        {"blend too wide", kHeader + channel("a", "blend left 0.6 2.2\n"), "blend width out of range"},
        {"blend of zero", kHeader + channel("a", "blend left 0 2.2\n"), "blend width out of range"},
        {"gamma too high", kHeader + channel("a", "blend left 0.1 9\n"), "gamma out of range"},
        {"edge twice", kHeader + channel("a", "blend left 0.1 2\nblend left 0.2 2\n"), "second blend"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message; the EXPECT checks below let the remaining cases
        // run.
        SCOPED_TRACE(c.what);
        dwb::HzxFile file;
        std::string why;
        const bool ok = dwb::parseHzx(c.text, file, why);
        if (!*c.error) {
            EXPECT_TRUE(ok) << why;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
        }
    }
}

TEST(HzxFormat, FilesThatCannotBeReadOrAreTooLargeAreRefused)
{
    orx::test::TempFolder folder("hzx");
    // Padded with line feeds to exactly kMaxFileSize bytes. Blank lines are skipped, so only the
    // size is put to the test.
    folder.write("at_limit.hzx", kHeader + channel() + std::string(dwb::kMaxFileSize - kHeader.size() - channel().size(), '\n'));
    folder.write("too_large.hzx", kHeader + channel() + std::string(dwb::kMaxFileSize, '\n'));
    // Serves two cases: the path with backslashes, and "sub" as a folder given in place of a file.
    folder.write("sub/ok.hzx", kHeader + channel());
    struct Case {
        std::string path;
        int32_t result;
    };
    // /dev/zero opens but never ends, so it must be refused without waiting for the end of the
    // data. In the last path the backslashes have to be treated as separators, which Linux itself
    // does not do.
    const Case cases[] = {
        {folder.str() + "/at_limit.hzx", dwb::kOk},
        {folder.str() + "/too_large.hzx", dwb::kTooLarge},
        {folder.str() + "/missing.hzx", dwb::kCannotRead},
        {folder.str() + "/sub", dwb::kCannotRead},
        {"/dev/zero", dwb::kCannotRead},
        // The program that loads the library writes paths with "\\".
        {folder.str() + "\\sub\\ok.hzx", dwb::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        dwb::HzxFile file;
        std::string why;
        EXPECT_EQ(dwb::readHzxFile(c.path, file, why), c.result) << why;
    }
}

} // namespace
