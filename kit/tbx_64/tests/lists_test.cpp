/*
 * Checks a sliding window of numbers, an array of blocks of varying size, and a file lister with
 * an on-disk cache of image sizes. For the lister, folderAdd says what to look for, UpdateFiles
 * scans, and GetFile then hands out the records. The cache is separate: SetCacheFile names its
 * file before fileCacheLoad or fileCacheSave is called, and entries get in through fileCacheAdd or
 * a load. The damage cases patch a valid cache file byte by byte, so they depend on its exact
 * layout.
 */
#include "orx/test/TempFolder.h"
#include "tbx_64/CtbxDynaFileList.h"
#include "tbx_64/CtbxMath.h"
#include "tbx_64/CtbxMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(StatVector, KeepsTheLastValuesAndTheirFigures)
{
    CtbxMath_DPStatVector v;
    v.Add(5);  // no room yet: ignored
    EXPECT_EQ(v.GetCount(), 0);
    EXPECT_EQ(v.Create(0), 0x10000000);
    ASSERT_EQ(v.Create(2), 0);
    // With room but no values the mean is 0, not the result of dividing by zero.
    EXPECT_EQ(v.GetMean(), 0);
    // The window holds two values, so 3 pushes out 1 and leaves 2 and 3 with mean 2.5. The total
    // count still includes the value that left.
    for (double x : {1.0, 2.0, 3.0})
        v.Add(x);
    EXPECT_EQ(v.GetCount(), 2);
    EXPECT_EQ(v.GetTotalCount(), 3u);
    EXPECT_DOUBLE_EQ(v.GetMean(), 2.5);
    EXPECT_EQ(v.GetMin(), 2);
    EXPECT_EQ(v.GetMax(), 3);
    EXPECT_EQ(v.GetLast(), 3);
    // The window is now 3 and 0, so the minimum has to follow the values that are in it.
    v.Add(0);
    EXPECT_EQ(v.GetLast(), 0);
    EXPECT_EQ(v.GetMin(), 0);
    // Values go but the capacity stays, so the vector can be filled again without another Create.
    v.Reset();
    EXPECT_EQ(v.GetCount(), 0);
    EXPECT_EQ(v.GetCapacity(), 2);
}

TEST(IndexedArray, ItemsOfAnySizeSurviveEveryGrowth)
{
    CtbxMem_IndexedArray a;
    a.SetMemAllocCount(2, 8);  // tiny steps: every few items move the blocks
    std::vector<std::vector<int>> expected;
    for (int i = 0; i < 500; ++i) {
        // Sizes cycle through 0 to 12 ints, so items 0, 13, 26 and so on are empty and must still
        // take an index of their own.
        std::vector<int> item(static_cast<size_t>(i % 13), i);
        ASSERT_EQ(a.Add(item.data(), static_cast<uint32_t>(item.size() * 4)), i);
        expected.push_back(item);
    }
    ASSERT_EQ(a.GetCurrentIndex(), 500u);
    for (size_t i = 0; i < expected.size(); ++i) {
        uint32_t bytes = 0;
        // Fetched after the last Add: growth moves the blocks, so a pointer from Get must not be
        // kept across an Add.
        auto* p = static_cast<int*>(a.Get(i, &bytes));
        ASSERT_EQ(bytes, expected[i].size() * 4) << i;
        if (bytes) {
            EXPECT_EQ(std::vector<int>(p, p + bytes / 4), expected[i]) << i;
        }
    }
    // Starts at 7 so that the 0 below proves a failed Get resets the size.
    uint32_t bytes = 7;
    EXPECT_EQ(a.Get(500, &bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    a.Clear();
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.Get(0), nullptr);
    ASSERT_EQ(a.PreAlloc(1000, 48000), 0);
    // A null source reserves the bytes without copying, and the first int reads as 0. The index
    // starts again at 0 after Clear.
    EXPECT_EQ(a.Add(nullptr, 12), 0);
    EXPECT_EQ(*static_cast<int*>(a.Get(0)), 0);
}

namespace {

// Keeps the list's order but drops the folders, so expected names don't depend on where the
// temporary folder is; "sub/e.jpg" becomes "e.jpg".
std::vector<std::string> names(CtbxDynaFileList& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.GetFileCount(); ++i)
        out.push_back(fs::path(l.GetFile(i)->path).filename().string());
    return out;
}

} // namespace

