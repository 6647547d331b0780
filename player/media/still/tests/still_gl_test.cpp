// Stills drawn through their handler's program into a framebuffer and read
// back, and the pictures the context cannot hold.
#include "GLFixture.h"
#include "StillTestSupport.h"

#include "gl/GLTexture.h"
#include "gl/NormProgram.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

using namespace stilltest;
using orx::EMedia;

namespace {

using RGB = std::array<int, 3>;
constexpr RGB kRed = {255, 0, 0};
constexpr RGB kBlue = {0, 0, 255};
// Red at alpha 64 over blue.
constexpr RGB kRedOverBlue = {64, 0, 191};
constexpr RGB kWhite = {255, 255, 255};
// White as grey.png has it (the video range's).
constexpr RGB kVideoWhite = {235, 235, 235};
constexpr RGB kBlack = {0, 0, 0};
constexpr RGB kWhiteOverBlue = {64, 64, 255};

class StillGL : public orx::test::GLFixture, public StillEngine {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(tb::glsl::initLib());
        frame(); // the handler's GL side starts
        ASSERT_EQ(still->state, 2);
    }
    // The handler keeps its programs for the life of the process; a test
    // ends that life while the context is still current.
    void TearDown() override
    {
        // Decodes still under way make no context of their own after this.
        engine.mediaManager.glEnd();
        fb.release();
        for (auto& [name, program] : still->programs) {
            program->Destroy();
            delete program;
        }
        still->programs.clear();
        GLFixture::TearDown();
    }

    // Plays the still and draws it over blue into a framebuffer of its own
    // size, blended as the composition blends; the pixels come back
    // bottom-up.
    std::vector<uint8_t> drawPlaying(mh::Still_EMedia* m, const std::string& keep, int w = 0, int h = 0,
                                     int flags = orx::norm::kStretch)
    {
        EXPECT_TRUE(m->Play(0));
        EXPECT_TRUE(framesUntilPlaying(m));
        return drawShown(m, keep, w, h, flags);
    }

    // Draws the playing still as drawPlaying does.
    std::vector<uint8_t> drawShown(mh::Still_EMedia* m, const std::string& keep, int w = 0, int h = 0,
                                   int flags = orx::norm::kStretch)
    {
        w = w ? w : m->picture_width;
        h = h ? h : m->picture_height;
        EXPECT_TRUE(fb.Resize(w, h));
        glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Origin at the top left, y down.
        const float mvp[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
        const float white[4] = {1, 1, 1, 1};
        EXPECT_TRUE(m->OnGLDraw(mvp, white, 0, 0, float(w), float(h), flags));
        glDisable(GL_BLEND);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        std::vector<uint8_t> px = readPixels(0, 0, w, h);
        savePng(keep, px, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return px;
    }

    // Frames until the picture is decoded and on its texture.
    bool framesUntilShown(const mh::Still_EMedia* m)
    {
        return waitUntil(
            [&] {
                frame();
                return m->pictureReady();
            },
            std::chrono::seconds(60));
    }
    // Frames until a play asked for counts as playing.
    bool framesUntilPlaying(const mh::Still_EMedia* m)
    {
        return waitUntil(
            [&] {
                frame();
                return m->play_state == EMedia::kPlaying;
            },
            std::chrono::seconds(60));
    }
    // Frames until the still holds nothing of its picture.
    bool framesUntilLetGo(const mh::Still_EMedia* m)
    {
        return waitUntil([&] {
            frame();
            return m->heldBytes() == 0 && m->textures.empty() && !m->pictureReady();
        });
    }

    static void expectPixel(const std::vector<uint8_t>& px, int w, int x, int row, const RGB& want)
    {
        const uint8_t* p = &px[(size_t(row) * w + x) * 4];
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(p[k] - want[k]), 4) << "pixel (" << x << "," << row << ") channel " << k << " is "
                                                    << int(p[k]) << ", wanted " << want[k];
    }

    orx::GLFrameBuffer fb;
};

// A PNG as wide as `width` and as tall as `height`, written row by row so
// that making it costs no picture-sized buffer: grey and black, or colour
// with its top half red and its bottom half blue.
bool writePng(const std::filesystem::path& path, uint32_t width, uint32_t height, bool colour)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    std::vector<uint8_t> red(size_t(width) * (colour ? 3 : 1), 0);
    std::vector<uint8_t> blue(red.size(), 0);
    for (size_t i = 0; colour && i < width; ++i) {
        red[i * 3] = 255;
        blue[i * 3 + 2] = 255;
    }
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, width, height, 8, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, y < height / 2 ? red.data() : blue.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

// Each pixel tells where it lies: red 10 × x, green 10 × y, blue 128.
bool writeCoordinatePng(const std::filesystem::path& path, uint32_t width, uint32_t height)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    std::vector<uint8_t> row(size_t(width) * 3);
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                row[x * 3] = uint8_t(x * 10);
                row[x * 3 + 1] = uint8_t(y * 10);
                row[x * 3 + 2] = 128;
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

bool writeGreyPng(const std::filesystem::path& path, uint32_t width, uint32_t height)
{
    return writePng(path, width, height, false);
}

// A colour picture large enough that its decode and its upload take many
// frames: 4001 × 8000, 128 MB decoded. Made once per process.
constexpr uint32_t kLargeWidth = 4001;
constexpr uint32_t kLargeHeight = 8000;

std::filesystem::path largePng()
{
    const auto path = folder() / "large_bands.png";
    if (!std::filesystem::exists(path)) {
        EXPECT_TRUE(writePng(path, kLargeWidth, kLargeHeight, true));
    }
    return path;
}

// The budget as no earlier test's decode holds any of it any more.
bool budgetIdle()
{
    return waitUntil([] { return mh::StillBudget::process().used() == 0; }, std::chrono::seconds(60));
}

// The budget set to `bytes` for one test, and back as it was after it.
class ScopedBudgetLimit {
public:
    explicit ScopedBudgetLimit(uint64_t bytes) : was_(mh::StillBudget::process().limit())
    {
        mh::StillBudget::process().setLimit(bytes);
    }
    ~ScopedBudgetLimit() { mh::StillBudget::process().setLimit(was_); }
    ScopedBudgetLimit(const ScopedBudgetLimit&) = delete;
    ScopedBudgetLimit& operator=(const ScopedBudgetLimit&) = delete;

private:
    uint64_t was_;
};

// The process's peak resident memory as the kernel reports it; -1 when
// the report cannot be read.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

} // namespace

