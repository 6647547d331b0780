// Thumbnails: the cache file name, real thumbnails made by the ffmpeg
// program from media made at test time, and a stand-in tool (a shell
// script in a program folder's "DLLs") that shows how the tool is run:
// its arguments, how often, and what happens when it hangs or fails.
#include "thumb/Thumbnail.h"

#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"
#include "orx/util.h"
#include "plat/process.h"
#include "tbxMM/ImageCodec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file gives no lines, which lets runs() answer 0 before the tool has run.
std::vector<std::string> readLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ThumbnailName, IsTheFnv1aHashOfThePathBytesInSixteenHexDigits)
{
    // The empty path never enters the hash loop, so its name is the FNV offset basis itself. The
    // two bytes of "\xc3\xa9" need the cast to unsigned char: as negative values they would flip
    // the upper bits of the hash too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "cbf29ce484222325.jpg"},
        {"a", "af63dc4c8601ec8c.jpg"},
        {"foobar", "85944171f73967e8.jpg"},
        {"baa", "0039231913392937.jpg"}, // leading zeros kept
        {"\xc3\xa9.mp4", "1027726d98adc0fc.jpg"}, // bytes, not characters
        // The text as it is: makeThumbnail hands it the canonical path.
        {"/media/Clip.mp4", "e47589593464a808.jpg"},
        {"/media/clip.mp4", "903ca6809cd3a6e8.jpg"},
        {"/media//Clip.mp4", "adadb775aaaed76f.jpg"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(orx::thumbnailName(path), name) << path;
}

// Gives each test a data folder and a program folder below one temporary folder. The data folder
// is not created here, so makeThumbnail has to make it together with "thumbnails". Without a tool
// from writeTool, the search for ffmpeg goes on to PATH.
class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(program);
        // Sources may be given relative to the caller's folder.
        oldFolder = fs::current_path();
        // This changes the working folder of the whole process, so TearDown has to put the old one
        // back for the tests that follow.
        fs::current_path(dir);
    }
    void TearDown() override
    {
        if (!oldFolder.empty()) // a skipped test never left its folder
            fs::current_path(oldFolder);
    }

    bool logged(const std::string& line) { return logLines.has(line); }
    // No test creates this picture: makeThumbnail returns its path without looking whether it is
    // there.
    fs::path fallback() const { return data / "default_thumbnail.jpg"; }
    // Named after the source's canonical path.
    fs::path cached(const fs::path& source) const
    {
        // An absolute source replaces dir in the join, so both kinds of path work here. The weak
        // form also accepts a path that does not exist, where fs::canonical would throw.
        return data / "thumbnails" / orx::thumbnailName(fs::weakly_canonical(dir / source));
    }
    fs::path touch(const fs::path& file)
    {
        // The text is no real media, which is enough where a script takes the place of ffmpeg. The
        // path comes back as it was given, so a relative one stays relative.
        std::ofstream(dir / file) << "media";
        return file;
    }

    // A stand-in for ffmpeg: notes its run, its working folder and its
    // arguments (one a line) beside itself, then runs `body` with $out set
    // to the path of its last "file:" argument, the output.
    fs::path writeTool(const std::string& name, const std::string& body)
    {
        fs::create_directories(program / "DLLs");
        const fs::path tool = program / "DLLs" / name;
        // The source is the first "file:" argument and the thumbnail the last, so $out ends up as
        // the thumbnail. "runs" grows by a line per run, while "cwd" and "args" are begun anew and
        // tell of the latest run. The stream is closed at the end of the statement; a script still
        // open for writing may be refused when it is started.
        std::ofstream(tool) << "#!/bin/sh\n"
                               "here=$(dirname \"$0\")\n"
                               "echo run >> \"$here/runs\"\n"
                               "pwd > \"$here/cwd\"\n"
                               ": > \"$here/args\"\n"
                               "for a in \"$@\"; do\n"
                               "  printf '%s\\n' \"$a\" >> \"$here/args\"\n"
                               "  case $a in file:*) out=${a#file:};; esac\n"
                               "done\n"
                            << body << "\n";
        // Without the execute permission findTool would pass over the script and take an ffmpeg
        // from PATH.
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }
    size_t runs() const { return readLines(program / "DLLs" / "runs").size(); }

    orx::test::TempFolder folder{"thumb"};
    // This reference, and the two paths built from it, need folder to be declared first.
    const fs::path& dir = folder.path();
    const fs::path data = dir / "data";
    const fs::path program = dir / "program";
    fs::path oldFolder;
    orx::test::LogLines logLines;
};

