/*
 * Tests still images and image sequences, the mapping between frames and times, and the PIV reader
 * with its compressions. The inputs are made on the spot: ffmpeg draws the images, the library's
 * own header writer starts each PIV file, and a Python binding packs the LZO streams. PIV tests go
 * from writePiv through Open to decodeFrame, which loads a raw frame and decodes it. Tests that
 * need LZO are skipped when no such Python is configured.
 */
#include "LogCapture.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/tbxFileSeq.h"
#include "tbxMM/tbxPIV.h"
#include "tbxMM/tbxUVidFile.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed ASSERT leaves this helper only; the calling test is marked as failed but carries on.
void run(const std::string& cmd)
{
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// An LZO1X stream of `raw`, made by the Python binding of the library.
std::string lzoPack(const orx::test::TempFolder& dir, const std::string& raw)
{
    // Tests that cannot do without LZO look at the same macro first and skip, so they do not get
    // as far as this empty result.
    if (!*TBXMM_PYTHON_LZO)
        return {};
    dir.write("raw.bin", raw);
    // The data passes through files because it can hold any byte, zeros included, which a command
    // line cannot carry. Both files are overwritten by the next call, hence the result is returned
    // as a copy.
    run(std::string(TBXMM_PYTHON_LZO) + " " + TBXMM_LZO_TOOL + " < '" + (dir / "raw.bin").string() + "' > '" +
        (dir / "packed.bin").string() + "'");
    return readAll((dir / "packed.bin").string());
}

// Byte i is (7 * i + 31 * seed) modulo 256, so seed 1 starts 31, 38, 45. As 7 is odd, the values
// repeat only after 256 bytes, and a row copied to the wrong place shows.
std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 31) & 0xFF);
    return s;
}

// With the defaults, a decoded frame is 8 * 4 * 4 = 128 bytes.
struct PivLayout {
    const char* comp;
    int width = 8, height = 4, bpp = 32;
    double fps = 25.0;
};

// A PIV file written the way recorders do: the library's header writer,
// then the frames back to back after the table.
std::string writePiv(const orx::test::TempFolder& dir, const std::string& name, const PivLayout& s,
                     const std::vector<std::string>& frames)
{
    CtbxVProc_PIVSimple w;
    char comp[128];
    std::snprintf(comp, sizeof comp, "%s", s.comp);
    EXPECT_EQ(w.Create(static_cast<int>(frames.size()), s.width, s.height, s.bpp, s.fps, comp), 0);
    // Table offsets count from the start of the file. The first frame follows the space set aside
    // for header, info and table, and each later one starts where the previous one ends.
    uint64_t at = w.headerAlloc + w.infoAlloc + w.tableAlloc;
    for (size_t i = 0; i < frames.size(); ++i) {
        w.GetTable()[i].offset = at;
        w.GetTable()[i].size = static_cast<uint32_t>(frames[i].size());
        at += frames[i].size();
    }
    const std::string path = (dir / name).string();
    CstFile f;
    EXPECT_EQ(f.Create(path.c_str()), 0);
    // The table must be filled before this, as its entries go out with the headers. The frames are
    // then written at the current position, which has to be the first offset computed above.
    EXPECT_EQ(w.SaveHeaders(f), 0);
    for (const auto& fr : frames)
        f.Write(fr.data(), fr.size());
    return path;
}

