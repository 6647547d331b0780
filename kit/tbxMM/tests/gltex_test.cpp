/*
 * Uploads small pictures as textures, draws them and compares single pixels or whole texture
 * contents with the known input. Most cases use texels of pure colours with linear filtering off,
 * so a wrong row order, tile or channel order shows as a plainly different colour. Later tests go
 * through the image codecs, with resources, fixture files and pictures encoded on the spot, and
 * through texture sets used as a ring or filled from a clip. Textures and sets are destroyed
 * explicitly while the fixture's context is still there.
 */
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/tbxGL_Texture.h"
#include "tbx_64/appmsg.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF, kWhite = 0xFFFFFFFF,
                   kBlack = 0x000000FF;

// BGR rows for a texture, one colour per texel given as RGBA words.
std::vector<uint8_t> bgr(const std::vector<uint32_t>& texels)
{
    // Each word holds red in its top byte and alpha in its lowest; alpha is dropped. kRed,
    // 0xFF0000FF, becomes the bytes 00 00 FF. Rows are not padded: two texels take 6 bytes, so an
    // upload that assumed 4-byte row alignment would read the second row from the wrong place.
    std::vector<uint8_t> out;
    for (uint32_t c : texels) {
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
        out.push_back(uint8_t(c >> 24));
    }
    return out;
}

} // namespace

using TextureDraw = TbxGLTest;

TEST_F(TextureDraw, RowZeroIsOnTopForFlagOneAndAtTheBottomForFlagZero)
{
    // Memory row 0 red, row 1 blue; columns alike.
    const auto rows = bgr({kRed, kRed, kBlue, kBlue});
    const struct {
        uint32_t target;
        int flag;
        uint32_t top, bottom;
    } cases[] = {
        {kGL_TEXTURE_2D, 1, kRed, kBlue},
        {kGL_TEXTURE_2D, 0, kBlue, kRed},
        {kGL_TEXTURE_RECTANGLE, 1, kRed, kBlue},
        {kGL_TEXTURE_RECTANGLE, 0, kBlue, kRed},
    };
    for (const auto& c : cases) {
        target(8, 8);
        CtbxGL_Texture t;
        ASSERT_EQ(t.Create(2, 2, c.target, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, rows.data(), c.flag), 0);
        // With filtering on, pixels near the border between the two rows would mix red and blue.
        t.DisableLinearInterpolation();
        EXPECT_EQ(t.DrawToRect(0, 0, 8, 8), 0);
        // px counts y from the top. Each texel row covers 4 of the 8 pixel rows, so y 1 lies in
        // the upper one and y 6 in the lower.
        EXPECT_EQ(px(4, 1), c.top) << std::hex << c.target << " flag " << c.flag;
        EXPECT_EQ(px(4, 6), c.bottom) << std::hex << c.target << " flag " << c.flag;
        // Rectangle textures do not accept a repeating wrap and are addressed in texels, so x 1.5
        // stays 1.5 where a 2-texel 2D texture would use 0.75.
        if (c.target == kGL_TEXTURE_RECTANGLE) {
            GLint wrap = 0;
            t.Bind(0);
            glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, &wrap);
            t.UnBind();
            EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE) << "a rectangle texture keeps its own wrap";
            float uv[2];
            t.GetUV(uv, 1.5f, 2.0f);
            EXPECT_EQ(uv[0], 1.5f) << "texel coordinates";
        }
        t.Destroy();
    }
    CtbxGL_Texture none;
    // A width of 0 is refused, and the object stays usable enough to report failure from IsOK and
    // Draw.
    EXPECT_EQ(none.Create(0, 4, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, nullptr, 1), 0x10000000);
    EXPECT_FALSE(none.IsOK());
    EXPECT_EQ(none.Draw(), 0x10000000);
}

