#include "orx/util.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

TEST(ToLower, LowersAsciiLettersOnly)
{
    EXPECT_EQ(util_ToLower("MixED.JPG @[`{ 09"), "mixed.jpg @[`{ 09");
    // UTF-8 and Latin-1 capitals stay as they are.
    EXPECT_EQ(util_ToLower("\xC3\x89T\xC9"), "\xC3\x89t\xC9");
}

TEST(AppendFormat, AppendsAndCutsAt4095Characters)
{
    std::string s = "x=";
    EXPECT_EQ(&util_AppendFormat(s, "%d/%s", 42, "ok"), &s);
    EXPECT_EQ(s, "x=42/ok");

    const std::string big(5000, 'a');
    std::string cut = "<";
    util_AppendFormat(cut, "%s", big.c_str());
    EXPECT_EQ(cut, "<" + big.substr(0, 4095));

    std::string line = "head ";
    EXPECT_EQ(&util_AppendLine(line, "%s", big.c_str()), &line);
    EXPECT_EQ(line, "head " + big.substr(0, 4095) + "\r\n");
    std::string empty;
    EXPECT_EQ(util_AppendLine(empty, "%s", ""), "\r\n");
}

TEST(SplitString, SeparatorsQuotesAndEnds)
{
    struct Case {
        std::string text;
        char separator;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"", ',', {}},
        {",", ',', {""}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a"}},
        {"a,b,,", ',', {"a", "b", ""}},
        {"\"x,y\"", ',', {"x,y"}},
        {"k=\"a b\" c", ' ', {"k=a b", "c"}},
        {"\"x\",y", ',', {"x", "y"}},
        // The character after a closing quote is an ordinary one, even a quote.
        {"\"a\"\"b\"", ',', {"a\"b"}},
        {"\"open,end", ',', {"open,end"}},
        {"\"\",x", ',', {"", "x"}},
        {"a\"\"", ',', {"a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tokens{"left", "over"};
        EXPECT_EQ(util_SplitString(c.text, tokens, c.separator), c.tokens.size()) << c.text;
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

// The whole text or nothing: a reading of its leading part would take "5x"
// as 5 and "abc" as 0, a level that mutes the show.
TEST(ReadPlainDecimal, TakesOnlyWholePlainDecimalsADoubleHolds)
{
    const std::pair<std::string, double> plain[] = {
        {"12", 12}, {"-3.5", -3.5}, {".5", 0.5}, {"5.", 5}, {"+4e1", 40},
        {"1E-2", 0.01}, {"0", 0}, {"1e308", 1e308}, {"-1e300", -1e300}, {"007", 7},
    };
    for (const auto& [text, value] : plain) {
        double out = -1;
        EXPECT_TRUE(util_ReadPlainDecimal(text, out)) << text;
        EXPECT_EQ(out, value) << text;
    }
    const std::vector<std::string> refused = {
        "", " ", "abc", "5x", " 5", "5 ", "0x40", "0x1p3", "nan", "-nan", "inf", "-Infinity",
        "1e999", "-1e999", "1e", "1e+", ".", "-", "+", "e5", "1.2.3", "1,5", std::string("5\0", 2),
    };
    for (const std::string& text : refused) {
        double out = 42;
        EXPECT_FALSE(util_ReadPlainDecimal(text, out)) << text;
        EXPECT_EQ(out, 42) << text << " leaves the value alone";
    }
}

// The numbers a show keeps reach the status, TCP and OSC as floats: what
// a float does not hold would be printed as null or inf.
TEST(ReadShowDecimal, TakesOnlyWhatAFloatHolds)
{
    for (const char* text : {"3.4e38", "-3.4e38", "1e-300", "0", "12.5"}) {
        double out = -1;
        EXPECT_TRUE(util_ReadShowDecimal(text, out)) << text;
        EXPECT_EQ(out, std::strtod(text, nullptr)) << text;
    }
    for (const char* text : {"3.5e38", "1e39", "-1e39", "1e300", "1e999", "abc", ""}) {
        double out = 42;
        EXPECT_FALSE(util_ReadShowDecimal(text, out)) << text;
        EXPECT_EQ(out, 42) << text << " leaves the value alone";
    }
}

TEST(Utf8ToLatin1, KeepsLatin1BlanksTheRestAndStopsAtCutsAndZeros)
{
    struct Case {
        std::string utf8;
        std::string latin1;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xC2\x80\xC3\xBF", "\x80\xFF"},
        {"1\xE2\x82\xAC", "1 "},                  // U+20AC is past Latin-1
        {"\xF0\x9F\x98\x80!", " !"},               // so is U+1F600
        {"\xF8\x88\x80\x80\x80|\xFC\x84\x80\x80\x80\x80|", " | |"},
        {"a\x80\xBF\xFE\xFF" "b", "a    b"},       // stray bytes, one blank each
        {"\xC0\x80x", " x"},                       // an encoded zero is no terminator
        {"\xC3" "A", "\xC1"},                      // following bytes are not checked
        {"ab\xE2\x82", "ab"},                      // cut-off sequence ends the text
        {std::string("x\0y", 3), "x"},
    };
    for (const Case& c : cases) {
        std::vector<char> text{'o', 'l', 'd'};
        EXPECT_EQ(util_Utf8ToLatin1(c.utf8, text), c.latin1.size());
        EXPECT_EQ(std::string(text.begin(), text.end()), c.latin1);
        EXPECT_EQ(text.data()[text.size()], '\0') << "the text must stay zero-terminated";
        EXPECT_EQ(util_Utf8ToLatin1(c.utf8), c.latin1);
    }
}
