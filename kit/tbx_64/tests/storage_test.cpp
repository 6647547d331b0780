/*
 * Checks numbered file sequences, virtual disks, recorded sessions and a few memory and rounding
 * helpers. The first three read small files made in a temporary folder: sequences and sessions are
 * given a path, while the disks find their folder through the TBX_VDISK_FOLDER environment
 * variable. Each is then asked for an entry by number or name, and a wrong one is answered with
 * 0x10000000, a null pointer or a size of 0.
 */
#include "orx/test/TempFolder.h"
#include "tbx_64/CmsStorage.h"
#include "tbx_64/CtbxDiskUtil.h"
#include "tbx_64/CtbxFileSeq.h"
#include "tbx_64/stMemory.h"
#include "tbx_64/stString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

TEST(FileSeq, FindsTheNumberedSiblingsOfASample)
{
    orx::test::TempFolder dir("fileseq");
    // The contents are 3, 4 and 1 bytes long, so a size tells which file was found.
    dir.write("clip_0003.jpg", "333");
    dir.write("clip_0004.JPG", "4444");
    dir.write("clip_0007.jpg", "7");
    dir.write("clip_0005.png", "other extension");
    dir.write("clop_0006.jpg", "other prefix");
    dir.write("clip_.jpg", "no digits");

    CtbxFileSeq seq;
    // The sample gives the prefix and extension to look for. Case is ignored when matching, so the
    // ".jpg" files belong too, but the extension keeps the sample's spelling.
    ASSERT_EQ(seq.CreateFromFilePath((dir / "clip_0004.JPG").string().c_str()), 0);
    EXPECT_EQ(seq.firstIndex, 3);
    EXPECT_EQ(seq.lastIndex, 7);
    // Numbers 3 to 7 span five places, and only the three existing files are counted.
    EXPECT_EQ(seq.GetItemCount(), 3);
    EXPECT_EQ(seq.minSize, 1);
    EXPECT_EQ(seq.maxSize, 4);
    EXPECT_STREQ(seq.extension, "JPG");
    char path[260];
    EXPECT_EQ(seq.FillNameByIndexNum(path, 3), 0);
    EXPECT_EQ(std::string(path), (dir / "clip_0003.jpg").string());
    EXPECT_EQ(seq.FillNameByIndexNum(path, 6), 0x10000000) << "a gap in the numbers";
    // The failed call emptied the buffer, so the path of item 3 isn't left there to be taken for
    // item 6.
    EXPECT_STREQ(path, "");
    EXPECT_EQ(seq.GetSizeByIndexNum(6), 0);

    CtbxFileSeq copy;
    EXPECT_EQ(copy.Copy(&seq), 0);
    EXPECT_EQ(copy.GetSizeByIndexNum(4), 4);
    EXPECT_EQ(copy.Copy(nullptr), 0x10000000);

    for (const char* bad : {"clip_.jpg", "missing_0001.jpg", "noext"})
        EXPECT_EQ(seq.CreateFromFilePath((dir / bad).string().c_str()), 0x10000000) << bad;
    // The sequence held three files before the loop, so a failed creation must also drop the old
    // content.
    EXPECT_TRUE(seq.IsEmpty());
}

TEST(VirtualDisks, AreTheFilesOfTheConfiguredFolder)
{
    orx::test::TempFolder dir("vdisk");
    dir.write("disks/alpha", "0123456789");
    dir.write("disks/beta", "b");
    CtbxDiskUtil_VDisk_Manager m;
    ::unsetenv("TBX_VDISK_FOLDER");
    EXPECT_EQ(m.Discover(), 0x10000000);
    EXPECT_EQ(m.GetByName("alpha"), nullptr);
    ::setenv("TBX_VDISK_FOLDER", (dir / "disks").string().c_str(), 1);
    ASSERT_EQ(m.Discover(), 0);
    ::unsetenv("TBX_VDISK_FOLDER");
    // The variable is unset again by now: Discover is what reads it, and later tests don't inherit
    // it.
    EXPECT_EQ(m.GetCount(), 2);
    CtbxDiskUtil_VDisk* d = m.GetByName("alpha");
    ASSERT_NE(d, nullptr);
    char buf[8] = {};
    EXPECT_EQ(d->ReadAt(3, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    // Ten bytes minus offset 8 leaves two, and the short count is returned instead of a failure.
    EXPECT_EQ(d->ReadAt(8, buf, 4), 2u) << "short at the end";
    EXPECT_EQ(m.GetByName("gamma"), nullptr);
}

TEST(MediaStorage, SessionsAreFoldersOfRawFrames)
{
    orx::test::TempFolder dir("storage");
    dir.write("s/one/f0", "abc");
    dir.write("s/one/f1", "defgh");
    dir.write("s/two/f0", "x");
    dir.write("s/loose", "not a session");
    CmsStorage st;
    ASSERT_EQ(st.Open((dir / "s").string().c_str()), 0);
    // The two subfolders count as sessions; the file "loose" beside them does not.
    EXPECT_EQ(st.GetSessionCount(), 2);
    EXPECT_EQ(st.GetSession(2), nullptr);
    CmsSession* s = st.GetSession(0);
    ASSERT_NE(s, nullptr);
    char buf[8];
    uint64_t n = 99;
    EXPECT_EQ(s->LoadRawFrame(buf, 0, sizeof buf, &n), 0x10000000) << "not opened for playback";
    ASSERT_EQ(s->OpenForPlayback(), 0);
    EXPECT_EQ(s->GetFrameCount(), 2);
    EXPECT_EQ(s->LoadRawFrame(buf, 1, sizeof buf, &n), 0);
    // Built with the length, since a raw frame has no terminator.
    EXPECT_EQ(std::string(buf, n), "defgh");
    // The frame has 5 bytes and 4 are offered. No part of it counts as loaded: n, still 5 from the
    // call before, goes to 0.
    EXPECT_EQ(s->LoadRawFrame(buf, 1, 4, &n), 0x10000000) << "a frame larger than the buffer";
    EXPECT_EQ(n, 0u);
    s->ClosePlayback();
    // Frames are reachable only between OpenForPlayback and ClosePlayback.
    EXPECT_EQ(s->GetFrameCount(), 0);
    EXPECT_EQ(st.Open((dir / "missing").string().c_str()), 0x10000000);
}

TEST(CoreHelpers, PageAllocationsAndRounding)
{
    auto* p = static_cast<unsigned char*>(stVirtualAlloc(10000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    // The memory must come zeroed over its whole length. 10000 bytes end inside the third
    // 4096-byte page, so the last byte is tested by a write as well.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(p[i], 0);
    p[9999] = 1;
    stVirtualFree(p);
    stVirtualFree(nullptr);
    EXPECT_EQ(stVirtualAlloc(0), nullptr);
    // Halves round away from zero: 6.5 gives 7 and -6.5 gives -7, where rounding to even would
    // give 6 and -6.
    const struct {
        double in, out;
    } cases[] = {{6.25, 6}, {6.5, 7}, {-6.5, -7}, {-0.4, 0}, {2.4999, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(stRoundToNearestIntDP(c.in), c.out) << c.in;
}
