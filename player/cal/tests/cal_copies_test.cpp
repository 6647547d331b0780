// The copies of calibration files that requesting threads read for the GL
// thread: every target of a show is kept until it is opened, in memory
// rather than one descriptor each, and a process that cannot make a memory
// file has its calibrations read from their paths. This program makes memory files fail on demand with a
// memfd_create of its own.
#include "cal/CalFileCopies.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::atomic<bool> noMemoryFiles{false};

} // namespace

extern "C" __attribute__((visibility("default"))) int memfd_create(const char* name, unsigned int flags)
{
    static const auto real = reinterpret_cast<int (*)(const char*, unsigned int)>(::dlsym(RTLD_NEXT, "memfd_create"));
    if (noMemoryFiles) {
        errno = EMFILE;
        return -1;
    }
    return real(name, flags);
}

namespace {

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A show of many more targets than a store of a few: each one's copy is
// there when its open comes, holding the file as it was read.
TEST(CalFileCopies, EveryTargetOfALargeShowIsKeptUntilItsOpen)
{
    orx::test::TempFolder d("cal_copies");
    orx::CalFileCopies copies;
    copies.setLimit(1024);
    constexpr int kTargets = 200;
    for (int i = 0; i < kTargets; ++i) {
        d.write("t" + std::to_string(i) + ".hzx", "target " + std::to_string(i));
        copies.read((d / ("t" + std::to_string(i) + ".hzx")).string());
    }
    for (int i = 0; i < kTargets; ++i) {
        const std::string path = (d / ("t" + std::to_string(i) + ".hzx")).string();
        d.write("t" + std::to_string(i) + ".hzx", "changed since");
        const auto copy = copies.take(path);
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_EQ(bytesOf(copy->open().path()), "target " + std::to_string(i));
        EXPECT_EQ(copies.take(path), nullptr) << "taken once";
    }
}

// The descriptors the process holds.
size_t openDescriptors()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Kept copies wait in memory: a store filled to its count (edits naming
// targets that never open) holds no descriptor for them, and an open
// holds one only while its reader reads.
TEST(CalFileCopies, KeptCopiesHoldNoDescriptor)
{
    orx::test::TempFolder d("cal_copies");
    orx::CalFileCopies copies;
    copies.setLimit(1024);
    const size_t before = openDescriptors();
    for (size_t i = 0; i < orx::CalFileCopies::kKept + 10; ++i) {
        d.write("t" + std::to_string(i) + ".hzx", "target");
        copies.read((d / ("t" + std::to_string(i) + ".hzx")).string());
    }
    EXPECT_LE(openDescriptors(), before + 2);
    const auto copy = copies.take((d / "t1030.hzx").string());
    ASSERT_NE(copy, nullptr);
    {
        const orx::CalFileCopy::Reading reading = copy->open();
        EXPECT_EQ(bytesOf(reading.path()), "target");
    }
    EXPECT_LE(openDescriptors(), before + 2);
}

// What a copy opens: a memory file, nothing for a file that cannot be
// read, and the path itself where no memory file can be made.
TEST(CalFileCopies, ACopyWithoutAMemoryFileReadsThePath)
{
    orx::test::TempFolder d("cal_copies");
    d.write("wall.hzx", "wall");
    const std::string wall = (d / "wall.hzx").string();
    const orx::CalFileCopy copy(wall, 1024);
    {
        const orx::CalFileCopy::Reading inMemory = copy.open();
        EXPECT_EQ(inMemory.path().rfind("/proc/self/fd/", 0), 0u) << inMemory.path();
        EXPECT_EQ(bytesOf(inMemory.path()), "wall");
    }
    EXPECT_EQ(orx::CalFileCopy((d / "missing.hzx").string(), 1024).open().path(), "");

    noMemoryFiles = true;
    const orx::CalFileCopy::Reading fallBack = copy.open();
    noMemoryFiles = false;
    EXPECT_EQ(fallBack.path(), wall);
    EXPECT_FALSE(copy.nonPlain());
}

} // namespace