// The type of v sets how many bytes are replaced, and they must lie inside the string. Many of the
// fields here are unaligned, hence the memcpy.
template <typename T>
void poke(std::string& bytes, size_t at, T v)
{
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

// An "ippLZO_Sel_0" frame of the given rectangles.
struct Rect {
    uint16_t x, y, w, h;
    std::string packed;
};
// The frame starts with a kind byte and a 4-byte count. Each rectangle then has a 12-byte head,
// with the packed size and x, y, w and h at two bytes each, followed at once by its stream. Two
// rectangles thus take 5 + 24 bytes plus their streams.
std::string rectFrame(const std::vector<Rect>& rects, uint8_t kind = 2)
{
    std::string f(5, '\0');
    f[0] = static_cast<char>(kind);
    poke(f, 1, static_cast<uint32_t>(rects.size()));
    for (const auto& r : rects) {
        std::string head(12, '\0');
        poke(head, 0, static_cast<uint32_t>(r.packed.size()));
        poke(head, 4, r.x);
        poke(head, 6, r.y);
        poke(head, 8, r.w);
        poke(head, 10, r.h);
        f += head + r.packed;
    }
    return f;
}

// An rc of -1 means that the frame could not be loaded and no decoding was tried; DecodeFrame's
// own failure is 0x10000000.
struct Decoded {
    int rc = -1;
    int outLen = -1;
    std::string pixels;
};

Decoded decodeFrame(CtbxVProc_PIVSimple& r, int index, std::string previous = {})
{
    Decoded d;
    // The extra byte keeps the buffer from being empty even if the largest frame size is 0.
    std::vector<char> raw(r.maxFrameSize + 1);
    int size = 0;
    if (r.LoadRawFrame(raw.data(), index, &size) != 0)
        return d;
    // Rectangle frames change the destination in place, so it starts as the previous picture.
    // Without one it is filled with 0x55, which makes bytes that the decoder left alone
    // recognisable.
    d.pixels = previous.empty() ? std::string(static_cast<size_t>(r.decodedSize), '\x55') : previous;
    d.rc = r.DecodeFrame(d.pixels.data(), raw.data(), size, &d.outLen);
    return d;
}

} // namespace

TEST(Stills, SequenceFromFfmpegOpensAtOneFpsWithTheSetsSizes)
{
    orx::test::TempFolder dir("stills");
    run("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 5 '" + (dir / "clip_%04d.jpg").string() + "'");
    // Start at the opposite extremes, so the first file sets both.
    uintmax_t lo = UINTMAX_MAX, hi = 0;
    for (int i = 1; i <= 5; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "clip_%04d.jpg", i);
        lo = std::min(lo, std::filesystem::file_size(dir / n));
        hi = std::max(hi, std::filesystem::file_size(dir / n));
    }
    CtbxMM_UVidFile f;
    // The third file serves as the sample and mode 1 asks for its sequence: all five files must be
    // found, including the two before it.
    ASSERT_EQ(f.OpenFromFile((dir / "clip_0003.jpg").string().c_str(), 1), 0);
    EXPECT_STREQ(f.handler->info.name, "Stills");
    EXPECT_EQ(f.GetFPS(), 1.0);
    EXPECT_EQ(f.GetFrameCount(), 5);
    EXPECT_EQ(f.GetWidth(), 64);
    EXPECT_EQ(f.GetHeight(), 48);
    EXPECT_EQ(f.Getbpp(), 24);
    EXPECT_EQ(f.GetMinCompSize(), static_cast<int>(lo));
    EXPECT_EQ(f.GetMaxCompSize(), static_cast<int>(hi));
    EXPECT_EQ(f.GetUnCompSize(), 64 * 48 * 3);
    EXPECT_EQ(f.attr.flags & 5u, 5u);

    std::vector<char> raw(static_cast<size_t>(f.GetMaxCompSize()));
    std::vector<char> pixels(static_cast<size_t>(f.GetUnCompSize()));
    int size = 0;
    // Frame indices start at 0 and the file numbers at 1, so index 4 is clip_0005.
    ASSERT_EQ(f.LoadRawFrame(raw.data(), 4, &size), 0);
    EXPECT_EQ(static_cast<uintmax_t>(size), std::filesystem::file_size(dir / "clip_0005.jpg"));
    EXPECT_EQ(f.DecodeFrame(pixels.data(), raw.data(), size, nullptr), 0);
    EXPECT_NE(f.LoadRawFrame(raw.data(), 5, &size), 0) << "past the last frame";

    char path[260];
    int64_t bytes = 0;
    EXPECT_EQ(f.GetFileSequenceFramePath(path, 1, &bytes), 0);
    EXPECT_EQ(std::string(path), (dir / "clip_0002.jpg").string());
    EXPECT_EQ(static_cast<uintmax_t>(bytes), std::filesystem::file_size(dir / "clip_0002.jpg"));
}

