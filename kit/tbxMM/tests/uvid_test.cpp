/*
 * Checks how a video file finds its handler by extension, how an RVS file opens and converts
 * between frames and times, how open files are shared in a list, and how the RVS reader treats
 * damaged data. Good files come from a Python tool and are written to a temporary folder per test;
 * bad ones are copies of a good file with bytes changed or cut off. Failures share the code
 * 0x10000000, so the tests read the captured log to tell one cause from another.
 */
#include "LogCapture.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxRVS.h"
#include "tbxMM/tbxUVidFile.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Makes an RVS file with the fixture tool.
std::string makeRvs(const orx::test::TempFolder& dir, const std::string& name, const std::string& args)
{
    const std::string path = (dir / name).string();
    const std::string cmd = std::string("python3 ") + TBXMM_MAKE_RVS + " '" + path + "' " + args;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed tool run
    // is recorded and the caller goes on with the path.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that cannot be opened reads as an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // reader opens it. Truncating matters where a path is reused for shorter contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The type of v decides how many bytes change, so callers spell it out. The range from at to at +
// sizeof v must lie inside the string; memcpy is used because the offset need not be aligned.
template <typename T>
void poke(std::string& bytes, size_t at, T v)
{
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

char gStillsList[1024] = "JPG;JPEG;TIF;TIFF;PNG;GIF;BMP;TGA";

int stillsDouble(etbcMM_UVFILE_EST* est)
{
    if (!est || est->cmd != kUVCMD_DESCRIBE)
        return 0x10000000;
    auto* n = static_cast<etbxMM_UVFILE_NAME*>(est->P1);
    std::strcpy(n->name, "Stills");
    n->extensions = gStillsList;
    return 0;
}

// Refuses the describe command too, so the list has nothing to register it with.
int refusingDouble(etbcMM_UVFILE_EST*)
{
    return 0x10000000;
}

} // namespace

TEST(UVidHandlers, ExtensionsMatchWholeSegmentsWithoutCase)
{
    CtbxMM_UVidFileHandlerList list;
    ASSERT_EQ(list.GetCount(), 3) << "a user list registers the built-ins on itself";
    ASSERT_EQ(list.AddFromFunc(stillsDouble), 0);
    EXPECT_EQ(list.AddFromFunc(refusingDouble), 0x10000000);
    EXPECT_EQ(list.AddFromFunc(nullptr), 0x10000000);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_STREQ(list(0)->info.name, "RVS");
    EXPECT_STREQ(list(1)->info.name, "Stills");
    EXPECT_STREQ(list(2)->info.name, "PIV");
    EXPECT_EQ(list.GetByIndex(4), nullptr);
    EXPECT_EQ(list.GetByIndex(-1), nullptr);

    // The misses cover a prefix of a listed extension (RV, TI), one letter too many (TIFFF, PIVX),
    // the list's own separator (RVS;) and an empty extension, which must not match an empty
    // segment.
    const struct {
        const char* ext;
        const char* handler;  // null: none
    } cases[] = {
        {"rvs", "RVS"}, {"RVS", "RVS"}, {"Rvs", "RVS"}, {"RV", nullptr}, {"RVS;", nullptr},
        {"TIF", "Stills"}, {"tiff", "Stills"}, {"TGA", "Stills"}, {"TI", nullptr}, {"TIFFF", nullptr},
        {"", nullptr}, {"piv", "PIV"}, {"PIVX", nullptr},
    };
    for (const auto& c : cases) {
        CtbxMM_UVidFileHandler* h = list.GetByFileExtension(c.ext);
        if (c.handler) {
            ASSERT_NE(h, nullptr) << c.ext;
            EXPECT_STREQ(h->info.name, c.handler) << c.ext;
        } else {
            EXPECT_EQ(h, nullptr) << c.ext;
        }
    }
    CtbxMM_UVidFileHandler bare;
    EXPECT_EQ(bare.HasExtension("rvs"), 0) << "no function, no extensions";
    EXPECT_EQ(bare.callFunc(nullptr), 0x10000000);
}

TEST(UVidFile, OpensRvsThroughTheGlobalListAndConvertsTimes)
{
    orx::test::TempFolder dir("uvid");
    const std::string path = makeRvs(dir, "clip.rvs", "--codec bptc --width 64 --height 32 --frames 50 --fps 25");
    const std::string upper = makeRvs(dir, "UPPER.RVS", "--codec bptc --frames 1");
    // A byte-for-byte copy of a good file, so opening it can fail only over the missing extension.
    dir.write("noext", readAll(path));

    CtbxMM_UVidFile f;
    EXPECT_EQ(f.ConvertFramesToTime(10), 0.0) << "closed";
    EXPECT_EQ(f.LoadRawFrame(nullptr, 0, nullptr), 0x10000000);
    EXPECT_EQ(f.OpenFromFile((dir / "noext").string().c_str(), 0), 0x10000000);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.OpenFromFile(path.c_str(), 1), 0x10000000) << "RVS refuses a positive mode";
    EXPECT_EQ(f.OpenFromFile(nullptr, 0), 0x10000000);
    // 305 characters that end in a known extension, so the extension is no reason for the refusal.
    const std::string longPath = "/" + std::string(300, 'a') + ".rvs";
    EXPECT_EQ(f.OpenFromFile(longPath.c_str(), 0), 0x10000000);

    ASSERT_EQ(f.OpenFromFile(upper.c_str(), 0), 0);
    EXPECT_EQ(f.IsStill(), 1);
    // Opened again without a Close in between: the new file replaces the one-frame file.
    ASSERT_EQ(f.OpenFromFile(path.c_str(), 0), 0);
    EXPECT_STREQ(f.fileName, "clip.rvs");
    EXPECT_EQ(f.IsStill(), 0);
    EXPECT_EQ(f.IsOpenGLCompression(), 1);
    EXPECT_EQ(f.GetCompressionMethod(nullptr), 0);
    char method[256];
    EXPECT_EQ(f.GetCompressionMethod(method), 1);
    EXPECT_STREQ(method, "GL:BPTC");
    EXPECT_EQ(f.attr.flags, 7u);
    // BPTC takes one byte per texel, 2048 here, and the decoded picture four, 8192.
    EXPECT_EQ(f.GetMaxCompSize(), 64 * 32);
    EXPECT_EQ(f.GetUnCompSize(), 64 * 32 * 4);

    EXPECT_DOUBLE_EQ(f.GetTotalTimeLenght(), 2.0);
    // Both ends of a range count, so 10 to 10 is one frame of 1/25 s. A range that runs backwards
    // is empty.
    EXPECT_DOUBLE_EQ(f.ConvertFrameRangeToTime(10, 10), 0.04);
    EXPECT_DOUBLE_EQ(f.ConvertFrameRangeToTime(11, 10), 0.0);
    // 0.999 * 25 = 24.975 is cut to 24, not rounded, and a negative time gives frame 0.
    EXPECT_EQ(f.ConvertTimeToFrames(0.999), 24);
    EXPECT_EQ(f.ConvertTimeToFrames(-1.0), 0);
    EXPECT_DOUBLE_EQ(f.ConvertFramesToTime(5), 0.2);
    EXPECT_EQ(f.ConvertFramesToTime(0), 0.0);
    EXPECT_EQ(f.ConvertTimeRangeToFrames(1.0, 2.0), 25);
    EXPECT_EQ(f.ConvertTimeRangeToFrames(2.0, 1.0), 0);
    f.Close();
    EXPECT_EQ(f.GetTotalTimeLenght(), 0.0);
}

