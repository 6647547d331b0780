// Text layout over a font of made-up metrics: every glyph 8 wide and 10
// tall above the baseline, advancing 10; the space advances 5.
#include "tb-gl/Font.h"

#include <gtest/gtest.h>

#include <string>

using tb::gl::e_fontdglyph;
using tb::gl::Font;
using tb::gl::FontGlyphVector;

namespace {

class Layout : public ::testing::Test {
protected:
    // Glyphs go in by rising code from 32, so code c sits at index c - 32. The line height of 16
    // is the ascent of 12 plus the 4 below the baseline.
    void SetUp() override
    {
        font.scale = 1;
        font.ascent = 12;
        font.descent = -4;
        font.pixHeight = 16;
        for (int c = 32; c <= 255; ++c) {
            tb::gl::e_fontglyph g;
            g.code = c;
            g.xoff = 0;
            g.yoff = -10;
            g.w = c == 32 ? 0 : 8;
            g.h = c == 32 ? 0 : 10;
            g.xadvance = c == 32 ? 5 : 10;
            font.glyphs.push_back(g);
        }
    }

    bool lay(const std::string& text, float maxWidth = 1000, unsigned align = 0)
    {
        return gv.Process(&font, maxWidth, 0, 0, 0, 1, 1, align, text);
    }

    // The laid-out record of the text's byte i (the first with it).
    const e_fontdglyph& at(int i)
    {
        // Searches from the front. A miss fails the test but still returns an empty record, so the
        // caller's reference stays valid.
        for (const e_fontdglyph& g : gv.v)
            if (g.charIndex == i)
                return g;
        static e_fontdglyph none;
        ADD_FAILURE() << "no record for " << i;
        return none;
    }

    std::string lineText(size_t line)
    {
        std::string s;
        // Both ends of a line are inclusive. A record without a glyph that is not a tab or line
        // end character is shown as '|', which is how the end mark appears in the expected
        // strings.
        for (const e_fontdglyph* g = gv.lines[line].first; g <= gv.lines[line].last; ++g)
            s += g->glyph || g->code == 10 || g->code == 13 || g->code == 9 ? char(g->code) : '|';
        return s;
    }

    Font font;
    FontGlyphVector gv;
};

} // namespace

TEST_F(Layout, TabsAdvanceToTheNextStop)
{
    ASSERT_TRUE(lay("a\tb"));
    // The tab starts at 10, after the a, and fills up to the stop at 100. With a tab size of 0 it
    // takes no room and b follows at 10.
    EXPECT_EQ(at(1).w, 90);
    EXPECT_EQ(at(2).x, 100);
    gv.setTabPixSize(0);
    ASSERT_TRUE(lay("a\tb"));
    EXPECT_EQ(at(1).w, 0);
    EXPECT_EQ(at(2).x, 10);
}

TEST_F(Layout, LineEndsMakeLinesAndOnlyAnOpenLastLineGetsAnEndMark)
{
    ASSERT_TRUE(lay("ab\n"));
    ASSERT_EQ(gv.lines.size(), 1u);
    EXPECT_EQ(gv.size(), 3u);
    EXPECT_EQ(gv.lines[0].last->code, 10);

    ASSERT_TRUE(lay("ab\r\ncd"));
    // The carriage return and the line feed each end a line, so the line feed stands alone on the
    // second.
    ASSERT_EQ(gv.lines.size(), 3u);
    EXPECT_EQ(lineText(0), "ab\r");
    EXPECT_EQ(lineText(1), "\n");
    EXPECT_EQ(lineText(2), "cd|");
    EXPECT_EQ(gv.lines[2].y, 32);
    // The end mark's index is the text length, one past the last byte.
    EXPECT_EQ(gv.v.back().charIndex, 6);
}