TEST(Stills, SingleImageAndTheFailuresOfOpening)
{
    orx::test::TempFolder dir("still1");
    run("ffmpeg -v error -f lavfi -i testsrc=size=32x16 -frames:v 1 '" + (dir / "one.png").string() + "'");
    dir.write("clip_0001.gif", "GIF89a");  // claimed by extension, not measurable
    const std::string one = (dir / "one.png").string();
    const int bytes = static_cast<int>(std::filesystem::file_size(one));

    CtbxMM_UVidFile f;
    // Mode 0 opens the image by itself. It then runs at 60 frames a second, where a sequence runs
    // at 1.
    ASSERT_EQ(f.OpenFromFile(one.c_str(), 0), 0);
    EXPECT_EQ(f.GetFPS(), 60.0);
    EXPECT_EQ(f.GetFrameCount(), 1);
    EXPECT_EQ(f.GetMinCompSize(), bytes);
    EXPECT_EQ(f.GetMaxCompSize(), bytes);
    char path[260];
    EXPECT_EQ(f.GetFileSequenceFramePath(path, 42, nullptr), 0);
    EXPECT_EQ(std::string(path), one) << "a single image answers every index";

    CtbxVProc_FileSeq seq;
    ASSERT_EQ(seq.CreateAsSingleImage(const_cast<char*>(one.c_str())), 0);
    int64_t reported = 0;
    EXPECT_EQ(seq.LoadRawFrame(nullptr, 0, &reported), 0);
    EXPECT_EQ(reported, bytes) << "a null buffer asks for the size";

    // The capture starts here, so just the messages of the failures below are seen.
    LogCapture log;
    const std::string missing = (dir / "missing.png").string();
    EXPECT_NE(seq.CreateAsSingleImage(const_cast<char*>(missing.c_str())), 0);
    EXPECT_TRUE(log.has("CreateAsSingleImage(" + missing + ") : FILE NOT FOUND")) << log.lines;
    EXPECT_NE(seq.CreateAsSingleImage(nullptr), 0);
    EXPECT_TRUE(log.has("CreateAsSingleImage() : FILEPATH IS NULL"));
    const std::string gif = (dir / "clip_0001.gif").string();
    // The extension finds the handler, but six bytes hold no picture size, so opening fails while
    // the frame is measured.
    EXPECT_NE(f.OpenFromFile(gif.c_str(), 1), 0);
    EXPECT_TRUE(log.has("> GET FRAME ATTR")) << log.lines;
    // seq held one image before the failed calls; a failure must clear it and not leave the old
    // image in place.
    EXPECT_EQ(seq.frameCount, 0) << "failures end empty";
}

TEST(Stills, AFrameThatGrewSinceOpeningIsRefusedNotReadPastTheBuffer)
{
    orx::test::TempFolder dir("stillgrow");
    run("ffmpeg -v error -f lavfi -i testsrc=size=32x16:rate=1 -frames:v 2 '" + (dir / "s_%02d.jpg").string() + "'");
    CtbxVProc_FileSeq seq;
    ASSERT_EQ(seq.CreateFromFileSample(const_cast<char*>((dir / "s_01.jpg").string().c_str())), 0);
    // The size was measured when the sequence was created, and the reader relies on the caller
    // having this much room.
    std::vector<char> buffer(static_cast<size_t>(seq.fileSeq.maxSize));
    // This class returns the byte count and 0 on failure, while LoadRawFrame of CtbxMM_UVidFile
    // returns 0 on success.
    EXPECT_GT(seq.LoadRawFrame(buffer.data(), 1, nullptr), 0);
    // Appending 4096 bytes makes the file larger than the buffer, which the next read has to
    // notice.
    std::ofstream(dir / "s_02.jpg", std::ios::app) << std::string(4096, 'x');
    EXPECT_EQ(seq.LoadRawFrame(buffer.data(), 1, nullptr), 0);
}

