/*
 * Plays folders of still images, and one video file, through CtbxGLImgFolderILAL and checks the
 * textures that come out. ffmpegImage makes plain-coloured pictures in a temporary folder; show
 * then repeats the owner's frame loop until a texture arrives or the task fails. middle and
 * expectColour turn a texture into one pixel and compare it, so colour tells which file was shown.
 * The tests need the GL context of TbxGLTest, plus ffmpeg and python3 for the sources.
 */
#include "gl_support.h"
#include "loader_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGLImgFolderILAL.h"
#include "tbxMM/tbxGL_Texture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The output path stands in single quotes so that a folder name with spaces stays one shell
// argument. A failing command is reported with its full text.
void ffmpegImage(const fs::path& file, const char* colour, const char* size)
{
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour + ":s=" + size +
                      " -frames:v 1 '" + file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// What the owner's frame loop does, until the frame's texture arrives or
// its task fails: null then.
CtbxGL_Texture* show(CtbxGLImgFolderILAL& p, int frame, CtbxGL_ILAL_Task** task = nullptr)
{
    // The bound turns a texture that does not arrive into a null result instead of an endless
    // loop.
    for (int i = 0; i < 6; ++i) {
        CtbxGL_Texture* tex = p.Get(frame, task);
        // The task is looked up by the number the caller asked for, not the wrapped one: frame 5
        // of three files is found under 5.
        CtbxGL_ILAL_Task* t = p.loader.tasks.GetByFrameIndex(frame, nullptr);
        EXPECT_TRUE(settle(t));
        if (tex)
            return tex;
        // Both early exits come before glMaintain, so the caller can still look at the task of the
        // frame it has just shown.
        if (t && t->state.load() == tbxILAL_FAILED)
            return nullptr;
        p.glMaintain();
    }
    return nullptr;
}

// B, G, R of the texture's middle.
std::vector<int> middle(CtbxGL_Texture* t)
{
    // Four bytes a pixel make each row a multiple of 4, so GL's default pack alignment adds no
    // padding and the index below holds.
    std::vector<uint8_t> px(static_cast<size_t>(t->width) * t->height * 4);
    glBindTexture(GL_TEXTURE_2D, t->name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // For a 32x16 texture this is row 8, column 16: (8 * 32 + 16) * 4 = byte 1088.
    const uint8_t* m = &px[(static_cast<size_t>(t->height / 2) * t->width + t->width / 2) * 4];
    return {m[0], m[1], m[2]};
}

void expectColour(const std::vector<int>& bgr, int b, int g, int r)
{
    ASSERT_EQ(bgr.size(), 3u);
    // JPEG is lossy and converts through YCbCr, so a pure colour comes back slightly off; 8 steps
    // allow for that.
    EXPECT_NEAR(bgr[0], b, 8);
    EXPECT_NEAR(bgr[1], g, 8);
    EXPECT_NEAR(bgr[2], r, 8);
}

} // namespace

using FolderPlayer = TbxGLTest;

// The first player measures the three pictures and fills the size cache. The second opens the same
// folder with that cache and must find each size there without writing the file again.
TEST_F(FolderPlayer, FramesWrapAndTheSizeCacheSparesTheHeaders)
{
    orx::test::TempFolder dir("folderplayer");
    fs::create_directories(dir / "img");
    // Each picture has its own colour, and b.jpg its own size too, so a wrong frame-to-file
    // mapping shows up. ffmpeg's "lime" is full green, while its "green" is just half as bright.
    ffmpegImage(dir / "img/a.jpg", "red", "32x16");
    ffmpegImage(dir / "img/b.jpg", "lime", "48x24");
    ffmpegImage(dir / "img/c.jpg", "blue", "32x16");
    const std::string folder = (dir / "img").string(), cache = (dir / "sizes.cache").string();

    fs::file_time_type cacheTime;
    {
        // The inner scope destroys this player before the second one opens the same cache file.
        CtbxGLImgFolderILAL p;
        ASSERT_EQ(p.glCreate(folder.c_str(), "jpg", cache.c_str(), 4, 4, 2, 2, 16, 1, 16), 0);
        ASSERT_EQ(p.GetItemCount(), 3);
        CtbxGL_ILAL_Task* task = nullptr;
        // Frame 5 wraps over three files to 5 % 3 = 2, which is c.jpg, the blue one.
        CtbxGL_Texture* third = show(p, 3 + 2, &task);
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(third->width, 32);
        expectColour(middle(third), 255, 0, 0);
        // The task's record is the file list's entry for the picture. Its width tells whether a
        // size was already known when the task was set up.
        auto* rec = reinterpret_cast<etbxDYNAFILELIST_FILE*>(task->record);
        EXPECT_EQ(fs::path(rec->path).filename(), "c.jpg");
        EXPECT_EQ(rec->width, 0) << "measured: nothing cached yet";
        // The cache file is there after the first shown frame, while the player still lives.
        ASSERT_TRUE(fs::exists(cache));
        p.glMaintain();  // frame 5 no longer asked for
        CtbxGL_Texture* second = show(p, 1);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->width, 48);
        expectColour(middle(second), 0, 255, 0);
        p.glMaintain();
        ASSERT_NE(show(p, 0), nullptr);
        // Frames 5, 1 and 0 have by now measured c, b and a, one cache entry each.
        EXPECT_EQ(p.files.GetCacheCount(), 3);
        cacheTime = fs::last_write_time(cache);
        // One load and one decode per picture: the repeated Get calls in show start no second task
        // for the same frame.
        EXPECT_EQ(p.loader.loadTime.GetTotalCount(), 3u);
        EXPECT_EQ(p.loader.decodeTime.GetTotalCount(), 3u);
    }
    CtbxGLImgFolderILAL again;
    ASSERT_EQ(again.glCreate(folder.c_str(), "jpg", cache.c_str(), 4, 4, 2, 2, 16, 1, 16), 0);
    for (int frame = 0; frame < 3; ++frame) {
        CtbxGL_ILAL_Task* task = nullptr;
        ASSERT_NE(show(again, frame, &task), nullptr);
        auto* rec = reinterpret_cast<etbxDYNAFILELIST_FILE*>(task->record);
        // A width above 0 here is the counterpart of the 0 seen in the first run.
        EXPECT_GT(rec->width, 0) << "frame " << frame << " came from the cache";
        again.glMaintain();
    }
    EXPECT_EQ(fs::last_write_time(cache), cacheTime) << "nothing new measured, nothing written";
}