// Runs first: it measures the process's peak memory, which the other
// tests only raise.
TEST_F(StillGL, APictureLargerThanTheTextureLimitIsRefusedBeforeItsPixelsAreAllocated)
{
    const int maxSide = still->max_texture_size;
    ASSERT_GT(maxSide, 0);
    // One pixel too wide, and tall enough that its pixels would take about
    // a gigabyte, yet within the codec's own limit of 2^28 pixels.
    const uint32_t width = uint32_t(maxSide) + 1;
    const uint32_t height = std::min<uint32_t>(16384, (uint32_t(1) << 28) / width - 1);
    const auto path = folder() / "too_wide.png";
    ASSERT_TRUE(writeGreyPng(path, width, height));

    const long before = peakResidentKiB();
    ASSERT_GT(before, 0);
    EXPECT_EQ(load(path), nullptr);
    const long grownKiB = peakResidentKiB() - before;
    EXPECT_LT(grownKiB, 256 * 1024) << "the refused picture's pixels were allocated";
    char line[128];
    std::snprintf(line, sizeof line, "[ERROR] Still_EMedia : Still too large (%ux%u)", width, height);
    EXPECT_TRUE(logged(line));
    EXPECT_TRUE(logged("[ERROR] Still_EMediaHandler : Media not created"));
    EXPECT_EQ(still->GetMediaCount(), 0u);
}

TEST_F(StillGL, AnOddWidthJpegDrawsUnskewed)
{
    still->tile_side = 1024; // one texture, its rows 3003 bytes apart
    mh::Still_EMedia* m = load(file("stripes.jpg"));
    still->tile_side = mh::kStillTileSide;
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->picture_width, 1001);
    EXPECT_FALSE(m->OnGLDraw(nullptr, nullptr, 0, 0, 1, 1, 0)) << "a still that is not playing draws nothing";

    const std::vector<uint8_t> px = drawPlaying(m, "still_odd_width.png");
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(m->GetTexture(), 0u);
    // A skew of one byte a row shifts the colours of row 1 and the stripes'
    // border by a pixel every three rows; the last row is 21 pixels off.
    for (int row : {0, 1, 2, 31, 62, 63}) {
        SCOPED_TRACE(row);
        for (int x : {0, 250, 490})
            expectPixel(px, 1001, x, row, kRed);
        for (int x : {510, 750, 1000})
            expectPixel(px, 1001, x, row, kBlue);
    }
}