TEST(FrameSeqTimeLine, MapsFramesAndTimes)
{
    CtbxFrameSeqTimeLine tl;
    // Source frames 0 to 99 with one skipped after each used one: the step is 2, which leaves 50
    // frames. The length is still 100 / 25 = 4 seconds.
    tl.Create(0, 99, 1, 1.0, 25.0, 25.0);
    EXPECT_EQ(tl.GetFrameCount(), 50);
    EXPECT_DOUBLE_EQ(tl.GetTotalTimeLength(), 4.0);
    // With wrapping on, 51 becomes 51 - 50 = 1 and so source frame 2. With it off, 51 * 2 = 102
    // runs past the end.
    EXPECT_EQ(tl.GetSrcFrameIndex(51, 1), 2);
    EXPECT_EQ(tl.GetSrcFrameIndex(51, 0), 102);
    // Half a second is 12.5 source frames; divided by the step that is 6.25, cut to 6. The way
    // back is frame 3 at 3 * 2 / 25 = 0.24 s.
    EXPECT_EQ(tl.GetFrameByTime(0.5), 6);
    EXPECT_DOUBLE_EQ(tl.GetFrameTime(3), 0.24);
    const int n = tl.CreateFrameVector();
    ASSERT_GT(n, 0);
    EXPECT_LE(n, 100) << "at most one entry per sample of 4 s at 25 a second";
    // Entries must agree with the direct lookups, and their times must rise strictly, so no moment
    // is listed twice.
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(tl.vector[i].srcFrame, 2 * tl.vector[i].frameIndex);
        EXPECT_EQ(tl.vector[i].frameIndex, tl.GetFrameByTime(tl.vector[i].time));
        if (i > 0) {
            EXPECT_GT(tl.vector[i].time, tl.vector[i - 1].time);
        }
    }

    tl.CreateAsTime(2.0, 30);
    EXPECT_EQ(tl.GetFrameCount(), 60);
    EXPECT_EQ(tl.GetSrcFrameIndex(59, 0), 59);

    CtbxFrameSeqTimeLine odd;
    // A skip of -1 makes the step 0, and the source rate is 0 as well. Neither may be divided by:
    // counts and times become 0, and the source index stays at the first frame, 5.
    odd.Create(5, 10, -1, 1.0, 0.0, 10.0);
    EXPECT_EQ(odd.GetFrameCount(), 0);
    EXPECT_EQ(odd.GetSrcFrameIndex(3, 1), 5);
    EXPECT_EQ(odd.GetFrameTime(3), 0.0);
    EXPECT_EQ(odd.GetFrameByTime(1.0), 0);
    EXPECT_EQ(odd.CreateFrameVector(), 0);
    odd.Create(0, 10, 0, 0.0, 25.0, 25.0);
    EXPECT_EQ(odd.GetFrameByTime(1.0), 0) << "a zero time scale divides by nothing";
}

TEST(Piv, EveryCompressionDecodesToItsPixels)
{
    if (!*TBXMM_PYTHON_LZO)
        GTEST_SKIP() << "no Python with the LZO binding";
    orx::test::TempFolder dir("piv");
    const std::string raw = pattern(8 * 4 * 4, 1);
    const std::string bptc = pattern(8 * 4, 2);  // one byte per texel
    // A solid picture survives JPEG within a few steps.
    std::string solid(16 * 8 * 3, '\0');
    for (size_t i = 0; i < solid.size(); i += 3)
        solid[i] = 40, solid[i + 1] = static_cast<char>(120), solid[i + 2] = static_cast<char>(200);
    // Room to spare for the encoder, which reports the length it used; the string is then cut to
    // that length.
    std::string jpeg(8192, '\0');
    unsigned long jpegSize = 0;
    ASSERT_EQ(tbx_iProc_FF_EncodeEntireImageFromBuffer(solid.data(), jpeg.data(), &jpegSize, 16, 8, 24, 3, 8, "JPG", 95), 1);
    jpeg.resize(jpegSize);

    // BPTC stays compressed, so 32 bytes is the full result. The lower-case gl:bptc reports 128,
    // the decoded size, as the unknown name does, and not the 32 of GL:BPTC. Just the bytes stored
    // are compared for it.
    const struct {
        PivLayout layout;
        std::string frame;
        std::string pixels;  // expected start of the destination
        int outLen;
    } cases[] = {
        {{"ippLZO"}, lzoPack(dir, raw), raw, 128},
        {{"CGL:BPTC"}, lzoPack(dir, bptc), bptc, 32},
        {{"GL:BPTC"}, bptc, bptc, 32},
        {{"gl:bptc"}, bptc, bptc, 128},
        {{"whatever"}, raw, raw, 128},
    };
    for (const auto& c : cases) {
        // The frame is written twice and index 1 decoded, so a wrong offset for a frame after the
        // first would be noticed.
        const std::string path = writePiv(dir, "c.piv", c.layout, {c.frame, c.frame});
        CtbxVProc_PIVSimple r;
        ASSERT_EQ(r.Open(const_cast<char*>(path.c_str())), 0) << c.layout.comp;
        Decoded d = decodeFrame(r, 1);
        EXPECT_EQ(d.rc, 0) << c.layout.comp;
        EXPECT_EQ(d.outLen, c.outLen) << c.layout.comp;
        EXPECT_EQ(d.pixels.substr(0, c.pixels.size()), c.pixels) << c.layout.comp;
    }

    for (const char* name : {"JPEG", "jpg"}) {
        const std::string path = writePiv(dir, "j.piv", {name, 16, 8, 24}, {jpeg});
        CtbxMM_UVidFile f;
        ASSERT_EQ(f.OpenFromFile(path.c_str(), 0), 0) << name;
        EXPECT_STREQ(f.handler->info.name, "PIV");
        EXPECT_EQ(f.attr.compParam, 100);
        EXPECT_EQ(f.GetFPS(), 25.0);
        // The generic file keeps its reader behind an untyped handle. The cast is valid only
        // because the handler is PIV, as checked above.
        auto* r = static_cast<CtbxVProc_PIVSimple*>(f.handle);
        Decoded d = decodeFrame(*r, 0);
        ASSERT_EQ(d.rc, 0) << name;
        EXPECT_EQ(d.outLen, 16 * 8 * 3);
        for (size_t i = 0; i < d.pixels.size(); ++i)
            EXPECT_NEAR(static_cast<uint8_t>(d.pixels[i]), static_cast<uint8_t>(solid[i]), 4) << name << " byte " << i;
        // Twenty bytes are too few to hold a picture.
        std::string bad = jpeg.substr(0, 20);
        EXPECT_NE(r->DecodeFrame(d.pixels.data(), bad.data(), static_cast<int>(bad.size()), &d.outLen), 0)
            << "a JPEG that does not decode is reported";
    }
}