// Failure has to stay with the frame it belongs to. A file that vanished and one that is no JPEG
// both end as failed tasks, while their intact neighbour still plays.
TEST_F(FolderPlayer, MissingBrokenAndEmptyFail)
{
    orx::test::TempFolder dir("folderbad");
    fs::create_directories(dir / "img");
    fs::create_directories(dir / "empty");
    ffmpegImage(dir / "img/a.jpg", "red", "16x16");
    ffmpegImage(dir / "img/b.jpg", "red", "16x16");
    dir.write("img/c.jpg", "not a picture at all");
    CtbxGLImgFolderILAL p;
    // The null cache path runs the player without a size cache.
    ASSERT_EQ(p.glCreate((dir / "img").string().c_str(), "jpg", nullptr, 4, 4, 2, 1, 16, 1, 16), 0);
    fs::remove(dir / "img/b.jpg");  // listed, then gone
    // Sorted by name, frame 1 is the removed b.jpg and frame 2 the text in c.jpg. Asking three
    // times checks that the failure is stable.
    for (int frame : {1, 2}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(show(p, frame), nullptr) << frame;
        // show returned before glMaintain, so the failed task is still in the list.
        CtbxGL_ILAL_Task* t = p.loader.tasks.GetByFrameIndex(frame, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->state.load(), tbxILAL_FAILED) << frame;
        p.glMaintain();
    }
    EXPECT_NE(show(p, 0), nullptr);

    CtbxGLImgFolderILAL empty;
    ASSERT_EQ(empty.glCreate((dir / "empty").string().c_str(), "jpg", nullptr, 2, 2, 1, 1, 16, 1, 16), 0);
    // An empty folder opens without error. With a count of 0 there is nothing to wrap by, so a
    // plain frame % count would divide by zero; each request must give null instead.
    EXPECT_EQ(empty.GetItemCount(), 0);
    for (int frame : {0, 1, 7})
        EXPECT_EQ(show(empty, frame), nullptr);
}

TEST_F(FolderPlayer, VideoFileFramesAndRefusal)
{
    orx::test::TempFolder dir("foldervid");
    const std::string rvs = (dir / "clip.rvs").string();
    const std::string cmd =
        std::string("python3 ") + TBXMM_MAKE_RVS + " '" + rvs + "' --codec jpg --width 40 --height 24 --frames 5";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CtbxGLImgFolderILAL p;
    ASSERT_EQ(p.glCreateByVid(rvs.c_str(), 0, 4, 4, 2, 2, 16, 1, 16), 0);
    EXPECT_EQ(p.GetItemCount(), 5);
    // Frame 8 of a five-frame clip wraps to frame 3, the same rule as for folders.
    CtbxGL_Texture* t = show(p, 5 + 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 40);
    EXPECT_EQ(t->height, 24);

    CtbxGLImgFolderILAL none;
    // A missing clip is reported by glCreateByVid itself, with 0x10000000 instead of 0.
    EXPECT_EQ(none.glCreateByVid((dir / "none.rvs").string().c_str(), 0, 2, 2, 1, 1, 4, 1, 4), 0x10000000);
}