TEST_F(StillGL, EachDepthDrawsItsColoursAndAlpha)
{
    struct Case {
        const char* name;
        RGB left, right; // over blue
    };
    // Both rows of each picture are alike.
    const Case cases[] = {
        {"rgba.png", kRed, kRedOverBlue},
        {"deep48.png", kRed, kBlue},
        {"deep64.png", kRed, kRedOverBlue},
        {"grey.png", kVideoWhite, kVideoWhite},
        {"grey16.png", kWhite, kBlack},
        {"grey_alpha.png", kWhite, kWhiteOverBlue},
        {"grey_alpha16.png", kWhite, kWhiteOverBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mh::Still_EMedia* m = load(file(c.name));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->pixels_size, 4u * 2u * 4u) << "16-bit pictures come down to four bytes a pixel";
        const std::vector<uint8_t> px = drawPlaying(m, std::string("still_") + c.name);
        for (int row : {0, 1}) {
            expectPixel(px, 4, 0, row, c.left);
            expectPixel(px, 4, 1, row, c.left);
            expectPixel(px, 4, 2, row, c.right);
            expectPixel(px, 4, 3, row, c.right);
        }
        m->stopNow();
        m->unload_state = EMedia::kUnloadAsked;
        const unsigned texture = m->GetTexture();
        ASSERT_TRUE(waitUntil([&] {
            frame();
            return still->GetMediaCount() == 0;
        }));
        EXPECT_FALSE(texture && glIsTexture(texture)) << "the texture goes when the still is unloaded";
    }
}

// A still decodes when it is asked to play, and the frames run on while it
// decodes. Its textures come in tiles: made on the decode's thread through
// a context of its own, which the GL thread takes in one step without ever
// holding the pixels, or, where that thread has no context, each in a frame
// of its own on the GL thread. The play counts as starting, and the still
// draws nothing, until every tile is on its texture.
TEST_F(StillGL, ALargeStillDecodesAndUploadsWhileTheFramesGoOn)
{
    const auto path = largePng();
    for (const bool ownContext : {true, false}) {
        SCOPED_TRACE(ownContext ? "tiles made on the decode's thread" : "tiles made on the GL thread");
        ASSERT_TRUE(budgetIdle());
        const plat::GLShareHandle shared = still->loader->handle;
        ASSERT_TRUE(shared);
        if (!ownContext)
            still->loader->handle = {};
        mh::Still_EMedia* m = load(path);
        ASSERT_NE(m, nullptr);
        frame();
        EXPECT_EQ(mh::StillBudget::process().used(), 0u) << "a still at rest decodes nothing";
        ASSERT_TRUE(m->Play(0));
        EXPECT_EQ(mh::StillBudget::process().used(), uint64_t(kLargeWidth) * kLargeHeight * 4)
            << "its bytes are taken from the budget before it decodes";

        int framesWhileDecoding = 0;
        int framesStarting = 0;
        int uploadFrames = 0;
        bool glThreadHeldPixels = false;
        bool playedWithoutPicture = false;
        size_t mostTilesMadeInAFrame = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                framesWhileDecoding += m->decodePending();
                const size_t before = m->upload_tile;
                const size_t made = m->textures.size();
                frame();
                glThreadHeldPixels |= m->pixels != nullptr;
                uploadFrames += m->upload_tile != before;
                mostTilesMadeInAFrame = std::max(mostTilesMadeInAFrame, m->textures.size() - made);
                framesStarting += m->play_state == EMedia::kStarting;
                playedWithoutPicture |= m->play_state == EMedia::kPlaying && !m->pictureReady();
                return m->play_state == EMedia::kPlaying;
            },
            std::chrono::seconds(60)));
        // The decode's thread looks for the context it may share as it ends.
        still->loader->handle = shared;
        EXPECT_GT(framesWhileDecoding, 0);
        EXPECT_GT(framesStarting, 0);
        EXPECT_FALSE(playedWithoutPicture) << "it counted as playing before it could draw";
        EXPECT_TRUE(m->pictureReady());
        EXPECT_FALSE(m->pixels) << "the textures hold the picture; their pixels are freed";
        constexpr auto side = uint32_t(mh::kStillTileSide);
        const size_t tiles = size_t((kLargeWidth + side - 1) / side) * ((kLargeHeight + side - 1) / side);
        EXPECT_EQ(m->textures.size(), tiles);
        EXPECT_EQ(glThreadHeldPixels, !ownContext);
        EXPECT_EQ(uploadFrames, ownContext ? 1 : int(tiles));
        EXPECT_EQ(mostTilesMadeInAFrame, ownContext ? tiles : 1u);
        EXPECT_EQ(m->GetTexture(), 0u) << "no one texture holds a tiled picture";

        // Every band landed where it belongs: the top half red, the bottom
        // half blue, read back bottom-up.
        const std::vector<uint8_t> px = drawShown(m, "still_large_bands.png", 64, 64);
        for (int row = 0; row < 64; ++row) {
            if (row == 31 || row == 32)
                continue; // the border's row blends both
            SCOPED_TRACE(row);
            expectPixel(px, 64, 5, row, row < 32 ? kBlue : kRed);
            expectPixel(px, 64, 60, row, row < 32 ? kBlue : kRed);
        }
        m->stopNow();
        EXPECT_TRUE(framesUntilLetGo(m)) << "a stopped still keeps its picture";
        EXPECT_EQ(mh::StillBudget::process().used(), 0u);
        m->unload_state = EMedia::kUnloadAsked;
        ASSERT_TRUE(waitUntil([&] {
            frame();
            return still->GetMediaCount() == 0;
        }));
    }
}