TEST(UVidFileList, ReusesByPathWithoutCaseAndMode)
{
    orx::test::TempFolder dir("uvid");
    const std::string path = makeRvs(dir, "A.RVS", "--codec bptc --frames 2");
    std::string lower = path;
    // Only the file name changes case. On a case-sensitive file system no such file exists, so the
    // item returned must come from the list and not from a second open.
    lower.replace(lower.size() - 5, 5, "a.rvs");

    CtbxMM_UVidFileList list;
    // Starting at -5 tells an index that was written, 0 or -1, from one left alone.
    int i0 = -5, i1 = -5, i2 = -5;
    etbxMM_UVIDFLISTITEM* a = list.AddFromFilePath(path.c_str(), 0, &i0, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(i0, 0);
    EXPECT_EQ(list.AddFromFilePath(lower.c_str(), 0, &i1, 1), a);
    EXPECT_EQ(i1, 0);
    etbxMM_UVIDFLISTITEM* b = list.AddFromFilePath(path.c_str(), -1, &i2, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a) << "another mode is another item";
    EXPECT_EQ(i2, 1);
    // A failed open sets the index to -1 and adds no item, so the count stays at 2.
    EXPECT_EQ(list.AddFromFilePath((dir / "none.rvs").string().c_str(), 0, &i2, 1), nullptr);
    EXPECT_EQ(i2, -1);
    EXPECT_EQ(list.GetCount(), 2);
    for (uint8_t byte : a->area)
        ASSERT_EQ(byte, 0);

    // The file pointer is taken before the item goes, because Remove leaves the file open and in
    // the caller's hands.
    CtbxMM_UVidFile* fa = a->file;
    EXPECT_EQ(list.Remove(fa), 0);
    EXPECT_EQ(list.Remove(fa), 0x10000000);
    EXPECT_TRUE(fa->IsOpen()) << "removing does not close";
    EXPECT_EQ(list.GetByVidFile(b->file, &i0), b);
    // b moved up from index 1 to 0, so an index is not stable across a removal.
    EXPECT_EQ(i0, 0);
    // RemoveAll does not delete the files either, so both pointers are kept and deleted below.
    CtbxMM_UVidFile* fb = b->file;
    EXPECT_EQ(list.RemoveAll(), 0);
    EXPECT_EQ(list.GetCount(), 0);
    delete fa;
    delete fb;
}

TEST(RvsReader, GroupsClampToTheFileAndBigFramesComeInPieces)
{
    orx::test::TempFolder dir("rvs");
    const std::string small = makeRvs(dir, "g.rvs", "--codec bptc --width 8 --height 4 --frames 4");
    CtbxVProc_RVSSimple r;
    ASSERT_EQ(r.Open(small.c_str()), 0);
    // A frame is 8 * 4 texels at one byte each, 32 bytes, and the buffer has room for all four.
    std::vector<char> buf(4 * 32);
    void* ptrs[8] = {};
    int total = -1;
    // Five frames from -2 cover -2 to 2; what lies before the file is dropped, leaving 0 to 2.
    ASSERT_EQ(r.LoadRawFrameGroup(buf.data(), -2, 5, &total, ptrs), 0);
    EXPECT_EQ(total, 3 * 32) << "frames 0 to 2";
    // Pointers are packed from entry 0 after the clamping, so ptrs[0] is frame 0 and not the frame
    // -2 that was asked for.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ptrs[k], buf.data() + 32 * k);
        EXPECT_EQ(static_cast<char*>(ptrs[k])[0], k) << "frame " << k << " holds its own byte";
    }
    // Frames 2 to 11 shrink to 2 and 3. The pointer array is optional.
    EXPECT_EQ(r.LoadRawFrameGroup(buf.data(), 2, 10, &total, nullptr), 0);
    EXPECT_EQ(total, 2 * 32);
    // The last index is 3. A group with nothing left after clamping is a failure, not an empty
    // success, and so is -5 to -4 below.
    EXPECT_EQ(r.LoadRawFrameGroup(buf.data(), 4, 1, &total, nullptr), 0x10000000);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(r.LoadRawFrameGroup(buf.data(), -5, 2, &total, nullptr), 0x10000000);
    int size = -1;
    EXPECT_EQ(r.LoadRawFrame(buf.data(), 4, &size), 0x10000000);
    EXPECT_EQ(size, 0);

    const std::string big = makeRvs(dir, "big.rvs", "--codec raw --frame-size 600000 --frames 1");
    ASSERT_EQ(r.Open(big.c_str()), 0);
    std::vector<unsigned char> frame(600000);
    ASSERT_EQ(r.LoadRawFrame(frame.data(), 0, &size), 0);
    EXPECT_EQ(size, 600000);
    EXPECT_EQ(r.piecesRead, 3u) << "262144 + 262144 + 75712";
    // Byte j of the frame holds j modulo 256. The 121 samples are spread over all three pieces.
    for (size_t j = 0; j < frame.size(); j += 4999)
        ASSERT_EQ(frame[j], j & 255) << j;
}