TEST(Piv, ChangedRectanglesPatchThePreviousFrameOnly)
{
    if (!*TBXMM_PYTHON_LZO)
        GTEST_SKIP() << "no Python with the LZO binding";
    orx::test::TempFolder dir("pivrect");
    const int w = 8, h = 6;
    // a is 3 by 2 pixels, 24 bytes, and b is 2 by 4 pixels, 32 bytes.
    const std::string a = pattern(3 * 2 * 4, 3), b = pattern(2 * 4 * 4, 4);
    // The second rectangle ends exactly on the right and bottom edges (6 + 2 = 8, 2 + 4 = 6) and
    // must be accepted. The third covers the whole picture but has no stream, so it must change
    // nothing.
    const std::string good = rectFrame({{1, 1, 3, 2, lzoPack(dir, a)}, {6, 2, 2, 4, lzoPack(dir, b)}, {0, 0, 8, 6, ""}});
    // After the good frame and one of kind 3 come four bad ones. In the first, 7 + 3 = 10 exceeds
    // the width of 8; in the second, 2 * 2 * 4 = 16 bytes are too few for the 24 that unpack. The
    // last loses 3 bytes, which cuts into the head of the third rectangle because no stream
    // follows it.
    const std::string path = writePiv(dir, "r.piv", {"ippLZO_Sel_0", w, h, 32},
                                      {good, rectFrame({}, 3),
                                       rectFrame({{7, 0, 3, 2, lzoPack(dir, a)}}),          // off the right edge
                                       rectFrame({{0, 0, 2, 2, lzoPack(dir, a)}}),          // unpacks to more
                                       rectFrame({{0, 0, 3, 2, std::string(10, '\x7f')}}),  // damaged stream
                                       good.substr(0, good.size() - 3)});                   // cut short
    CtbxVProc_PIVSimple r;
    ASSERT_EQ(r.Open(const_cast<char*>(path.c_str())), 0);
    const std::string previous(w * h * 4, '\x11');

    Decoded d = decodeFrame(r, 0, previous);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.outLen, w * h * 4);
    std::string want = previous;
    // Builds the expected picture row by row. Row y of a is 12 bytes and starts at ((1 + y) * 8 +
    // 1) * 4, so at 36 and then 68.
    for (int y = 0; y < 2; ++y)
        want.replace(static_cast<size_t>(((1 + y) * w + 1) * 4), 12, a, static_cast<size_t>(y * 12), 12);
    for (int y = 0; y < 4; ++y)
        want.replace(static_cast<size_t>(((2 + y) * w + 6) * 4), 8, b, static_cast<size_t>(y * 8), 8);
    EXPECT_EQ(d.pixels, want);

    d = decodeFrame(r, 1, previous);
    EXPECT_EQ(d.rc, 0) << "a kind other than 2 leaves the frame as it was";
    EXPECT_EQ(d.outLen, w * h * 4);
    EXPECT_EQ(d.pixels, previous);
    // Frames 2 to 5 are the damaged ones. Code and length are checked, not the pixels.
    for (int i = 2; i < 6; ++i) {
        d = decodeFrame(r, i, previous);
        EXPECT_EQ(d.rc, 0x10000000) << "frame " << i;
        EXPECT_EQ(d.outLen, 0) << "frame " << i;
    }
}