// Media made by the ffmpeg program, and thumbnails made by it.
class RealThumbnails : public Thumbnails {
protected:
    void SetUp() override
    {
        // These tests write no tool of their own, so makeThumbnail finds its ffmpeg by this same
        // search. Skipping returns before the base SetUp, and TearDown still runs.
        if (plat::searchPath("ffmpeg").empty())
            GTEST_SKIP() << "no ffmpeg program";
        Thumbnails::SetUp();
    }
    void make(const std::string& input, const std::vector<std::string>& output, const fs::path& file)
    {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", input};
        // ffmpeg applies options to the file named after them, so the output options have to stand
        // between the input and the output file.
        argv.insert(argv.end(), output.begin(), output.end());
        argv.insert(argv.end(), {"-y", "file:" + (dir / file).string()});
        // Starts at a value that fails the check below, in case no exit code is stored.
        int code = -1;
        plat::SpawnOptions options;
        options.wait = true;
        options.exitCode = &code;
        // A fatal failure leaves this helper but not the test that called it.
        ASSERT_NE(plat::spawn(argv, options), 0);
        ASSERT_EQ(code, 0) << file;
    }
    // Width and height of a JPEG file; 0 × 0 when it is not one.
    static std::pair<int, int> jpegSize(const fs::path& file)
    {
        std::vector<uint8_t> bytes;
        util_ReadFile(file.string(), bytes);
        SIZE size{0, 0};
        if (!tbx_iProc_FF_GetImageSizeFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &size, "JPG",
                                                 nullptr))
            return {0, 0};
        return {size.cx, size.cy};
    }
};