TEST(DynaFileList, ListsTheFilteredFilesSortedByPath)
{
    orx::test::TempFolder dir("dynalist");
    for (const char* n : {"b.JPG", "a.jpg", "c.png", "d.tif", "noext", "sub/e.jpg"})
        dir.write(n, "xx");
    struct Case {
        const char* filter;
        int flags;
        std::vector<std::string> names;
    };
    // Filters ignore case and accept "jpg", ".PNG" and "*.jpg" alike. An empty filter takes every
    // file, even one without extension. Files in subfolders need the recurse flag, which is why
    // e.jpg is missing from the other rows.
    for (const Case& c : std::vector<Case> {
             {"jpg", 0, {"a.jpg", "b.JPG"}},
             {"*.jpg;.PNG", 0, {"a.jpg", "b.JPG", "c.png"}},
             {"", 0, {"a.jpg", "b.JPG", "c.png", "d.tif", "noext"}},
             {"jpg", tbxDFL_FOLDER_RECURSE, {"a.jpg", "b.JPG", "e.jpg"}},
         }) {
        CtbxDynaFileList l;
        ASSERT_EQ(l.folderAdd(dir.str().c_str(), c.filter, c.flags, 2), 0);
        EXPECT_EQ(l.UpdateFiles(0), static_cast<int>(c.names.size())) << c.filter;
        EXPECT_EQ(names(l), c.names) << c.filter;
    }
    CtbxDynaFileList l;
    l.folderAdd(dir.str().c_str(), "jpg", 0, 2);
    l.UpdateFiles(0);
    const etbxDYNAFILELIST_FILE* a = l.GetFile(0);
    EXPECT_EQ(std::string(a->path), (dir / "a.jpg").string());
    EXPECT_STREQ(a->ext, "jpg");
    EXPECT_EQ(a->size, 2);
    // A newly found file carries the refresh flag, which asks the caller to measure it.
    EXPECT_EQ(a->flags & tbxDFL_FLAG_REFRESH, 1u);
    // Compares addresses: FindFile returns the list's own record, not a copy. The c.png below
    // exists on disk but was filtered out, so it isn't found.
    EXPECT_EQ(l.FindFile(a->path), a);
    EXPECT_EQ(l.FindFile((dir / "c.png").string().c_str()), nullptr);
    EXPECT_EQ(l.GetFile(2), nullptr);
    EXPECT_EQ(l.folderAdd("", "jpg", 0, 2), 0x10000000);
}