// A picture cut into tiles draws as the same picture in one texture does,
// under every placement: each pixel comes from the tile that holds it, and
// the tiles are placed, fitted and flipped by the whole picture's size.
// Linear filtering blends across a tile's border as it would inside one
// texture, enlarged or reduced.
TEST_F(StillGL, ATiledStillDrawsTheSamePictureAsOneTexture)
{
    constexpr int kW = 23;
    constexpr int kH = 19;
    const auto path = folder() / "coordinates.png";
    ASSERT_TRUE(writeCoordinatePng(path, kW, kH));
    using namespace orx::norm;
    struct Case {
        const char* name;
        int flags, w, h;
    };
    const Case cases[] = {
        {"own size", kStretch | kNearest, kW, kH},
        {"own size, linear", kStretch, kW, kH},
        {"flipped", kStretch | kNearest | kFlipX | kFlipY, kW, kH},
        {"fitted with background around", kNearest, 60, 30},
        {"covering", kCover | kNearest, 30, 60},
        {"enlarged", kStretch | kNearest, 3 * kW, 2 * kH},
        {"enlarged, linear", kStretch, 3 * kW + 1, 2 * kH + 1},
        {"reduced, linear", kStretch, 2 * kW / 3, 2 * kH / 3},
    };
    auto draw = [&](int tileSide, const Case& c) {
        still->tile_side = tileSide;
        mh::Still_EMedia* m = load(path);
        still->tile_side = mh::kStillTileSide;
        EXPECT_NE(m, nullptr);
        if (!m)
            return std::vector<uint8_t>{};
        std::vector<uint8_t> px = drawPlaying(m, "still_tiles.png", c.w, c.h, c.flags);
        EXPECT_EQ(m->textures.size(), tileSide == 8 ? 9u : 1u);
        m->stopNow();
        m->unload_state = EMedia::kUnloadAsked;
        EXPECT_TRUE(waitUntil([&] {
            frame();
            return still->GetMediaCount() == 0;
        }));
        return px;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> one = draw(mh::kStillTileSide, c);
        const std::vector<uint8_t> tiled = draw(8, c);
        ASSERT_EQ(one.size(), tiled.size());
        // Linear sampling may round a level differently where the tiled
        // picture finds the same texels through its own coordinates.
        const int slack = (c.flags & kNearest) ? 0 : 1;
        for (size_t i = 0; i < one.size(); ++i)
            if (std::abs(int(one[i]) - int(tiled[i])) > slack)
                FAIL() << "pixel " << i / 4 % size_t(c.w) << "," << i / 4 / size_t(c.w) << " channel " << i % 4
                       << " is " << int(tiled[i]) << " tiled and " << int(one[i]) << " in one texture";
        if (c.w == kW && c.flags == (kStretch | kNearest)) {
            // Rows come back bottom-up.
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    expectPixel(tiled, kW, x, kH - 1 - y, {x * 10, y * 10, 128});
        }
    }
}

