/*
 * Reads a version record written as text, with sections as tables and name=value lines in them.
 * Translations come back as numbers in the order written, and single values are found by a path of
 * table and name, compared without case. A value that is empty is told apart from one that is
 * absent.
 */
#include "plat/version.h"

#include <gtest/gtest.h>

TEST(VersionRecord, ValuesByTableAndNameWithoutCaseAndTranslationsInOrder)
{
    const std::string_view record =
        "; written by hand\r\n"
        "[VarFileInfo]\r\n"
        "Translation = 0407 04E4  0409 04b0\r\n"
        "[StringFileInfo\\040704E4]\r\n"
        "ProductVersion=1.0 beta\r\n"
        "Comments=\r\n"
        "[StringFileInfo\\040904b0]\r\n"
        "ProductVersion=2.0\r\n";
    // Each pair is language then code page, with the language in the low half: 0407 04E4 gives
    // 0x04E40407.
    EXPECT_EQ(plat::versionTranslations(record), (std::vector<uint32_t>{0x04E40407u, 0x04B00409u}));
    EXPECT_EQ(plat::queryVersionValue(record, "\\StringFileInfo\\040704e4\\productversion"), "1.0 beta");
    EXPECT_EQ(plat::queryVersionValue(record, "\\StringFileInfo\\040904b0\\ProductVersion"), "2.0");
    EXPECT_EQ(plat::queryVersionValue(record, "\\StringFileInfo\\040704e4\\Comments"), "");
    EXPECT_EQ(plat::queryVersionValue(record, "\\StringFileInfo\\040904b0\\Comments"), std::nullopt);
    EXPECT_EQ(plat::queryVersionValue(record, "\\StringFileInfo\\041104b0\\ProductVersion"), std::nullopt);
    EXPECT_EQ(plat::queryVersionValue(record, "ProductVersion"), std::nullopt);

    // A word that is no number, half a pair, and a pair in the wrong section each give no
    // translation.
    EXPECT_TRUE(plat::versionTranslations("[VarFileInfo]\nTranslation=lang\n").empty());
    EXPECT_TRUE(plat::versionTranslations("[VarFileInfo]\nTranslation=0409\n").empty());
    EXPECT_TRUE(plat::versionTranslations("[StringFileInfo\\040904b0]\nTranslation=0409 04b0\n").empty());
}
