#include "orx/AvPlainFile.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A demuxer's context with a clip's file attached, as a reader at rest
// holds it.
struct Attached {
    AVFormatContext* format = avformat_alloc_context();
    orx::AvPlainFile file;
    ~Attached()
    {
        file.close();
        avformat_free_context(format);
    }
    bool to(const fs::path& clip)
    {
        if (!format || file.attach(clip, format) != 0)
            return false;
        file.rest();
        return true;
    }
};

} // namespace

// What a clip's reader says of its file after a rest: nothing while it is
// the file it opened, as it was; why not once it changed in any way a file
// can after its add.
TEST(AvPlainFile, AFileChangedSinceItsOpenIsToldApart)
{
    const orx::test::TempFolder t("avplain");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string said;
    };
    const Case cases[] = {
        {"left alone", [](const fs::path&) {}, ""},
        {"opened again and read", [](const fs::path& p) { std::ifstream(p).get(); }, ""},
        {"written again, as long",
         [](const fs::path& p) {
             write(p, std::string(4096, 'y'));
             // Some file systems count whole seconds only.
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
         },
         "it was written again after it was added"},
        {"cut to a third", [](const fs::path& p) { fs::resize_file(p, 4096 / 3); },
         "it was written again after it was added"},
        {"renamed over",
         [&](const fs::path& p) {
             write(t / "other", std::string(4096, 'x'));
             fs::rename(t / "other", p);
         },
         "another file took its name after it was added"},
        {"swapped for a folder",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "it is not a regular file now"},
        {"removed", [](const fs::path& p) { fs::remove(p); }, "it is gone"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path clip = t / ("clip" + std::to_string(n++) + ".mov");
        write(clip, std::string(4096, 'x'));
        Attached a;
        ASSERT_TRUE(a.to(clip));
        EXPECT_EQ(a.file.changeSinceAttach(), "");
        c.change(clip);
        EXPECT_EQ(a.file.changeSinceAttach(), c.said);
    }
}

// What a clip's reader reads after its look is the file it looked at: one
// that takes the name after the look is never read, nor is a file changed
// while the reader rested.
TEST(AvPlainFile, OnlyTheFileLookedAtIsRead)
{
    const orx::test::TempFolder t("avplain");
    const fs::path clip = t / "clip.mov";
    const auto readFirst = [](AVFormatContext* format) {
        unsigned char byte = 0;
        avio_seek(format->pb, 0, SEEK_SET);
        return avio_read(format->pb, &byte, 1) == 1 ? char(byte) : '-';
    };
    const auto renameOver = [&](char fill) {
        write(t / "other", std::string(4096, fill));
        fs::rename(t / "other", clip);
    };
    struct Case {
        const char* what;
        bool lookFirst; // the play's look comes before the change
        char read;      // what the next read gives; '-' nothing
    };
    const Case cases[] = {
        {"another file takes the name after the look", true, 'x'},
        {"another file takes the name while it rests", false, '-'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(clip, std::string(4096, 'x'));
        Attached a;
        ASSERT_TRUE(a.to(clip));
        if (c.lookFirst) {
            EXPECT_EQ(a.file.changeSinceAttach(), "");
        }
        renameOver('y');
        EXPECT_EQ(readFirst(a.format), c.read);
    }
}
