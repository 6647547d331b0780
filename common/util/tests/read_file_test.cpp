/*
 * Checks that a regular file is read byte for byte, and that a missing file, an empty one and a
 * folder give 0.
 */
#include "orx/util.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using plat_test::TempFolder;

TEST(ReadFile, ReadsRegularFilesWholeAndNothingElse)
{
    TempFolder dir;
    // The length is passed because the data starts with a zero byte.
    const std::string bytes("\x00\x01\xFF\r\n\x1A" "end", 9);
    std::ofstream(dir / "data.bin", std::ios::binary) << bytes;
    std::ofstream(dir / "empty.bin");
    std::filesystem::create_directory(dir / "folder");

    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(util_ReadFile(dir / "data.bin", out), bytes.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes);

    for (const std::string name : {"missing.bin", "empty.bin", "folder"}) {
        // Filled beforehand, so a buffer that is not cleared shows up.
        out.assign(3, 7);
        EXPECT_EQ(util_ReadFile(dir / name, out), 0u) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
}
