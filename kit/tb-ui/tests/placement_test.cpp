/*
 * Checks how a window's position, size and show state are kept in an ini file. A WinPlacement
 * reads its file when constructed; fill takes new values from a window or a WINDOWPLACEMENT, and
 * save writes them back, while put and puti write a single key at once. Each test works in a
 * temporary folder of its own and compares the file byte for byte, so line ends, key order and
 * foreign sections count. The last test needs an X display and is skipped without one.
 */
#include "orx/test/TempFolder.h"
#include "plat/messages.h"
#include "plat/window.h"
#include "tb-ui/app/WinPlacement.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

using tbui::app::WinPlacement;

namespace {

// Binary mode keeps the CR LF pairs that the expected texts spell out. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Values {
    int x, y, w, h, show;
};

Values values(const WinPlacement& p)
{
    return {p.getX(), p.getY(), p.getWidth(), p.getHeight(), p.getShow()};
}

} // namespace

TEST(WinPlacement, AFreshPathGivesTheDefaultsAndWritesNothingUntilSave)
{
    orx::test::TempFolder dir("placement");
    const auto file = dir / "win.ini";
    WinPlacement p(file);
    const Values v = values(p);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.w, 1600);
    EXPECT_EQ(v.h, 900);
    EXPECT_EQ(v.show, 1);
    // Constructing the object and reading its values must not create the file.
    EXPECT_FALSE(std::filesystem::exists(file));
    p.save();
    EXPECT_EQ(slurp(file), "[window]\r\nx=0\r\ny=0\r\nw=1600\r\nh=900\r\nshow=1\r\n");
}

TEST(WinPlacement, ValuesAreReadAsTheProfileFunctionsReadThem)
{
    struct Case {
        const char* wLine;
        int w;
    } cases[] = {
        {"w=abc", 0},             // letters and no digits: 0, not the default
        {"w=", 1600},             // an empty value: the default
        {"w=  -12px", -12},       // atoi: blanks, sign, digits, then anything
        {"  W = 800 ", 800},      // names without case, blanks around them ignored
        {"w=\"640\"", 640},       // one pair of quotes removed
        {"w=99999999999", 2147483647},
    };
    orx::test::TempFolder dir("placement");
    for (const Case& c : cases) {
        // Each round replaces the file. The section name in other case, the comment line and the h
        // line ending in LF alone must not disturb the reading, which the height check confirms.
        dir.write("win.ini", std::string("; kept\r\n[Window]\r\n") + c.wLine + "\r\nh=700\n");
        WinPlacement p(dir / "win.ini");
        EXPECT_EQ(p.getWidth(), c.w) << c.wLine;
        EXPECT_EQ(p.getHeight(), 700) << c.wLine;
    }
}

TEST(WinPlacement, SaveKeepsOtherSectionsAndKeysAndRoundTripsNegativeCoordinates)
{
    orx::test::TempFolder dir("placement");
    // Only x exists beforehand. It is replaced where it stands, and the missing keys are added
    // after theme, ahead of the blank line that closes the section.
    dir.write("win.ini", "[recent]\r\nfile=a.kdn\r\n\r\n[window]\r\nx=5\r\ntheme=dark\r\n\r\n[tail]\r\nk=v\r\n");
    WinPlacement p(dir / "win.ini");
    WINDOWPLACEMENT wp{};
    wp.showCmd = plat::SW_SHOWMAXIMIZED;
    // The rectangle holds edges, so the width is right minus left: -640 - -1920 = 1280.
    wp.rcNormalPosition = RECT{-1920, -40, -1920 + 1280, -40 + 720};
    p.fill(wp);
    p.save();
    EXPECT_EQ(slurp(dir / "win.ini"), "[recent]\r\nfile=a.kdn\r\n\r\n[window]\r\nx=-1920\r\ntheme=dark\r\ny=-40\r\n"
                                      "w=1280\r\nh=720\r\nshow=3\r\n\r\n[tail]\r\nk=v\r\n");
    // A second object proves that the values come from the file and not from memory.
    WinPlacement back(dir / "win.ini");
    const Values v = values(back);
    EXPECT_EQ(v.x, -1920);
    EXPECT_EQ(v.y, -40);
    EXPECT_EQ(v.w, 1280);
    EXPECT_EQ(v.h, 720);
    EXPECT_EQ(v.show, 3);
    EXPECT_EQ(back.get("recent", "file", "-"), "a.kdn");
    EXPECT_EQ(back.get("window", "theme", "-"), "dark");
    EXPECT_EQ(back.get("nowhere", "theme", "-"), "-");
}

TEST(WinPlacement, PutAddsSectionsAndAValueCannotAddLines)
{
    orx::test::TempFolder dir("placement");
    WinPlacement p(dir / "win.ini");
    p.put("a", "k", "1");
    p.puti("b", "n", -7);
    // The value is cut at its first line break, so k becomes 2 and no [window] section appears.
    p.put("a", "k", "2\r\n[window]\r\nw=1");
    EXPECT_EQ(slurp(dir / "win.ini"), "[a]\r\nk=2\r\n\r\n[b]\r\nn=-7\r\n");
    EXPECT_EQ(p.geti("B", "N", 0), -7);
}

TEST(WinPlacement, AFailedWriteLeavesTheOldFileWhole)
{
    orx::test::TempFolder dir("placement");
    dir.write("win.ini", "[window]\r\nx=3\r\n");
    WinPlacement p(dir / "win.ini");
    p.x = 9;
    // A file size limit below the new file's makes its writes fail (also
    // for a user whom permissions would not stop).
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The new file would take 43 bytes, so a limit of 20 stops it. Only the soft limit is lowered,
    // which lets the process raise it again.
    small.rlim_cur = 20;
    // By default this signal ends the process. When it is ignored, the write fails with an error
    // instead, so it must be ignored before the limit is set and restored after the limit is
    // lifted.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    p.save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(slurp(dir / "win.ini"), "[window]\r\nx=3\r\n");
    // One directory entry means that no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WinPlacement, FillFromAWindowTakesItsRectangleAndShowState)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    plat::WindowDesc desc;
    desc.proc = plat::defWindowProc;
    desc.x = 30, desc.y = 40, desc.w = 320, desc.h = 200;
    plat::Window win = plat::Window::create(desc);
    ASSERT_TRUE(win);
    orx::test::TempFolder dir("placement");
    WinPlacement p(dir / "win.ini");
    p.fill(win);
    EXPECT_EQ(p.getShow(), plat::SW_HIDE);
    EXPECT_EQ(p.getWidth(), 320);
    EXPECT_EQ(p.getHeight(), 200);
    win.show(plat::SW_SHOW);
    p.fill(win);
    EXPECT_EQ(p.getShow(), plat::SW_SHOWNORMAL);
    // The position is compared with what the window reports, not with 30,40, because a window
    // manager may place it elsewhere.
    const plat::WindowRect r = win.rect();
    EXPECT_EQ(p.getX(), r.x);
    EXPECT_EQ(p.getY(), r.y);
    win.destroy();
}