TEST_F(Layout, WordsWrapWholeAndAWordWiderThanTheLineBreaksInside)
{
    // "abc " fits in 40, "abc def" does not: the space ends the first line.
    ASSERT_TRUE(lay("abc def", 40));
    ASSERT_EQ(gv.lines.size(), 2u);
    EXPECT_EQ(lineText(0), "abc ");
    EXPECT_EQ(lineText(1), "def|");
    EXPECT_EQ(at(4).x, 0);
    // The second baseline is at 16 and the glyph's top lies 10 above it.
    EXPECT_EQ(at(4).y, 16 - 10);

    // One glyph past the limit stays on each full line.
    ASSERT_TRUE(lay("abcdefgh", 35));
    ASSERT_EQ(gv.lines.size(), 2u);
    EXPECT_EQ(lineText(0), "abcd");
    // The last line is full as well, and it closes without an end mark.
    EXPECT_EQ(lineText(1), "efgh");
    EXPECT_EQ(at(4).x, 0);
}

TEST_F(Layout, AlignmentCentresRightAlignsAndJustifiesAllButParagraphEnds)
{
    ASSERT_TRUE(lay("ab", 100, 1));
    EXPECT_EQ(at(0).x, 40);  // the line is 20 wide up to its end mark
    ASSERT_TRUE(lay("ab", 100, 2));
    // The line's 20 units end at the right edge of 100.
    EXPECT_EQ(at(0).x, 80);

    ASSERT_TRUE(lay("ab cd\nef gh ij", 60, 3));
    ASSERT_EQ(gv.lines.size(), 3u);
    EXPECT_EQ(lineText(1), "ef gh ");
    EXPECT_EQ(at(1).x, 10);  // ends with a line feed: as laid out
    // Byte 10 is the h. Without justification it would start at 35; the space after it does not
    // count towards the edge.
    EXPECT_EQ(at(10).x + at(10).w, 60);  // wrapped: from edge to edge
}

TEST_F(Layout, PixelPositionsMapToLinesAndCharacters)
{
    ASSERT_TRUE(lay("ab\ncd"));
    int unused = 0;
    EXPECT_EQ(gv.getLineIndexByPixPos(0, -100, 0, 0), -1);
    EXPECT_EQ(gv.getLineIndexByPixPos(0, 100, 0, 0), -2);
    // A line reaches from 12 above its baseline to 4 below, so y = 10 belongs to the second line,
    // whose baseline is 16.
    EXPECT_EQ(gv.getLineIndexByPixPos(0, 10, 0, 0), 1);
    EXPECT_EQ(gv.getCharIndexByPixPos(0, -100, 0, 0, unused), 0);
    EXPECT_EQ(gv.getCharIndexByPixPos(0, 100, 0, 0, unused), int(gv.size()));
    // On the second line c covers 0 to 10 and d starts at 10, so x = 12 hits d, which is byte 4.
    EXPECT_EQ(gv.getCharIndexByPixPos(12, 10, 0, 0, unused), 4);
    // There is no line below, so the index stays. Going up from d lands on b, in the same column.
    EXPECT_EQ(gv.jumpToLine(4, 1), 4);
    EXPECT_EQ(gv.jumpToLine(4, -1), 1);
    EXPECT_EQ(gv.jumpToBeginOfLine(4), 3);
    EXPECT_EQ(gv.jumpToEndOfLine(1), 2);
    float caret[2];
    // An index past the end still gives a position, on the last line, and the return value is the
    // caller's own array.
    EXPECT_EQ(gv.getCaretPos(caret, 99), caret);
    EXPECT_EQ(caret[1], 16);
}

TEST_F(Layout, RefusedInputLeavesTheBoxAsItWas)
{
    ASSERT_TRUE(lay("ab"));
    const glm::vec4 box = gv.getBB();
    // Left, top, right and bottom: two advances wide, from the ascent above the baseline to the
    // descent below it.
    EXPECT_EQ(box, glm::vec4(0, -12, 20, 4));
    EXPECT_FALSE(lay("cd", 0));
    EXPECT_FALSE(lay(""));
    EXPECT_FALSE(gv.Process(nullptr, 100, 0, 0, 0, 1, 1, 0, "x"));
    // The refused calls drop the old records even though the box survives.
    EXPECT_EQ(gv.size(), 0u);
    EXPECT_EQ(gv.getBB(), box);
}