TEST(RvsReader, TruncatedAndLyingFilesFail)
{
    orx::test::TempFolder dir("rvs");
    const std::string good = readAll(makeRvs(dir, "good.rvs", "--codec bptc --width 8 --height 4 --frames 3"));
    // 16 bytes of header and 1208 of info, then three table entries of 24 bytes and three frames
    // of 32. The offsets poked below rest on this layout.
    ASSERT_EQ(good.size(), 1224u + 3 * 24 + 3 * 32);
    // Works on a copy, so each case differs from the good file in its own edit alone.
    auto edited = [&](auto edit) {
        std::string b = good;
        edit(b);
        return b;
    };
    // In the info, width is at 8, height at 12 and the frame count at 1180. A table entry has its
    // offset at 8 and its size at 16, so 1224 + 24 + 8 is the offset of frame 1 and 1224 + 48 + 16
    // the size of frame 2. A width and height of 2^20 each make 2^40 pixels.
    const struct {
        const char* name;
        std::string bytes;
        // The line break after some codes keeps ERR=-1 from also matching ERR=-10.
        const char* logged;
    } cases[] = {
        {"header only", good.substr(0, 16), "ERR=-4"},
        {"info cut", good.substr(0, 1000), "ERR=-4"},
        {"table cut", good.substr(0, 1224 + 30), "ERR=-4"},
        {"no frames", edited([](std::string& b) { poke<int32_t>(b, 16 + 1180, 0); }), "ERR=-1\n"},
        {"negative frames", edited([](std::string& b) { poke<int32_t>(b, 16 + 1180, -3); }), "ERR=-1\n"},
        {"width 0", edited([](std::string& b) { poke<int32_t>(b, 16 + 8, 0); }), "ERR=-2\n"},
        {"huge decoded size", edited([](std::string& b) { poke<int32_t>(b, 16 + 8, 1 << 20); poke<int32_t>(b, 16 + 12, 1 << 20); }), "ERR=-2\n"},
        {"frame count past the file", edited([](std::string& b) { poke<int32_t>(b, 16 + 1180, 1 << 28); }), "ERR=-4"},
        {"offset past the end", edited([](std::string& b) { poke<uint64_t>(b, 1224 + 24 + 8, 1ull << 40); }), "ERR=-5"},
        {"size past the end", edited([](std::string& b) { poke<uint32_t>(b, 1224 + 48 + 16, 4000); }), "ERR=-5"},
        {"frame data cut", good.substr(0, good.size() - 1), "ERR=-5"},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / "bad.rvs").string();
        writeAll(path, c.bytes);
        // A new capture per case, so an earlier case's message cannot satisfy this one.
        LogCapture logs;
        CtbxVProc_RVSSimple r;
        EXPECT_EQ(r.Open(path.c_str()), 0x10000000) << c.name;
        // A failed Open must leave the reader empty, with neither a table nor a path.
        EXPECT_EQ(r.table, nullptr) << c.name;
        EXPECT_EQ(r.path[0], 0) << c.name;
        EXPECT_NE(logs.lines.find(c.logged), std::string::npos) << c.name << ": " << logs.lines;
        CtbxMM_UVidFile f;
        EXPECT_EQ(f.OpenFromFile(path.c_str(), 0), 0x10000000) << c.name;
    }
    LogCapture logs;
    CtbxVProc_RVSSimple r;
    EXPECT_EQ(r.Open((dir / "none.rvs").string().c_str()), 0x10000000);
    EXPECT_NE(logs.lines.find("/ ERR=-10 / NOT FOUND"), std::string::npos);
    EXPECT_EQ(r.Open(nullptr), 0x10000000);

    // A format name without terminator stays within its field.
    std::string noNul = good;
    // Fills 136 bytes from offset 16 of the info without a terminator. The reader has to end the
    // name itself and gives back 129 characters.
    std::memset(noNul.data() + 16 + 16, 'X', 136);
    const std::string path = (dir / "name.rvs").string();
    writeAll(path, noNul);
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(std::strlen(r.format), 129u);
}

