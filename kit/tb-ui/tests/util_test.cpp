/*
 * Checks three helpers: splitting text into lines, building a placement's matrix and reading a
 * whole file. Both filling helpers replace what their output vector held, so the tests put stale
 * contents in first.
 */
#include "core/Util.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <glm/vec4.hpp>

#include <filesystem>
#include <fstream>

using tbui::splitLines;

TEST(SplitLines, KeepsPrintableTerminatedLines)
{
    // Empty lines and an unterminated last line are dropped, as are tabs and high bytes within a
    // line. A zero byte ends the text: "cut" then has no line break and is lost.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"\n\n", {}},
        {"a\nb", {"a"}},
        {"k\xe4se\n", {"kse"}},
        {"tab\there\n", {"tabhere"}},
        {std::string("cut\0off\n", 8), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines{"stale"};
        EXPECT_EQ(splitLines(lines, c.text), c.lines.size());
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(PlacementMatrix, IdentityAndRotationAboutThePivot)
{
    glm::mat4 m;
    tbui::Placement p;
    EXPECT_EQ(tbui::placementMatrix(p, m), glm::mat4(1.0f));
    p.rx = 90;
    p.px = 1;
    tbui::placementMatrix(p, m);
    // The pivot x = 1 moves to the origin and is not added back. The point at 2, one unit from it,
    // turns by 90 degrees to (0, 1).
    glm::vec4 a = m * glm::vec4(1, 0, 0, 1), b = m * glm::vec4(2, 0, 0, 1);
    EXPECT_NEAR(a.x, 0, 1e-6);
    EXPECT_NEAR(a.y, 0, 1e-6);
    EXPECT_NEAR(b.x, 0, 1e-6);
    EXPECT_NEAR(b.y, 1, 1e-6);
}

TEST(ReadWholeFile, ReadsFilesAndReturnsZeroForEverythingElse)
{
    orx::test::TempFolder dir;
    std::filesystem::path data = dir.path() / "data.bin", empty = dir.path() / "empty";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // read.
    std::ofstream(data, std::ios::binary) << std::string("ab\0c", 4);
    std::ofstream(empty, std::ios::binary);
    std::vector<uint8_t> out{1, 2};
    EXPECT_EQ(tbui::readWholeFile(out, data), 4u);
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 0, 'c'}));
    for (const std::filesystem::path& p : {empty, dir.path() / "missing", dir.path(), dir.path() / "data.bin" / "x"}) {
        out = {1};
        EXPECT_EQ(tbui::readWholeFile(out, p), 0u) << p;
        EXPECT_TRUE(out.empty());
    }
    // A name longer than the system allows fails the existence test itself.
    out = {1};
    EXPECT_NO_THROW(EXPECT_EQ(tbui::readWholeFile(out, dir.path() / std::string(5000, 'n')), 0u));
    EXPECT_TRUE(out.empty());
}