TEST(Piv, TwoReadersDecodeRectanglesAtOnceWithTwoScratchRecords)
{
    if (!*TBXMM_PYTHON_LZO)
        GTEST_SKIP() << "no Python with the LZO binding";
    orx::test::TempFolder dir("pivtwo");
    const std::string a = pattern(64 * 64 * 4, 5);
    const std::string path = writePiv(dir, "t.piv", {"ippLZO_Sel_0", 64, 64, 32}, {rectFrame({{0, 0, 64, 64, lzoPack(dir, a)}})});
    CtbxVProc_PIVSimple r1, r2;
    ASSERT_EQ(r1.Open(const_cast<char*>(path.c_str())), 0);
    ASSERT_EQ(r2.Open(const_cast<char*>(path.c_str())), 0);

    // A record held elsewhere is not handed out again.
    CtbxVProc_PIVSimple_Aux* held = CtbxVProc_PIVSimple_AuxGet(16);
    // While this record is held, the decode below must work with another one, which brings the
    // count to at least 2. The pool does not belong to one reader, so other tests may have added
    // records, hence no exact count.
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(decodeFrame(r1, 0).pixels, a);
    EXPECT_GE(CtbxVProc_PIVSimple_AuxCount(), 2);
    CtbxVProc_PIVSimple_AuxRelease(held);

    std::string out1, out2;
    // Each thread has its own reader and its own output string; what they share is the pool of
    // scratch records. out1 may be read only after the join.
    std::thread t1([&] {
        for (int i = 0; i < 50; ++i)
            out1 = decodeFrame(r1, 0).pixels;
    });
    for (int i = 0; i < 50; ++i)
        out2 = decodeFrame(r2, 0).pixels;
    t1.join();
    EXPECT_EQ(out1, a);
    EXPECT_EQ(out2, a);
}

TEST(Piv, HeadersAreCheckedAgainstTheFileBeforeAnythingIsAllocated)
{
    orx::test::TempFolder dir("pivbad");
    const std::string frame(128, 'f');
    const std::string good = readAll(writePiv(dir, "g.piv", {"raw"}, {frame, frame}));
    // The info starts at 1064 and takes 2392 bytes, so the table starts at 3456, with entries of
    // 56 bytes.
    const size_t info = 1064, table = 1064 + 2392;

    std::string zeroSector = good;
    // The sector size is at offset 20 of the header. A value of 0 is accepted and means no
    // rounding: the info takes its bare 2392 bytes and the table 2 * 56.
    poke(zeroSector, 20, int32_t{0});
    dir.write("z.piv", zeroSector);
    CtbxVProc_PIVSimple r;
    ASSERT_EQ(r.Open(const_cast<char*>((dir / "z.piv").string().c_str())), 0);
    EXPECT_EQ(r.infoAlloc, 2392u);
    EXPECT_EQ(r.tableAlloc, 2u * 56u);
    EXPECT_EQ(decodeFrame(r, 1).pixels.substr(0, 128), frame);

    // The info's position is at offset 32 of the header. In the info, width is at 8, the frame
    // count at 2360 and the table's position at 2368. A table entry has its offset at 16, so table
    // + 56 + 16 belongs to the second frame.
    const struct {
        const char* what;
        size_t at;
        int64_t value;
        int width;  // bytes of the value
    } cases[] = {
        {"sector size 3", 20, 3, 4},
        {"sector size 2 MiB", 20, 2 << 20, 4},
        {"negative sector size", 20, -4096, 4},
        {"info past the end", 32, 1 << 30, 8},
        {"table past the end", info + 2368, 1 << 30, 8},
        {"more frames than the file holds", info + 2360, 1 << 28, 4},
        {"no frames", info + 2360, 0, 4},
        {"no width", info + 8, 0, 4},
        {"frame past the end", table + 56 + 16, 1 << 30, 8},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        if (c.width == 4)
            poke(bytes, c.at, static_cast<int32_t>(c.value));
        else
            poke(bytes, c.at, static_cast<uint64_t>(c.value));
        dir.write("bad.piv", bytes);
        EXPECT_EQ(r.Open(const_cast<char*>((dir / "bad.piv").string().c_str())), 0x10000000) << c.what;
        // r is used again throughout and had a good file open before the first case, so this also
        // shows that a failed Open drops the earlier file.
        EXPECT_EQ(r.frameCount, 0) << c.what;
    }
    // Shorter than the 1064 bytes before the info, so not even the header is complete.
    dir.write("short.piv", good.substr(0, 1000));
    EXPECT_EQ(r.Open(const_cast<char*>((dir / "short.piv").string().c_str())), 0x10000000);
    LogCapture log;
    EXPECT_EQ(r.Open(const_cast<char*>((dir / "none.piv").string().c_str())), 0x10000000);
    EXPECT_TRUE(log.has("FILE DOES NOT EXIST"));
}