TEST_F(TextureDraw, PortionsTileAndCover)
{
    // A 4×1 rectangle texture red, green, blue, white.
    const auto row = bgr({kRed, kGreen, kBlue, kWhite});
    CtbxGL_Texture t;
    ASSERT_EQ(t.Create(4, 1, kGL_TEXTURE_RECTANGLE, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, row.data(), 1), 0);
    t.DisableLinearInterpolation();

    // 2.5 tiles of the 4-texel row across 10 pixels: two whole, one half.
    target(12, 2);
    // The first four numbers choose the source tile, the next four the target area: x 1, y 0, 10
    // wide, 2 high. Tiles keep their size of 4×1, so the second pixel row is a second row of
    // tiles. A rectangle texture cannot repeat by its wrap mode, so the drawing has to produce the
    // tiles.
    ASSERT_EQ(t.DrawPortion2DRect(0, 0, 4, 1, 1, 0, 10, 2, 1, 1, 1, 1), 0);
    keep("tbxgl_portion_rect.png");
    // Columns 0 and 11 lie outside the target area and must stay black, which catches a last tile
    // that is not cut off at half its width.
    const uint32_t want[12] = {kBlack, kRed, kGreen, kBlue, kWhite, kRed, kGreen, kBlue, kWhite, kRed, kGreen, kBlack};
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(px(x, 0), want[x]) << "x " << x;
        EXPECT_EQ(px(x, 1), want[x]) << "x " << x << " (second row of tiles)";
    }
    EXPECT_EQ(t.DrawPortion2DRect(0, 0, 0, 1, 0, 0, 10, 2, 1, 1, 1, 1), 0x10000000) << "a tile of no width";

    // Simple portion equals the long form.
    target(4, 1);
    // Starts at texel 1 and takes two, green and blue, at their own size; pixel 2 is left
    // untouched.
    t.DrawPortion2D_Simple(1, 0, 2, 1, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(px(0, 0), kGreen);
    EXPECT_EQ(px(1, 0), kBlue);
    EXPECT_EQ(px(2, 0), kBlack);

    // Cover: a 4×2 picture into 2×2 shows its middle two columns.
    const auto wide = bgr({kRed, kGreen, kBlue, kWhite, kRed, kGreen, kBlue, kWhite});
    CtbxGL_Texture w;
    ASSERT_EQ(w.Create(4, 2, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, wide.data(), 1), 0);
    w.DisableLinearInterpolation();
    target(2, 2);
    // DrawFillInRect is given no colour, so the current one is set to white to keep it from
    // tinting the texels.
    glColor4d(1, 1, 1, 1);
    EXPECT_EQ(w.DrawFillInRect(2, 2), 0);
    EXPECT_EQ(px(0, 0), kGreen);
    EXPECT_EQ(px(1, 1), kBlue);
    t.Destroy();
    w.Destroy();
}

TEST_F(TextureDraw, FeedRingReusesAndRecreates)
{
    CtbxGL_TextureSet set;
    EXPECT_EQ(set.Feed(nullptr, 2, 2, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE), nullptr) << "empty set";
    // Three slots: every Feed fills the current slot and moves on to the next, wrapping after the
    // third.
    ASSERT_EQ(set.Create(3), 0);
    EXPECT_EQ(set.GetLast(), nullptr);
    const auto px4 = bgr({kRed, kRed, kRed, kRed});
    CtbxGL_Texture* first = set.Feed(px4.data(), 2, 2, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE);
    ASSERT_NE(first, nullptr);
    // Kept to tell a reused GL texture from one that was deleted and made anew inside the same
    // object.
    const GLuint firstName = first->name;
    EXPECT_EQ(set.GetLast(), first);
    set.Feed(px4.data(), 2, 2, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE);
    set.Feed(px4.data(), 2, 2, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE);
    // After three feeds the current slot is the first again: GetCurrent names the slot to be
    // filled next, GetLast the one filled last.
    EXPECT_EQ(set.GetCurrent(), first);
    EXPECT_EQ(set.Feed(px4.data(), 2, 2, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE), first);
    EXPECT_EQ(first->name, firstName) << "same geometry: the texture is reused";
    std::vector<uint8_t> px8(4 * 2 * 3, 0);
    CtbxGL_Texture* again = nullptr;
    // The fourth feed left slot 1 current, so these three go to slots 1, 2 and 0, and the last
    // returns the first texture, now 4 wide.
    for (int i = 0; i < 3; ++i)
        again = set.Feed(px8.data(), 4, 2, kGL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE);
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->width, 4) << "a new width recreates";
    set.Destroy();
    EXPECT_EQ(set.GetCurrent(), nullptr);
}

