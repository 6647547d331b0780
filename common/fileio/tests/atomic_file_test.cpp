#include "orx/AtomicFile.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile)
{
    const orx::test::TempFolder t("atomic");
    const fs::path p = t / "project.kdn";
    ASSERT_TRUE(orx::writeFileAtomic(p, "first"));
    ASSERT_TRUE(orx::writeFileAtomic(p, std::string("a\0b\r\n", 5)));
    EXPECT_EQ(slurp(p), std::string("a\0b\r\n", 5));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFile)
{
    const orx::test::TempFolder t("atomic");
    const fs::path p = t / "config.xml";
    ASSERT_TRUE(orx::writeFileAtomic(p, "old"));

    std::string error;
    // A folder where the file should go, and a parent that is a file.
    fs::create_directories(t / "dir.xml");
    EXPECT_FALSE(orx::writeFileAtomic(t / "dir.xml", "new", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(orx::writeFileAtomic(p / "child", "new", &error));
    EXPECT_EQ(slurp(p), "old");
}
