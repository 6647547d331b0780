/*
 * Checks how one line of a shader log becomes a source number, a line number and a type, and what
 * a list answers when it was filled for object 0. A table of lines goes through
 * ErrorList::ParseLine, which takes the text from the record it is given and writes its results
 * back there. Type 1 stands for an error, 2 for a warning and 0 for neither. The list test calls
 * Fill first and then queries the same list.
 */
#include "tb-gl/ErrorList.h"

#include <gtest/gtest.h>

#include <string>

using tb::glsl::e_error;
using tb::glsl::ErrorList;

namespace {

struct ParseCase {
    std::string text;
    int source;
    int line;
    int type;
};

} // namespace

TEST(ErrorListParse, DriverStyleLinesGiveSourceLineAndType)
{
    const std::string farParen = "3(" + std::string(520, ' ') + ") : error far away";
    const ParseCase cases[] = {
        {"0(12) : error C1008: undefined variable x", 0, 12, 1},
        {"0(3) : warning C7022: unrecognized profile specifier", 0, 3, 2},
        {"2(40) : WARNING: implicit cast", 2, 40, 2},
        {"1(7) : ErRoR: mixed case", 1, 7, 1},
        // The word found first wins.
        {"0(5) : error C0000: syntax error, unexpected warning", 0, 5, 1},
        {"0(6) : warning: treated as an error", 0, 6, 2},
        // Words before ")" do not count; a word inside another one does.
        {"error(3) : something", 0, 3, 0},
        {"0(4) : terror", 0, 4, 1},
        {"0(4) : note: see declaration", 0, 4, 0},
        {"0(9)", 0, 9, 0},
        {"(7)", 0, 7, 0},
        {"  12( 8 ) : warning", 12, 8, 2},
        // Forms other than the driver's.
        {"ERROR: 0:12: x : undeclared identifier", 0, 0, 0},
        {"0:3(12): error: `foo' undeclared", 0, 12, 1},
        {"1(9 : error without a closing parenthesis", 1, 0, 0},
        {"-1(-2) : error", -1, -2, 1},
        {"99999999999(1) : error", 2147483647, 1, 1},
        // Only the first 511 characters are parsed: this ")" lies beyond.
        {farParen, 3, 0, 0},
    };
    for (const ParseCase& c : cases) {
        std::string text = c.text;
        // The fields start at 5 so that an expected 0 shows the parser wrote it, not that the
        // field was left alone.
        e_error e{text.data(), 5, 5, 5};
        EXPECT_EQ(ErrorList::ParseLine(&e), 0) << c.text;
        EXPECT_EQ(e.source, c.source) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.type, c.type) << c.text;
        // The record must still point at the caller's buffer, and the next check shows that the
        // characters in it were not changed.
        EXPECT_EQ(e.text, text.data());
        EXPECT_EQ(std::string(e.text), c.text);
    }
}

TEST(ErrorListParse, NothingToParse)
{
    EXPECT_EQ(ErrorList::ParseLine(nullptr), ErrorList::kInvalidArgument);
    char empty[] = "";
    e_error e{empty, 1, 2, 1};
    EXPECT_EQ(ErrorList::ParseLine(&e), 0x10000000);
    EXPECT_EQ(e.source, 0);
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.type, 0);
    // Null text gives the same result code as empty text, while a null record has a code of its
    // own.
    e_error none{nullptr, 1, 2, 1};
    EXPECT_EQ(ErrorList::ParseLine(&none), 0x10000000);
}

TEST(ErrorList, ZeroObjectGivesAnEmptyList)
{
    ErrorList list;
    EXPECT_EQ(list.Fill(0, 1), 0x10000000);
    EXPECT_EQ(list.Fill(0, 0), 0x10000000);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Get(0), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.GetText(0), nullptr);
    EXPECT_EQ(list.GetErrorCount(), 0);
    EXPECT_EQ(list.GetByType(0, 1), nullptr);
    EXPECT_EQ(list.log, nullptr);
}