TEST(Piv, FramesOnAVirtualDiskOrInAStorageSession)
{
    orx::test::TempFolder dir("pivext");
    const std::string f0 = pattern(4 * 2 * 4, 6), f1 = pattern(4 * 2 * 4, 7);
    // The disk: the frames at offsets of their own.
    dir.write("disks/d1", std::string(100, 'z') + f0 + f1);
    std::string path = writePiv(dir, "d.piv", {"uncomp/disk/d1", 4, 2, 32}, {f0, f1});
    // Point the table at the disk.
    std::string bytes = readAll(path);
    // Frame 0 is moved to 100, behind the filler, and frame 1 to 100 + 32 = 132. In the PIV file
    // itself these positions lie within the header, so the right pixels can come only from the
    // disk file.
    poke(bytes, 1064 + 2392 + 16, uint64_t{100});
    poke(bytes, 1064 + 2392 + 56 + 16, uint64_t{100 + f0.size()});
    dir.write("d.piv", bytes);

    LogCapture log;
    ::unsetenv("TBX_VDISK_FOLDER");
    CtbxVProc_PIVSimple r;
    EXPECT_EQ(r.Open(const_cast<char*>(path.c_str())), 0x10000000);
    EXPECT_TRUE(log.has("DISK NOT FOUND")) << log.lines;
    ::setenv("TBX_VDISK_FOLDER", (dir / "disks").string().c_str(), 1);
    // The folder is looked up on each Open, so the reader that just failed succeeds once the
    // variable is set.
    ASSERT_EQ(r.Open(const_cast<char*>(path.c_str())), 0);
    EXPECT_EQ(decodeFrame(r, 1).pixels, f1);
    EXPECT_EQ(decodeFrame(r, 0).pixels, f0);
    ::unsetenv("TBX_VDISK_FOLDER");

    // "uncomp": the session of the info's one-based index holds the frames.
    std::string up = writePiv(dir, "u.piv", {"uncomp", 4, 2, 32}, {f0, f0});
    bytes = readAll(up);
    // Index 2 counts from one and so means the second session, b.
    poke(bytes, 1064 + 160, int32_t{2});
    dir.write("u.piv", bytes);
    // Four bytes that fit no frame, so choosing session a by mistake would fail the comparison.
    dir.write("store/a/0000.raw", "nope");
    // The PIV file holds f0 twice. Getting f1 for frame 0 shows that the data came from the
    // session.
    dir.write("store/b/0000.raw", f1);
    // 32 + 8 = 40 bytes, more than the file's largest frame, so loading it fails and rc stays at
    // -1.
    dir.write("store/b/0001.raw", f0 + "too long");
    CmsStorage storage;
    ASSERT_EQ(storage.Open((dir / "store").string().c_str()), 0);
    // The readers share one registered storage, which stays in use until it is replaced, so it
    // must outlive its registration.
    _PIV_Set_msStorage(&storage);
    EXPECT_TRUE(log.has("_PIV_Set_msStorage("));
    ASSERT_EQ(r.Open(const_cast<char*>(up.c_str())), 0);
    EXPECT_TRUE(log.has("PIV - UNCOMP [OK]"));
    EXPECT_EQ(decodeFrame(r, 0).pixels, f1);
    EXPECT_EQ(decodeFrame(r, 1).rc, -1) << "a session frame larger than the file's frames is refused";
    _PIV_Set_msStorage(nullptr);
    // r was declared before storage and would outlive it, so it is closed here while the storage
    // still exists.
    r.Close();
}