TEST_F(TextureDraw, FilesAndResourcesByFormat)
{
    LogCapture logs;
    // Format names are matched without regard to case. PNG24 gives RGB, while png32 and a bare PNG
    // give RGBA. An unknown name fails and leaves width and internal format at 0.
    const struct {
        const char* format;
        int width;
        int result;
        int internal;
    } cases[] = {
        {"PNG24", 3, 0, GL_RGB},   {"png32", 3, 0, GL_RGBA}, {"Png", 3, 0, GL_RGBA},
        {"JPG", 16, 0, GL_RGB},    {"jpeg", 16, 0, GL_RGB},  {"BMP", 0, 0x10000000, 0},
    };
    for (const auto& c : cases) {
        CtbxGL_Texture t;
        // Resource 12 is the 16-pixel picture and 11 the 3-pixel one; the BMP row uses 11 as well
        // and fails on its format name.
        const uint32_t id = c.width == 16 ? 12 : 11;
        EXPECT_EQ(t.CreateFromResource(id, "IMG", nullptr, c.format, kGL_TEXTURE_2D), c.result) << c.format;
        EXPECT_EQ(t.width, c.width) << c.format << ": the image's own width, not padded";
        EXPECT_EQ(t.internalFormat, c.internal) << c.format;
        t.Destroy();
    }
    EXPECT_NE(logs.lines.find("CtbxGL_Texture::CreateFromResource > ERROR > NO VALID FORMAT (BMP)"), std::string::npos);
    CtbxGL_Texture missing;
    EXPECT_EQ(missing.CreateFromResource(99, "IMG", nullptr, "PNG", kGL_TEXTURE_2D), 0x10000000);

    const std::string data = CODEC_FIXTURES;
    CtbxGL_Texture t;
    EXPECT_EQ(t.CreateFromFile((data + "/rgb16.png").c_str(), nullptr, kGL_TEXTURE_2D), 0x10000000) << "16-bit";
    EXPECT_EQ(t.CreateFromFile((data + "/grey.png").c_str(), nullptr, kGL_TEXTURE_2D), 0x10000000) << "8-bit grey";
    EXPECT_EQ(t.CreateFromFile((data + "/rgba.png").c_str(), nullptr, kGL_TEXTURE_2D), 0);
    EXPECT_EQ(t.topDown, 1);
    // The same object is loaded again without a Destroy in between, this time for another target,
    // so loading has to cope with a texture it already holds.
    EXPECT_EQ(t.CreateFromFile((data + "/colour.jpg").c_str(), "JPG", kGL_TEXTURE_RECTANGLE), 0);
    EXPECT_EQ(t.target, kGL_TEXTURE_RECTANGLE);
    t.Destroy();
}