TEST(RvsReader, JpegFramesDecodeThroughTheHandler)
{
    orx::test::TempFolder dir("rvs");
    const std::string path = makeRvs(dir, "j.rvs", "--codec jpg --width 96 --height 64 --frames 3");
    CtbxMM_UVidFile f;
    ASSERT_EQ(f.OpenFromFile(path.c_str(), 0), 0);
    EXPECT_EQ(f.Getbpp(), 24);
    EXPECT_EQ(f.IsOpenGLCompression(), 0);
    // Sized for the largest frame of the file; the size of the frame actually read comes back from
    // LoadRawFrame.
    std::vector<unsigned char> raw(static_cast<size_t>(f.GetMaxCompSize()));
    std::vector<unsigned char> pixels(static_cast<size_t>(f.GetUnCompSize()));
    int size = 0;
    ASSERT_EQ(f.LoadRawFrame(raw.data(), 2, &size), 0);
    ASSERT_GT(size, 0);
    ASSERT_EQ(f.DecodeFrame(pixels.data(), raw.data(), size, nullptr), 0);
    // The vector starts at zero, so a decoder that wrote nothing would leave this count at 0.
    size_t lit = 0;
    for (unsigned char p : pixels)
        lit += p > 16;
    EXPECT_GT(lit, pixels.size() / 4) << "the test pattern is mostly bright";
    EXPECT_EQ(f.DecodeFrame(nullptr, raw.data(), size, nullptr), 0x10000000);
    EXPECT_EQ(f.DecodeFrame(pixels.data(), 10, nullptr), 0x10000000) << "one-buffer decode is not offered";
    EXPECT_EQ(f.GetFileSequenceFramePath(nullptr, 0, nullptr), 0x10000000);
}