// A picture of a few tiles goes up in the frame that finds its pixels
// there, rather than a tile a frame, and its play counts as playing from
// that frame on, so that frame already draws it; the textures then hold the
// picture's share of the budget and no more.
TEST_F(StillGL, AStillOfAFewTilesGoesUpAndPlaysInTheFrameItsDecodeEnded)
{
    ASSERT_TRUE(budgetIdle());
    constexpr int kW = 23;
    constexpr int kH = 19;
    const auto path = folder() / "coordinates.png";
    ASSERT_TRUE(writeCoordinatePng(path, kW, kH));
    still->tile_side = 8;
    mh::Still_EMedia* m = load(path);
    still->tile_side = mh::kStillTileSide;
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Play(0));
    // The decode runs on its own thread; no frame runs meanwhile.
    ASSERT_TRUE(waitUntil([&] { return !m->decodePending(); }));
    frame();
    ASSERT_EQ(m->upload_tile, 9u) << "the tiles went up a few a frame";
    EXPECT_EQ(m->textures.size(), 9u);
    EXPECT_TRUE(m->pictureReady());
    ASSERT_EQ(m->play_state, EMedia::kPlaying) << "the frame the picture went up in drew without it";
    EXPECT_EQ(m->heldBytes(), uint64_t(kW) * kH * 4);
    const std::vector<uint8_t> px =
        drawShown(m, "still_first_frame.png", kW, kH, orx::norm::kStretch | orx::norm::kNearest);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            expectPixel(px, kW, x, kH - 1 - y, {x * 10, y * 10, 128});
    m->stopNow();
    EXPECT_TRUE(framesUntilLetGo(m));
    EXPECT_EQ(mh::StillBudget::process().used(), 0u);
}

TEST_F(StillGL, AStopAndAnUnloadDuringTheDecodeTakeEffectAtOnceAndItsResultIsDropped)
{
    const auto path = largePng();
    // The stop comes once a decode thread holds the job, so the decode is
    // under way; one that ends before the stop proves nothing and is played
    // again (up to nine times more). A still that waits for its decode
    // fails every play.
    bool decodeOutlivedTheStill = false;
    for (int play = 0; play < 10 && !decodeOutlivedTheStill; ++play) {
        ASSERT_TRUE(budgetIdle());
        mh::Still_EMedia* m = load(path);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->Play(0));
        EXPECT_EQ(m->play_state, EMedia::kStarting);
        const std::weak_ptr<mh::StillDecode> job = m->decode;
        ASSERT_FALSE(job.expired());
        ASSERT_TRUE(waitUntil([&] {
            return job.use_count() >= 2 || job.lock()->state != mh::StillDecode::kRunning;
        }, std::chrono::seconds(60)))
            << "no decode thread took the job";
        ASSERT_TRUE(m->Stop(nullptr));
        EXPECT_FALSE(m->isRunning());
        m->unload_state = EMedia::kUnloadAsked;
        ASSERT_TRUE(waitUntil([&] {
            frame();
            return still->GetMediaCount() == 0;
        }));
        decodeOutlivedTheStill = !job.expired();
        ASSERT_TRUE(waitUntil([&] { return job.expired(); }, std::chrono::seconds(60)));
        // The job reads as gone a moment before its end gives the bytes back.
        EXPECT_TRUE(budgetIdle()) << "the dropped decode gave its bytes back";
    }
    EXPECT_TRUE(decodeOutlivedTheStill) << "the still waited for its decode to end";
}

