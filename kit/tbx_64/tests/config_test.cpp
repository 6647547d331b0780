/*
 * Pins down how the INI reader and the section reader treat hand-written text. Each test loads
 * text from memory and asks the typed getters for good, malformed and missing values. The shared
 * rule is that a bad or missing single value gives the caller's default.
 */
#include "tbx_64/CstosINIFile.h"
#include "tbx_64/CtbxBXML_Section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(IniFile, TypedGettersFallBackToTheirDefaults)
{
    // Mixes CRLF and LF, spaces around a key and its value, a line without an equals sign and a
    // section that comes back later.
    const std::string text = "[PH_MAIN]\r\nMAINVOL=0.5000\r\n\r\n[log_ch1]\r\n ROUTE_MASK = -2147483648 \r\nMAINVOL=abc\r\n"
                             "; a comment\r\nNOEQUALS\r\nBIG=99999999999\r\n[PH_MAIN]\r\nEXTRA=1\n";
    CstosINIFile ini;
    ini.LoadFromText(text.data(), text.size());
    EXPECT_EQ(ini.GetSectionCount(), 2) << "a repeated section adds to the first";
    EXPECT_DOUBLE_EQ(ini.GetDouble("ph_main", "mainvol", 1.0), 0.5);
    EXPECT_EQ(ini.GetInt("PH_MAIN", "EXTRA", 0), 1);
    // The lowest int32 must still parse, while BIG below must not.
    EXPECT_EQ(ini.GetInt("LOG_CH1", "ROUTE_MASK", 2), INT32_MIN);
    EXPECT_DOUBLE_EQ(ini.GetDouble("LOG_CH1", "MAINVOL", 1.0), 1.0) << "not a number";
    EXPECT_EQ(ini.GetInt("LOG_CH1", "BIG", 7), 7) << "out of range";
    EXPECT_EQ(ini.GetInt("LOG_CH9", "ROUTE_MASK", 512), 512);
    EXPECT_STREQ(ini.GetText("LOG_CH1", "NOEQUALS", "none"), "none");
    EXPECT_EQ(ini.Load("/nonexistent/file.ini"), 0x10000000);
}

TEST(BXMLSection, ReadsTypedSectionsKeysAndRanges)
{
    const std::string xml = R"(<?xml version="1.0"?>
<section type="DMX_DEVICES" name="rig">
  <section type="dmx_device" name="spot">
    <key name="POS">3</key>
    <key name="RANGE"> 0, 65535 </key>
    <key name="BAD">3x</key>
  </section>
  <other/>
  <section type="DMX_DEVICE" name="wash"/>
</section>)";
    CtbxBXML_Section s;
    ASSERT_EQ(s.LoadFromText(xml.data(), xml.size()), 0);
    EXPECT_STREQ(s.GetName(), "rig");
    // The element named other is skipped, so wash is child 1.
    EXPECT_EQ(s.GetChildCount(), 2);
    CtbxBXML_Section* spot = s.GetChild(0);
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(spot->IsType("DMX_DEVICE"), 1);
    EXPECT_EQ(spot->GetKeyInt("pos", 0), 3);
    // A number with trailing text is rejected whole, not read as 3.
    EXPECT_EQ(spot->GetKeyInt("BAD", -1), -1);
    EXPECT_EQ(spot->GetKeyInt("LEN", 1), 1);
    int range[2] = {};
    EXPECT_EQ(spot->GetKeyIntArray("RANGE", range, 2), 2);
    EXPECT_EQ(range[1], 65535);
    EXPECT_EQ(spot->GetKeyIntArray("BAD", range, 2), 0);
    EXPECT_EQ(s.GetChild(2), nullptr);

    std::string deep;
    // The 200 sections are all closed again, so depth alone is the reason to refuse them.
    for (int i = 0; i < 200; ++i)
        deep += "<section type=\"X\">";
    for (int i = 0; i < 200; ++i)
        deep += "</section>";
    EXPECT_EQ(s.LoadFromText(deep.data(), deep.size()), 0x10000000) << "nesting is bounded";
    EXPECT_EQ(s.LoadFromText("<section", 8), 0x10000000);
    // A failed load leaves no children of the earlier good one behind.
    EXPECT_EQ(s.GetChildCount(), 0);
}
