/*
 * Checks writeFileAtomic on real files in a temporary folder: content is replaced exactly, a
 * failed write leaves the old file, and a link or a full folder at the name is moved aside and
 * reported.
 */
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
    // The explicit length 5 keeps the NUL inside the string; the bytes must come back without
    // being cut there or having line ends changed.
    ASSERT_TRUE(orx::writeFileAtomic(p, std::string("a\0b\r\n", 5)));
    EXPECT_EQ(slurp(p), std::string("a\0b\r\n", 5));
    // One entry means that neither a temporary file nor an aside copy was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFile)
{
    const orx::test::TempFolder t("atomic");
    const fs::path p = t / "config.xml";
    ASSERT_TRUE(orx::writeFileAtomic(p, "old"));

    std::string error;
    // A parent that is a file.
    EXPECT_FALSE(orx::writeFileAtomic(p / "child", "new", &error));
    // The failure comes from clearOwnName: lstat below a regular file gives ENOTDIR, not ENOENT,
    // so no temporary file is ever made.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(slurp(p), "old");
}

// A link is never written through, nor a folder's contents lost: they go
// aside, and the writer is told.
TEST(AtomicFile, WhatStandsAtTheNameGoesAsideAndIsTold)
{
    const orx::test::TempFolder t("atomic");
    std::ofstream(t / "elsewhere") << "theirs";
    fs::create_symlink(t / "elsewhere", t / "uid");
    // The inner folder makes rmdir fail, so "url" is moved aside and not removed as empty.
    fs::create_directories(t / "url" / "inside");
    for (const char* name : {"uid", "url"}) {
        SCOPED_TRACE(name);
        std::string error, done;
        ASSERT_TRUE(orx::writeFileAtomic(t / name, "ours", &error, &done)) << error;
        EXPECT_EQ(slurp(t / name), "ours");
        // symlink_status does not follow links, so a link left at the name would fail here even if
        // it led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / name)));
        EXPECT_NE(done.find("moved it aside to " + (t / name).string() + ".aside-1"), std::string::npos) << done;
    }
    EXPECT_EQ(slurp(t / "elsewhere"), "theirs");
    EXPECT_TRUE(fs::is_symlink(t / "uid.aside-1"));
    EXPECT_TRUE(fs::is_directory(t / "url.aside-1" / "inside"));
}