// The budget counts the pictures of stills that play: one that does not
// fit in what is left plays without its picture, and the bytes a stopped
// still gives back take the next.
TEST_F(StillGL, TheBudgetRefusesAPictureBeyondWhatIsLeftAndGetsItsBytesBackOnStop)
{
    ASSERT_TRUE(budgetIdle());
    mh::StillBudget& budget = mh::StillBudget::process();
    constexpr uint64_t kSmall = 17 * 9 * 4;
    const ScopedBudgetLimit restore(kSmall + 100);

    const auto path = file("small.JPG");
    mh::Still_EMedia* first = load(path);
    mh::Still_EMedia* second = load(path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(first->Play(0));
    ASSERT_TRUE(framesUntilPlaying(first));
    EXPECT_EQ(budget.used(), kSmall) << "the texture keeps the picture's share";

    ASSERT_TRUE(second->Play(0));
    char line[512];
    std::snprintf(line, sizeof line,
                  "[ERROR] Still_EMedia : Still refused (%s): its 17x9 picture needs 612 bytes; 100 of the 712 "
                  "bytes for still pictures are left",
                  path.c_str());
    EXPECT_TRUE(logged(line)) << line;
    ASSERT_TRUE(framesUntilPlaying(second)) << "it plays its length, drawing nothing";
    EXPECT_EQ(second->GetTexture(), 0u);
    second->stopNow();

    first->stopNow();
    ASSERT_TRUE(framesUntilLetGo(first));
    EXPECT_EQ(budget.used(), 0u);
    const std::vector<uint8_t> px = drawPlaying(second, "still_budget.png");
    EXPECT_NE(second->GetTexture(), 0u) << "the bytes given back take the next play";
    expectPixel(px, 17, 8, 4, {0, 128, 0});
    second->stopNow();
}

// A still that no longer plays gives its room back to the next one's play
// before its own tick comes, and a still made ready while the room was
// taken asks again at its play; a play left without room waits a moment,
// says so, and shows its picture once room comes back within its cue.
TEST_F(StillGL, AStillThatNoLongerPlaysGivesItsRoomToTheNextOnesPlay)
{
    ASSERT_TRUE(budgetIdle());
    constexpr uint64_t kSmall = 17 * 9 * 4;
    const ScopedBudgetLimit restore(kSmall + 100);

    const auto path = file("small.JPG");
    mh::Still_EMedia* first = load(path);
    mh::Still_EMedia* next = load(path);
    mh::Still_EMedia* third = load(path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(first->Play(0));
    ASSERT_TRUE(framesUntilPlaying(first));
    next->prepare(true);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(next->heldBytes(), 0u) << "no room while the first plays";
    takeEvents();

    first->stopNow();
    const std::vector<uint8_t> px = drawPlaying(next, "still_room.png");
    EXPECT_NE(next->GetTexture(), 0u) << "the room the first still gave back";
    expectPixel(px, 17, 8, 4, {0, 128, 0});

    ASSERT_TRUE(third->Play(0));
    EXPECT_EQ(third->play_state, EMedia::kStarting) << "a refused play waits a moment for room";
    ASSERT_TRUE(framesUntilPlaying(third));
    EXPECT_EQ(third->GetTexture(), 0u);
    const std::vector<Event> events = takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), Event{orx::msg_cb_media_fault, third->uid, 0}), events.end())
        << "the refused play is said";

    // Room that comes back within the cue shows the picture.
    next->stopNow();
    next->prepare(false);
    ASSERT_TRUE(framesUntilLetGo(next));
    EXPECT_TRUE(waitUntil([&] {
        frame();
        return third->GetTexture() != 0;
    }, std::chrono::seconds(30)))
        << "the play asks again";
    EXPECT_EQ(third->play_state, EMedia::kPlaying);
    const std::string refused = "[ERROR] Still_EMedia : Still refused (" + path.string() +
                                "): its 17x9 picture needs 612 bytes; 100 of the 712 bytes for still pictures are left";
    EXPECT_EQ(loggedTimes(refused), 2u) << "once for the next still's and once for the third's, not at each ask";
    third->stopNow();
}

// A play refused room goes on without its picture, its time held until the
// picture is up, so that room coming after its length still shows it for
// its whole length; what it said of its room is taken back then, and by a
// stop.
TEST_F(StillGL, APlayWithoutRoomHoldsItsTimeAndItsMessageUntilItsPictureIsUp)
{
    ASSERT_TRUE(budgetIdle());
    constexpr uint64_t kSmall = 17 * 9 * 4;
    const ScopedBudgetLimit restore(kSmall + 100);
    mh::Still_EMedia* holder = load(file("small.JPG"));
    mh::Still_EMedia* waiting = load(file("small.JPG"));
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(waiting, nullptr);
    ASSERT_TRUE(holder->Play(0));
    ASSERT_TRUE(framesUntilPlaying(holder));
    waiting->SetDuration(0.5);
    ASSERT_TRUE(waiting->Play(0));
    ASSERT_TRUE(framesUntilPlaying(waiting)) << "it plays without its picture after a moment";
    // Past its length.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < until)
        frame();
    EXPECT_EQ(waiting->play_state, EMedia::kPlaying);
    EXPECT_EQ(waiting->GetTime(), 0.0) << "its time waits for its picture";
    const std::vector<Event> said = takeEvents();
    ASSERT_NE(std::find(said.begin(), said.end(), Event{orx::msg_cb_media_fault, waiting->uid, 0}), said.end());

    holder->stopNow();
    EXPECT_TRUE(waitUntil([&] {
        frame();
        return waiting->GetTexture() != 0;
    }, std::chrono::seconds(30)));
    const std::vector<Event> over = takeEvents();
    EXPECT_NE(std::find(over.begin(), over.end(), Event{orx::msg_cb_media_fault, waiting->uid, orx::kMediaFaultOver}),
              over.end())
        << "the message goes with its cause";
    EXPECT_TRUE(waitUntil([&] {
        frame();
        return waiting->play_state == EMedia::kEnded;
    })) << "its length runs from its picture";

    // Stopped before room comes, it takes its message back all the same.
    ASSERT_TRUE(holder->Play(0));
    ASSERT_TRUE(framesUntilPlaying(holder));
    mh::Still_EMedia* stopped = load(file("small.JPG"));
    ASSERT_NE(stopped, nullptr);
    ASSERT_TRUE(stopped->Play(0));
    ASSERT_TRUE(framesUntilPlaying(stopped));
    takeEvents();
    stopped->stopNow();
    const std::vector<Event> after = takeEvents();
    EXPECT_NE(std::find(after.begin(), after.end(),
                        Event{orx::msg_cb_media_fault, stopped->uid, orx::kMediaFaultOver}),
              after.end());
    holder->stopNow();
}