TEST_F(RealThumbnails, FitInside320SquareFromVideosAndStillsWhateverTheirNames)
{
    const std::vector<std::string> video = {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"};
    // Scaled to fit 320 × 320, 640x360 is halved to 320 × 180. The 400x400 still below becomes 320
    // × 320.
    make("testsrc=size=640x360:rate=25:duration=2", video, "clip.mp4");
    // Videos are read at one second, and this one ends after 0.4, so ffmpeg has no frame to write.
    make("testsrc=size=640x360:rate=25:duration=0.4", video, "short.mp4");
    make("testsrc=size=400x400", {"-frames:v", "1"}, "still.png");
    // The first name looks like an option followed by a protocol. It is passed as a relative path
    // below, so that it really begins with "-".
    for (const char* copy : {"-ss 9 \"odd\" name:x.mp4", "with space 'q'.mp4"})
        fs::copy_file(dir / "clip.mp4", dir / copy);

    struct Case {
        fs::path source;
        std::pair<int, int> size; // 0 × 0: the default picture
    } cases[] = {
        {dir / "clip.mp4", {320, 180}},
        {"-ss 9 \"odd\" name:x.mp4", {320, 180}}, // neither an option nor a protocol
        {dir / "with space 'q'.mp4", {320, 180}},
        {"still.png", {320, 320}},             // read from its start: it has no second second
        {dir / "short.mp4", {0, 0}},           // nothing at one second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        const fs::path result = orx::makeThumbnail(data, program, c.source);
        if (c.size == std::pair<int, int>{0, 0}) {
            EXPECT_EQ(result, fallback());
            // A failure leaves nothing in the cache, so a later request for the same source tries
            // again.
            EXPECT_FALSE(fs::exists(cached(c.source)));
        } else {
            EXPECT_EQ(result, cached(c.source));
            EXPECT_EQ(jpegSize(result), c.size);
        }
    }
}

TEST_F(Thumbnails, TheToolGetsEachPathWholeAndRunsOncePerSource)
{
    writeTool("ffmpeg", "printf 'jpeg' > \"$out\"");
    const fs::path video = touch("clip \"one\" 'two'.mp4");
    // Starts with "-" and has its extension in upper case: it must be taken for a still and not
    // for the option -i.
    const fs::path still = touch("-i.JPG");
    const std::string thumbs = fs::absolute(data / "thumbnails").string() + "/";
    // What follows the input: one frame, scaled to fit, into the cache.
    auto expectedArgs = [&](std::vector<std::string> args, const fs::path& source) {
        // The cache path is made absolute because the tool runs in another folder than the caller.
        const std::string thumbnail = fs::absolute(cached(source)).string();
        args.insert(args.end(), {"-vframes", "1", "-vf", "scale=320:320:force_original_aspect_ratio=decrease",
                                 "file:" + thumbnail, "-y", "-hide_banner", "-loglevel", "error", "-nostdin"});
        return args;
    };

    const fs::path first = orx::makeThumbnail(data, program, dir / video);
    EXPECT_EQ(first, cached(dir / video));
    // No shell stands between the two programs, so the quotes and spaces in the name arrive
    // unchanged and each path stays one argument.
    EXPECT_EQ(readLines(program / "DLLs" / "args"),
              expectedArgs({"-ss", "00:00:01.00", "-i", "file:" + (dir / video).string()}, dir / video));
    EXPECT_EQ(readLines(program / "DLLs" / "cwd"), std::vector<std::string>{(program / "DLLs").string()});
    // The second call finds the file in the cache, and the run count stays at 1.
    EXPECT_EQ(orx::makeThumbnail(data, program, dir / video), first);
    EXPECT_EQ(runs(), 1u);

    // Given as a relative path, yet the tool receives the absolute one. There is no "-ss" before
    // the input, because a still has no frame at one second.
    EXPECT_EQ(orx::makeThumbnail(data, program, still), cached(still));
    EXPECT_EQ(readLines(program / "DLLs" / "args"), expectedArgs({"-i", "file:" + (dir / still).string()}, still));
    EXPECT_EQ(runs(), 2u);
}

TEST_F(Thumbnails, AToolNamedForWindowsIsFoundToo)
{
    writeTool("ffmpeg.exe", "printf 'jpeg' > \"$out\"");
    const fs::path video = touch("clip.mp4");
    EXPECT_EQ(orx::makeThumbnail(data, program, video), cached(video));
    // The count proves that the script itself ran, not an ffmpeg found along PATH.
    EXPECT_EQ(runs(), 1u);
}

TEST_F(Thumbnails, AHangingToolIsStoppedAndLeavesNoHalfPicture)
{
    // The script writes part of a picture first and then hangs. $$ is the shell's process id, and
    // exec lets sleep take over that same process, so stopping the id in "pid" stops the sleep
    // too. Without exec the sleep would live on as a child.
    writeTool("ffmpeg", "printf 'half' > \"$out\"\n"
                        "echo $$ > \"$here/pid\"\n"
                        "exec sleep 60");
    const fs::path video = touch("clip.mp4");
    EXPECT_EQ(orx::makeThumbnail(data, program, video, 300ms), fallback());
    // Left in place, the half picture would be a cache hit for every later request.
    EXPECT_FALSE(fs::exists(cached(video)));
    const std::vector<std::string> pid = readLines(program / "DLLs" / "pid");
    ASSERT_EQ(pid.size(), 1u);
    // Checked with no wait here, since makeThumbnail itself waits for the stopped tool to end
    // before it returns.
    EXPECT_FALSE(plat::isAlive(std::stoi(pid[0])));
    // The message names the source as the caller gave it, not its canonical path.
    EXPECT_TRUE(logged("[ERROR] Engine : Thumbnail tool stopped after 300 ms (clip.mp4)"));
}

TEST_F(Thumbnails, WhatCannotBeHadGivesTheDefaultPicture)
{
    // The tool ends in time but writes nothing, so the missing output file, not the exit code,
    // leads to the default picture.
    writeTool("ffmpeg", "exit 1");
    fs::create_directories(dir / "folder.mp4");
    const fs::path video = touch("clip.mp4");
    const fs::path blocked = dir / "blocked";
    fs::create_directories(blocked);
    std::ofstream(blocked / "thumbnails") << "a file where the folder goes";
    // Longer than the 255 bytes that common file systems allow for one name, so looking below it
    // gives an error rather than "not found".
    const fs::path tooLong = dir / std::string(300, 'd');

    struct Case {
        const char* what;
        fs::path dataFolder;
        fs::path source;
        // The runs so far, not those of this row. Only the last row gets as far as the tool, so it
        // has to stay last.
        size_t runs;
    } cases[] = {
        {"missing source", data, "missing.mp4", 0},
        {"a folder for a source", data, "folder.mp4", 0},
        {"thumbnail folder cannot be made", blocked, video, 0},
        {"data folder cannot be read", tooLong, video, 0},
        {"the tool fails", data, video, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orx::makeThumbnail(c.dataFolder, program, c.source), c.dataFolder / "default_thumbnail.jpg")
            << c.what;
        EXPECT_EQ(runs(), c.runs) << c.what;
    }
    // The path logged is that of the thumbnail which could not be stored, not that of the source.
    EXPECT_TRUE(logged("[ERROR] Engine : Invalid path to thumbnail source (" + (blocked / "thumbnails").string() +
                       "/" + cached(video).filename().string() + ")"));
}

// The thumbnails folder's files, by name.
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Folder order is not fixed, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Thumbnails, EverySpellingOfOneFileSharesOneThumbnail)
{
    writeTool("ffmpeg", "printf 'jpeg' > \"$out\"");
    // "sub" has to exist for "media/sub/.." to be resolved.
    fs::create_directories(dir / "media" / "sub");
    touch("media/clip.mp4");
    fs::create_directory_symlink(dir / "media", dir / "link");
    // The target of a relative link is looked up from the link's own folder, so this points to
    // media/clip.mp4.
    fs::create_symlink("clip.mp4", dir / "media" / "alias.mp4");
    // Joined as text, because the path operator / would take "//media///clip.mp4" for an absolute
    // path and drop dir.
    const std::string d = dir.string();
    const std::vector<fs::path> spellings = {
        dir / "media/clip.mp4",     "media/clip.mp4",          "./media/clip.mp4",
        dir / "media/./clip.mp4",   d + "//media///clip.mp4",  dir / "media/sub/../clip.mp4",
        dir / "link/clip.mp4",      "link/sub/../clip.mp4",    dir / "media/alias.mp4",
    };
    const fs::path thumbnail = cached("media/clip.mp4");
    for (const fs::path& spelling : spellings)
        EXPECT_EQ(orx::makeThumbnail(data, program, spelling), thumbnail) << spelling;
    // The first of the nine spellings makes the thumbnail and the other eight find it in the
    // cache.
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(filesIn(data / "thumbnails"), std::vector<std::string>{thumbnail.filename().string()});
}

