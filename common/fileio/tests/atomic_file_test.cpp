#include "orx/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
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

struct TempDir {
    fs::path dir = fs::temp_directory_path() / ("atomic_" + std::to_string(std::random_device{}()));
    TempDir() { fs::create_directories(dir); }
    ~TempDir() { fs::remove_all(dir); }
};

} // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile)
{
    TempDir t;
    const fs::path p = t.dir / "project.kdn";
    ASSERT_TRUE(orx::writeFileAtomic(p, "first"));
    ASSERT_TRUE(orx::writeFileAtomic(p, std::string("a\0b\r\n", 5)));
    EXPECT_EQ(slurp(p), std::string("a\0b\r\n", 5));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFile)
{
    TempDir t;
    const fs::path p = t.dir / "config.xml";
    ASSERT_TRUE(orx::writeFileAtomic(p, "old"));

    std::string error;
    // A folder where the file should go, and a parent that is a file.
    fs::create_directories(t.dir / "dir.xml");
    EXPECT_FALSE(orx::writeFileAtomic(t.dir / "dir.xml", "new", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(orx::writeFileAtomic(p / "child", "new", &error));
    EXPECT_EQ(slurp(p), "old");
}