TEST_F(TextureDraw, OddWidthJpegRowsDoNotSkewAndOversizeIsRefused)
{
    orx::test::TempFolder dir("gltex");
    // 1001 × 4: left 500 columns red, the rest blue, every row alike.
    const int w = 1001, h = 4;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto one = bgr({x < 500 ? kRed : kBlue});
            pixels.insert(pixels.end(), one.begin(), one.end());
        }
    // size goes in as 0, so the call does not tell the encoder how long the buffer is. The extra
    // 4096 bytes leave room for headers.
    std::vector<uint8_t> jpg(pixels.size() + 4096);
    unsigned long size = 0;
    // The encoder returns 1 for success, unlike the texture calls, where 0 is success.
    ASSERT_EQ(tbx_iProc_FF_EncodeEntireImageFromBuffer(pixels.data(), jpg.data(), &size, w, h, 24, 3, 8, "JPG", 95), 1);
    dir.write("wide.jpg", std::string(reinterpret_cast<char*>(jpg.data()), size));
    CtbxGL_Texture t;
    ASSERT_EQ(t.CreateFromFile((dir / "wide.jpg").string().c_str(), nullptr, kGL_TEXTURE_2D), 0);
    ASSERT_EQ(t.width, w);
    std::vector<uint8_t> back(static_cast<size_t>(w) * h * 3);
    t.Bind(0);
    // The default pack alignment of 4 would place rows 3004 bytes apart and write past the end of
    // back, which has exactly 3003 per row.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
    t.UnBind();
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = &back[static_cast<size_t>(y) * w * 3];
        // JPEG smears the edge at column 500, so the samples are taken ten columns to either side
        // and compared with limits, not exact values. The read-back is RGB: byte 0 is red, byte 2
        // blue.
        EXPECT_GT(row[490 * 3], 200) << "row " << y << " red before the edge";
        EXPECT_GT(row[510 * 3 + 2], 200) << "row " << y << " blue after the edge";
        EXPECT_LT(row[510 * 3], 60) << "row " << y;
    }
    t.Destroy();

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // One texel over the driver's limit. A height of 1 keeps the picture small even when that
    // limit is large.
    const int big = maxSize + 1;
    std::vector<uint8_t> line(static_cast<size_t>(big) * 3, 128);
    std::vector<uint8_t> png(line.size() + 4096);
    ASSERT_EQ(tbx_iProc_FF_EncodeEntireImageFromBuffer(line.data(), png.data(), &size, big, 1, 24, 3, 8, "PNG", 0), 1);
    dir.write("big.png", std::string(reinterpret_cast<char*>(png.data()), size));
    EXPECT_EQ(t.CreateFromFile((dir / "big.png").string().c_str(), nullptr, kGL_TEXTURE_2D), 0x10000000);
}

TEST_F(TextureDraw, RvsFileGivesOneTexturePerFrame)
{
    orx::test::TempFolder dir("gltex");
    const std::string path = (dir / "clip.rvs").string();
    // The clip is made by a Python script, so python3 has to be on the path. The quotes keep a
    // folder name with spaces in one piece. Width 33 again gives rows that are not a multiple of 4
    // bytes.
    const std::string cmd = std::string("python3 ") + TBXMM_MAKE_RVS + " '" + path + "' --codec jpg --width 33 --height 17 --frames 3";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CtbxGL_TextureSet set;
    ASSERT_EQ(set.CreateFromRVSFile(path.c_str(), kGL_TEXTURE_2D, 0), 0);
    ASSERT_EQ(set.count, 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(set.Get(i), nullptr);
        EXPECT_TRUE(set.Get(i)->IsOK());
        EXPECT_EQ(set.Get(i)->width, 33);
    }
    EXPECT_EQ(set.width, 33);
    EXPECT_EQ(set.internalFormat, GL_RGB);
    set.Destroy();

    const std::string bptc = (dir / "gpu.rvs").string();
    ASSERT_EQ(std::system((std::string("python3 ") + TBXMM_MAKE_RVS + " '" + bptc + "' --codec bptc --frames 2").c_str()), 0);
    EXPECT_EQ(set.CreateFromRVSFile(bptc.c_str(), kGL_TEXTURE_2D, 0), 0x10000000) << "GPU-ready frames do not decode";
    // Clears whatever the failed load left before the set is used again.
    set.Destroy();
    EXPECT_EQ(set.CreateFromRVSFile((dir / "none.rvs").string().c_str(), kGL_TEXTURE_2D, 0), 0x10000000);
}