// A still that plays takes the room of one that only comes next, and of
// one crossfading into it that leaves no room beside it: the one going
// out stops, the screen keeps it, and the one coming in comes at its full
// level.
TEST_F(StillGL, AStillThatPlaysTakesTheRoomOfOneThatComesNextOrCrossfadesIntoIt)
{
    ASSERT_TRUE(budgetIdle());
    constexpr uint64_t kSmall = 17 * 9 * 4;
    const ScopedBudgetLimit restore(kSmall + 100);
    {
        SCOPED_TRACE("one that comes next");
        mh::Still_EMedia* next = load(file("small.JPG"));
        mh::Still_EMedia* played = load(file("small.JPG"));
        ASSERT_NE(next, nullptr);
        ASSERT_NE(played, nullptr);
        next->prepare(true);
        ASSERT_TRUE(framesUntilShown(next));
        ASSERT_TRUE(played->Play(0));
        ASSERT_TRUE(framesUntilPlaying(played));
        EXPECT_NE(played->GetTexture(), 0u);
        EXPECT_EQ(next->heldBytes(), 0u);
        played->stopNow();
        next->prepare(false);
        ASSERT_TRUE(framesUntilLetGo(played));
    }
    {
        SCOPED_TRACE("one crossfading into it");
        mh::Still_EMedia* out = load(file("small.JPG"));
        mh::Still_EMedia* in = load(file("small.JPG"));
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
        out->setCueOptions({"", "crossfade", "2", "2"});
        ASSERT_TRUE(out->Play(0));
        ASSERT_TRUE(framesUntilPlaying(out));
        ASSERT_TRUE(out->Stop(in));
        EXPECT_EQ(out->crossfadeInto(), in);
        ASSERT_TRUE(framesUntilPlaying(in));
        EXPECT_NE(in->GetTexture(), 0u) << "the picture coming in has the room";
        EXPECT_FALSE(out->isRunning()) << "the still crossfading out gave way and stopped";
        EXPECT_EQ(out->heldBytes(), 0u);
        EXPECT_EQ(in->fadeValue(), 1.0) << "nothing to mix with: it comes in at its full level";
        in->stopNow();
    }
}

// More stills than the budget would hold decoded load, and each plays in
// turn: a still at rest holds no picture, and one that stopped lets its
// picture go.
TEST_F(StillGL, MoreStillsThanTheBudgetHoldsLoadAndEachPlays)
{
    ASSERT_TRUE(budgetIdle());
    mh::StillBudget& budget = mh::StillBudget::process();
    constexpr uint64_t kSmall = 17 * 9 * 4;
    const ScopedBudgetLimit restore(3 * kSmall);

    std::vector<mh::Still_EMedia*> stills;
    for (int i = 0; i < 10; ++i) {
        stills.push_back(load(file("small.JPG")));
        ASSERT_NE(stills.back(), nullptr) << "still " << i << " was refused";
    }
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(budget.used(), 0u) << "resting stills hold no picture";
    for (size_t i = 0; i < stills.size(); ++i) {
        SCOPED_TRACE(i);
        mh::Still_EMedia* m = stills[i];
        EXPECT_EQ(m->heldBytes(), 0u);
        const std::vector<uint8_t> px = drawPlaying(m, "still_many.png");
        EXPECT_NE(m->GetTexture(), 0u);
        EXPECT_EQ(m->heldBytes(), kSmall);
        expectPixel(px, 17, 8, 4, {0, 128, 0});
        const unsigned texture = m->GetTexture();
        ASSERT_TRUE(m->Stop(nullptr));
        ASSERT_TRUE(framesUntilLetGo(m));
        EXPECT_FALSE(glIsTexture(texture)) << "the texture goes when the still stops";
        EXPECT_EQ(budget.used(), 0u);
    }
    EXPECT_FALSE(logged("Still refused"));
}