TEST(DynaFileList, SizeCacheRoundTripAndChangedFiles)
{
    orx::test::TempFolder dir("dynacache");
    dir.write("img/a.jpg", "aaaa");
    dir.write("img/b.jpg", "bbbb");
    const std::string cache = (dir / "sizes.cache").string();
    {
        // This list ends with its block, so the second one can get the sizes only from the saved
        // file.
        CtbxDynaFileList l;
        l.folderAdd((dir / "img").string().c_str(), "jpg", 0, 2);
        l.SetCacheFile(cache.c_str());
        EXPECT_EQ(l.fileCacheLoad(), 0x10000000);  // none yet
        ASSERT_EQ(l.UpdateFiles(0), 2);
        // The test plays the part of the code that measures images, writing straight into the
        // list's record.
        etbxDYNAFILELIST_FILE* a = l.GetFile(0);
        a->width = 640;
        a->height = 480;
        a->bpp = 24;
        ASSERT_EQ(l.fileCacheAdd(a), 0);
        ASSERT_EQ(l.fileCacheSave(), 0);
    }
    CtbxDynaFileList l;
    l.folderAdd((dir / "img").string().c_str(), "jpg", 0, 2);
    l.SetCacheFile(cache.c_str());
    ASSERT_EQ(l.fileCacheLoad(), 0);
    ASSERT_EQ(l.UpdateFiles(0), 2);
    // Two files are listed but only a.jpg was added to the cache; listing alone adds no entry.
    EXPECT_EQ(l.GetCacheCount(), 1);
    etbxDYNAFILELIST_FILE* a = l.GetFile(0);
    etbxDYNAFILELIST_FILE* e = l.fileCacheFind(a->path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CtbxDynaFileList::diffFileAndCacheTime(a, e), 0);
    EXPECT_EQ(e->width, 640);
    EXPECT_EQ(e->height, 480);
    EXPECT_EQ(e->bpp, 24);
    EXPECT_STREQ(e->ext, "jpg");
    EXPECT_EQ(l.fileCacheFind(l.GetFile(1)->path), nullptr);

    // An unchanged file keeps what was measured across a new listing; a
    // rewritten one asks to be measured again and no longer matches.
    a->width = 640;
    // Clearing the flags marks the file as measured, and the next UpdateFiles must carry both this
    // and the width over.
    a->flags = 0;
    l.UpdateFiles(0);
    EXPECT_EQ(l.GetFile(0)->width, 640);
    EXPECT_EQ(l.GetFile(0)->flags, 0u);
    // Seven bytes replace four, so the size changes along with the write time.
    dir.write("img/a.jpg", "changed");
    l.UpdateFiles(0);
    // Fetched again because the listing was renewed; the earlier pointer should not be relied on
    // after UpdateFiles.
    a = l.GetFile(0);
    EXPECT_EQ(a->width, 0);
    EXPECT_EQ(a->flags & tbxDFL_FLAG_REFRESH, 1u);
    EXPECT_EQ(CtbxDynaFileList::diffFileAndCacheTime(a, l.fileCacheFind(a->path)), 1);
    fs::remove(dir / "img/b.jpg");
    EXPECT_EQ(l.UpdateFiles(0), 1);

    // A save that cannot be written leaves the old file whole.
    const auto before = fs::file_size(cache);
    l.SetCacheFile((dir / "no/such/folder/sizes.cache").string().c_str());
    EXPECT_EQ(l.fileCacheSave(), 0x10000000);
    EXPECT_EQ(fs::file_size(cache), before);
}

TEST(DynaFileList, DamagedCacheFilesLeaveTheCacheEmpty)
{
    orx::test::TempFolder dir("dynabad");
    const std::string cache = (dir / "c.cache").string();
    CtbxDynaFileList good;
    good.SetCacheFile(cache.c_str());
    // Zeroed first, so the fields not set here have known values in the file.
    etbxDYNAFILELIST_FILE r {};
    std::strcpy(r.path, "/media/a.jpg");
    r.width = 10;
    good.fileCacheAdd(&r);
    ASSERT_EQ(good.fileCacheSave(), 0);
    std::string bytes;
    {
        std::ifstream in(cache, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The layout is 8 leading bytes, a 4-byte count, 32 bytes of fixed fields and the 12
    // characters of "/media/a.jpg" without terminator. The offsets patched below follow from it:
    // count at 8, path length at 12, width at 16.
    ASSERT_EQ(bytes.size(), 8u + 4u + 32u + 12u);
    // Works on a copy, so the damage doesn't add up from case to case. The value goes in using the
    // machine's own byte order.
    auto patched = [&](size_t at, uint32_t value) {
        std::string b = bytes;
        std::memcpy(&b[at], &value, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case> {
             {"truncated", bytes.substr(0, bytes.size() - 3)},
             {"not ours", "XXXX" + bytes.substr(4)},
             {"count beyond the entries", patched(8, 2)},
             {"absurd count", patched(8, 0xFFFFFFFFu)},
             {"path too long", patched(12, 4096)},
             {"empty path", patched(12, 0)},
             {"negative width", patched(16, 0xFFFFFFFFu)},
         }) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the load opens it.
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << c.bytes;
        CtbxDynaFileList l;
        l.SetCacheFile(cache.c_str());
        EXPECT_EQ(l.fileCacheLoad(), 0x10000000) << c.what;
        EXPECT_EQ(l.GetCacheCount(), 0) << c.what;
    }
    // The untouched bytes load again, which shows that the refusals above came from the damage.
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
    CtbxDynaFileList l;
    l.SetCacheFile(cache.c_str());
    EXPECT_EQ(l.fileCacheLoad(), 0);
    ASSERT_NE(l.fileCacheFind("/media/a.jpg"), nullptr);
    EXPECT_EQ(l.fileCacheFind("/media/a.jpg")->width, 10);
}
