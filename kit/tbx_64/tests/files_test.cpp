/*
 * Runs file, path, number, array, mutex and module helpers and compares their results with literal
 * values. The file cases build real files in a TempFolder, call the helper under test and, where
 * exact bytes matter, read the outcome back through readAll. Calls that return a status are
 * expected to give 0 on success and 0x10000000 on failure. The module case needs TBX64_TESTMOD to
 * be defined by the build as something Load can open.
 */
#include "orx/test/TempFolder.h"
#include "tbx_64/CstDynamicModule.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/CstMutex.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Binary mode keeps "\r\n" as two bytes, so line endings can be compared exactly. A file that
// can't be opened gives an empty string.
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(FileListing, ExtensionsWithoutCaseSortedByNameFullPaths)
{
    orx::test::TempFolder dir("tbxlist");
    for (const char* n : {"b.JPG", "a.jpg", "c.png", "d.tif", "e.jpeg", "noext", "f.jpg.txt", "g.Png"})
        dir.write(n, "x");
    // A folder with a matching extension: it is in none of the expected lists, so the listing must
    // take files only.
    std::filesystem::create_directories(dir / "folder.jpg");
    struct Case {
        const char* list;
        std::vector<std::string> names;
    };
    // The list is split at semicolons and an entry must equal the whole extension, so "jp" finds
    // nothing. The last dot decides: "f.jpg.txt" is a txt. Empty entries match nothing, not even
    // "noext".
    const Case cases[] = {
        {"jpg", {"a.jpg", "b.JPG"}},
        {"JPG;png", {"a.jpg", "b.JPG", "c.png", "g.Png"}},
        {"png;", {"c.png", "g.Png"}},
        {";;", {}},
        {"", {}},
        {"jp", {}},
        {"txt;tif", {"d.tif", "f.jpg.txt"}},
    };
    for (const Case& c : cases) {
        int count = -1;
        char** paths = stosFindFilesByExtension(dir.str().c_str(), c.list, &count);
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i)
            got.push_back(paths[i]);
        // One free is all the caller does for the result, so the strings are copied into got
        // first.
        std::free(paths);
        std::vector<std::string> want;
        for (const std::string& n : c.names)
            want.push_back((dir / n).string());
        EXPECT_EQ(got, want) << "list \"" << c.list << "\"";
    }
    // Starts at -1 so that the 0 below proves the count is written even when the folder doesn't
    // exist.
    int count = -1;
    EXPECT_EQ(stosFindFilesByExtension((dir / "missing").string().c_str(), "jpg", &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(FileListing, StopsAt1024AfterSorting)
{
    orx::test::TempFolder dir("tbxlist");
    for (int i = 0; i < 1030; ++i) {
        char name[32];
        // Names are created from 1029 down to 0, against the sorted order, and zero-padded so that
        // name order equals number order.
        std::snprintf(name, sizeof name, "f%04d.png", 1029 - i);
        dir.write(name, "");
    }
    int count = 0;
    char** paths = stosFindFilesByExtension(dir.str().c_str(), "png", &count);
    ASSERT_EQ(count, 1024);
    EXPECT_EQ(std::string(paths[0]), (dir / "f0000.png").string());
    // Holds only if the sort comes before the cut: f1024 to f1029 are the six dropped names,
    // although they were created first.
    EXPECT_EQ(std::string(paths[1023]), (dir / "f1023.png").string());
    std::free(paths);
}

TEST(Files, CreateWriteLinesSeekAndReadBack)
{
    orx::test::TempFolder dir("tbxfile");
    const std::string path = (dir / "out.txt").string();
    CstFile f;
    ASSERT_EQ(f.Create(path.c_str()), 0);
    EXPECT_EQ(f.WriteTextLine("line %d", 1), 0);
    EXPECT_EQ(f.Write("ABCDEF", 6), 6u);
    EXPECT_EQ(f.Seek64(-3, 2), 0);
    EXPECT_EQ(f.Write("x", 1), 1u);
    EXPECT_EQ(f.Seek64(0, 3), 0x10000000);
    f.Close();
    EXPECT_EQ(readAll(path), "line 1\r\nABCxEF");

    ASSERT_EQ(f.OpenReadOnly(path.c_str()), 0);
    EXPECT_EQ(f.GetSize(), 14u);
    // Zeroed, so the six bytes read below are followed by a terminator and can be compared as a C
    // string.
    char buf[8] = {};
    EXPECT_EQ(f.Seek64(8), 0);
    EXPECT_EQ(f.Read(buf, 100), 6u) << "a read past the end gives what there is";
    EXPECT_STREQ(buf, "ABCxEF");
    EXPECT_EQ(f.OpenReadOnly(dir.str().c_str()), 0x10000000) << "a folder is no file";
    EXPECT_EQ(stosFileExists(path.c_str()), 1);
    EXPECT_EQ(stosFileExists((dir / "none").string().c_str()), 0);
    EXPECT_EQ(stosFileExists(""), 0);
}

TEST(Files, HandleGivesTheLastWriteTime)
{
    orx::test::TempFolder dir("tbxfile");
    dir.write("a.glsl", "void main(){}");
    const std::string path = (dir / "a.glsl").string();
    // The first entry is the access time, the second the write time. They differ so that reading
    // the wrong one shows: 1600000000 s and 123456789 ns must come back as one nanosecond count.
    timespec times[2] = {{1000, 0}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    CstosFile f;
    ASSERT_EQ(f.OpenReadOnly(path.c_str()), 0);
    EXPECT_EQ(stosGetFileLastWriteTime(f.GetHandle()), 1600000000123456789ull);
    EXPECT_EQ(stosGetFileLastWriteTime(-1), 0u);
}

TEST(Files, MemoryFileAndLineFile)
{
    CstMemFile m;
    m.Write("abc", 3);
    // Writing three bytes from offset 1 overwrites "bc" and ends at offset 4, so the size grows
    // from 3 to 4.
    m.Seek64(1);
    m.Write("XYZ", 3);
    EXPECT_EQ(m.GetSize(), 4u);
    EXPECT_STREQ(m.GetBuffer(), "aXYZ");
    char two[2];
    // Two bytes before the end leave two to read, so a request for five returns 2 and just fills
    // the array.
    m.Seek64(-2, 2);
    EXPECT_EQ(m.Read(two, 5), 2u);
    EXPECT_EQ(m.Seek64(-1, 0), 0x10000000);

    orx::test::TempFolder dir("tbxfile");
    // Mixed line endings and no final newline: loading accepts both endings, and saving below
    // writes "\r\n" after every line, the last one included.
    dir.write("in.txt", "one\r\ntwo\nthree");
    CstqLineFile lines;
    ASSERT_EQ(lines.Load((dir / "in.txt").string().c_str()), 0);
    ASSERT_EQ(lines.GetLineCount(), 3);
    EXPECT_STREQ(lines.GetLine(1), "two");
    EXPECT_EQ(lines.GetLine(3), nullptr);
    lines.AddLine("n=%d", 4);
    ASSERT_EQ(lines.Save((dir / "out.txt").string().c_str()), 0);
    EXPECT_EQ(readAll(dir / "out.txt"), "one\r\ntwo\r\nthree\r\nn=4\r\n");
    EXPECT_NE(lines.Save((dir / "no" / "out.txt").string().c_str()), 0);
}

TEST(PathHelpers, NameFolderAndExtension)
{
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* ext;
    };
    // The folder keeps its trailing slash and the extension has no dot. A dot in a folder name
    // doesn't count, so "/media/x.y/noext" has no extension.
    const Case cases[] = {
        {"/media/clips/a.rvs", "a.rvs", "/media/clips/", "rvs"},
        {"a.b.TIFF", "a.b.TIFF", "", "TIFF"},
        {"/media/x.y/noext", "noext", "/media/x.y/", ""},
        {"/media/", "", "/media/", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char name[260], folder[260], ext[32];
        EXPECT_STREQ(stGetFileNameFromPath(name, c.path), c.name) << c.path;
        EXPECT_STREQ(stGetPathFromString(folder, c.path), c.folder) << c.path;
        EXPECT_STREQ(stGetFileExtension(ext, c.path), c.ext) << c.path;
    }
    // The folder part has 402 characters, so it is cut to 259 plus the terminator, which fills the
    // 260-byte buffer.
    const std::string longPath = "/" + std::string(400, 'd') + "/f";
    char folder[260];
    EXPECT_EQ(std::strlen(stGetPathFromString(folder, longPath.c_str())), 259u);
}

TEST(Numbers, SawToothAndClamp)
{
    // Rows hold value, period and expected result. Negative values wrap upward, so -1 with period
    // 5 gives 4 where the % operator would give -1. A period of 0 or less gives 0 instead of
    // dividing.
    const int saw[][3] = {{0, 5, 0}, {4, 5, 4}, {5, 5, 0}, {12, 5, 2}, {-1, 5, 4}, {-10, 5, 0}, {3, 0, 0}, {3, -2, 0}};
    for (const auto& c : saw)
        EXPECT_EQ(stSawToothForPositiveInt(c[0], c[1]), c[2]) << c[0] << " % " << c[1];
    EXPECT_EQ(stClampDP(-0.5, 0.0, 1.0), 0.0);
    EXPECT_EQ(stClampDP(0.25, 0.0, 1.0), 0.25);
    EXPECT_EQ(stClampDP(7.0, 0.0, 1.0), 1.0);
}

TEST(LinearArray, DeleteClosesTheGap)
{
    CstmLinearArray a(sizeof(int), 2);
    for (int i = 0; i < 5; ++i)
        *static_cast<int*>(a.laAdd(1, 1)) = i;
    // Removing index 1 from 0,1,2,3,4 leaves 0,2,3,4. Index 3 is then the 4, and once that is gone
    // index 3 equals the count and is refused.
    EXPECT_EQ(a.laDelete(1), 0);
    EXPECT_EQ(a.laDelete(3), 0);
    EXPECT_EQ(a.laDelete(3), 0x10000000);
    ASSERT_EQ(a.count, 3u);
    EXPECT_EQ(*static_cast<int*>(a.laGetAddress(0)), 0);
    EXPECT_EQ(*static_cast<int*>(a.laGetAddress(1)), 2);
    EXPECT_EQ(*static_cast<int*>(a.laGetAddress(2)), 3);
}

TEST(MutexAndTime, TimedLockGivesUpAndClockIsMonotonic)
{
    CstMutex m;
    EXPECT_EQ(m.Lock(), 0);
    // The lock must be held by another thread for the wait to time out. Without a working timeout
    // join would hang, because this thread unlocks only afterwards.
    std::thread other([&] { EXPECT_EQ(m.Lock(10), 0x10000000); });
    other.join();
    m.Unlock();
    EXPECT_EQ(m.Lock(10), 0);
    m.Unlock();
    double t0 = appGetTime();
    double t1 = appGetTime();
    // Two calls in a row may return the same time, so equality is allowed.
    EXPECT_GE(t1, t0);
    EXPECT_GT(t0, 0.0);
}

TEST(DynamicModule, LoadsFindsAndRefuses)
{
    CstDynamicModule mod;
    EXPECT_EQ(mod.GetFunc("tbx64TestModuleAnswer"), nullptr);
    ASSERT_EQ(mod.Load(TBX64_TESTMOD), 0);
    // The cast has to match the function's real signature, as nothing checks it.
    auto fn = reinterpret_cast<int (*)()>(mod.GetFunc("tbx64TestModuleAnswer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(mod.GetFunc("noSuchFunction"), nullptr);
    // A failed Load also drops the module loaded before, so fn must not be called from here on.
    EXPECT_EQ(mod.Load("/nonexistent/module.so"), 0x10000000);
    EXPECT_FALSE(mod.IsLoaded());
}