// The next cue made ready ahead decodes at rest and keeps its picture, so
// that its play draws once its file is seen unchanged, without a decode;
// once no longer expected to play it lets the picture go.
TEST_F(StillGL, AStillMadeReadyAheadHoldsItsPictureUntilItIsNoLongerExpected)
{
    ASSERT_TRUE(budgetIdle());
    mh::Still_EMedia* m = load(file("small.JPG"));
    ASSERT_NE(m, nullptr);
    m->prepare(true);
    ASSERT_TRUE(framesUntilShown(m));
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_NE(m->GetTexture(), 0u) << "the picture made ready stays at rest";
    const unsigned texture = m->GetTexture();
    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(framesUntilPlaying(m));
    EXPECT_EQ(m->GetTexture(), texture) << "the picture made ready plays";
    const std::vector<uint8_t> px = drawShown(m, "still_ready.png");
    expectPixel(px, 17, 8, 4, {0, 128, 0});
    ASSERT_TRUE(m->Stop(nullptr));
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_NE(m->GetTexture(), 0u) << "still expected: it keeps its picture after the play";

    m->prepare(false);
    EXPECT_TRUE(framesUntilLetGo(m));
    EXPECT_EQ(mh::StillBudget::process().used(), 0u);
}

// A PNG cut short reads well in its header: it is refused when it is
// probed, with the reason, and a still whose file is cut short after it
// was made says so at its play, which ends before it starts (the engine
// keeps the picture on screen and goes on to the next cue).
// A picture read before its play, made ready ahead or kept from an earlier
// play, whose file changed since, is read again for the play: it shows the
// file as it is, never as it was.
TEST_F(StillGL, APictureReadBeforeItsPlayShowsItsFileAsItIsAtThePlay)
{
    ASSERT_TRUE(budgetIdle());
    struct Case {
        const char* what;
        std::function<void(mh::Still_EMedia*)> before;
    };
    const Case cases[] = {
        {"made ready ahead", [](mh::Still_EMedia* m) { m->prepare(true); }},
        {"played before",
         [&](mh::Still_EMedia* m) {
             m->prepare(true);
             const std::vector<uint8_t> px = drawPlaying(m, "still_before_change.png");
             expectPixel(px, 4, 3, 0, kRedOverBlue);
             ASSERT_TRUE(m->Stop(nullptr));
             // Not played again at once: its play looks at the file itself.
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Red, then half see-through red on the right; after the change
        // red, then blue.
        const std::filesystem::path path = stilltest::folder() / ("changing" + std::to_string(n++) + ".png");
        std::filesystem::copy_file(file("rgba.png"), path, std::filesystem::copy_options::overwrite_existing);
        mh::Still_EMedia* m = load(path);
        ASSERT_NE(m, nullptr);
        c.before(m);
        ASSERT_TRUE(framesUntilShown(m));
        for (int i = 0; i < 3; ++i)
            frame();
        std::filesystem::copy_file(file("deep48.png"), path, std::filesystem::copy_options::overwrite_existing);
        const std::vector<uint8_t> px = drawPlaying(m, "still_after_change.png");
        expectPixel(px, 4, 3, 0, kBlue);
        m->stopNow();
        m->prepare(false);
        EXPECT_TRUE(framesUntilLetGo(m));
    }
}

TEST_F(StillGL, APictureCutShortIsRefusedOrItsPlaySaysSo)
{
    ASSERT_TRUE(budgetIdle());
    std::ifstream in(file("rgba.png"), std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), {}};
    const auto cut = folder() / "cut.png";
    std::ofstream(cut, std::ios::binary) << png.substr(0, png.size() - 20);
    orx::MediaFileInfo info;
    EXPECT_FALSE(engine.mediaManager.getFileInfo(cut, info));
    EXPECT_EQ(info.refusal, "its PNG picture is cut short");
    EXPECT_EQ(load(cut), nullptr);

    const auto path = folder() / "cut later.png";
    std::ofstream(path, std::ios::binary) << png;
    mh::Still_EMedia* m = load(path);
    ASSERT_NE(m, nullptr);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << png.substr(0, png.size() - 20);
    takeEvents();
    ASSERT_TRUE(m->Play(0));
    std::vector<Event> events;
    ASSERT_TRUE(waitUntil([&] {
        frame();
        for (Event& e : takeEvents())
            events.push_back(e);
        return m->play_state == orx::EMedia::kEnded && events.size() >= 2;
    }));
    EXPECT_TRUE(logged("[ERROR] Still_EMedia : Cannot decode still (" + path.string() +
                       "): its PNG picture is cut short"));
    const std::vector<Event> said = {{orx::msg_cb_media_fault, m->uid, 0},
                                     {orx::EMedia::kEventEnded, m->uid, m->end_param.load()}};
    EXPECT_EQ(events, said) << "said, and ended unstarted";
    EXPECT_EQ(m->GetTexture(), 0u);
    EXPECT_TRUE(budgetIdle()) << "a failed decode holds nothing";
}