TEST_F(Thumbnails, TheCacheKeepsTheNewestThumbnailsAndLeavesOtherFiles)
{
    const fs::path thumbs = data / "thumbnails";
    fs::create_directories(thumbs);
    const auto now = fs::file_time_type::clock::now();
    // Written in another order than their times.
    const std::vector<std::pair<std::string, int>> made = {
        {"0000000000000003.jpg", 3}, {"0000000000000001.jpg", 1}, {"0000000000000005.jpg", 5},
        {"0000000000000000.jpg", 0}, {"0000000000000004.jpg", 4}, {"0000000000000002.jpg", 2},
    };
    for (const auto& [name, age] : made) {
        std::ofstream(thumbs / name) << "jpeg";
        // A higher number means a newer file: 5 was written 5 hours ago, 0 was written 10 hours
        // ago.
        fs::last_write_time(thumbs / name, now - std::chrono::hours(10 - age));
    }
    // Older than all, but no thumbnails of the cache's.
    for (const char* other : {"default.jpg", "notes.txt", "ABCDEF0123456789.jpg", "00000000000000000.jpg"}) {
        // Each name misses the pattern in its own way: too short, no picture, upper-case digits,
        // 17 digits instead of 16. Being the oldest, they would be the first to go if they were
        // counted.
        std::ofstream(thumbs / other) << "other";
        fs::last_write_time(thumbs / other, now - std::chrono::hours(100));
    }
    const std::vector<std::string> others = {"00000000000000000.jpg", "ABCDEF0123456789.jpg", "default.jpg",
                                             "notes.txt"};
    auto expected = [&](std::vector<std::string> thumbnails) {
        thumbnails.insert(thumbnails.begin(), others.begin(), others.end());
        std::sort(thumbnails.begin(), thumbnails.end());
        return thumbnails;
    };

    // Six thumbnails with six allowed: nothing goes, and the four other files make it ten.
    // Counting those as well would have removed four.
    orx::pruneThumbnails(thumbs, 6);
    EXPECT_EQ(filesIn(thumbs).size(), 10u);
    orx::pruneThumbnails(thumbs, 3);
    EXPECT_EQ(filesIn(thumbs), expected({"0000000000000003.jpg", "0000000000000004.jpg", "0000000000000005.jpg"}));
    // Zero is a valid limit: it clears out the thumbnails and still spares the other files.
    orx::pruneThumbnails(thumbs, 0);
    EXPECT_EQ(filesIn(thumbs), expected({}));
}

TEST_F(Thumbnails, ANewThumbnailInAFullCacheTakesTheOldestOnesPlace)
{
    writeTool("ffmpeg", "printf 'jpeg' > \"$out\"");
    const fs::path thumbs = data / "thumbnails";
    fs::create_directories(thumbs);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (size_t i = 0; i < orx::kThumbnailsKept; ++i) {
        // The index in 16 hexadecimal digits has the form of a real cache name, so pruning counts
        // these files.
        const fs::path name = thumbs / fmt::format("{:016x}.jpg", i);
        std::ofstream(name) << "jpeg";
        // One second apart, the 1000 files span less than 17 minutes. The newest is still over 40
        // minutes old, so the thumbnail made below is newer than all of them.
        fs::last_write_time(name, old + std::chrono::seconds(i));
    }
    const fs::path video = touch("clip.mp4");
    EXPECT_EQ(orx::makeThumbnail(data, program, video), cached(video));
    // The new thumbnail makes 1001, and pruning takes one away: index 0, the oldest. Index 1 must
    // survive, or too many were removed.
    EXPECT_EQ(filesIn(thumbs).size(), orx::kThumbnailsKept);
    EXPECT_TRUE(fs::exists(cached(video)));
    EXPECT_FALSE(fs::exists(thumbs / "0000000000000000.jpg"));
    EXPECT_TRUE(fs::exists(thumbs / "0000000000000001.jpg"));
}

} // namespace
