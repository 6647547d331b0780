// The older resource manager on a GL context: textures made one per call,
// image parts drawn and read back, glyph texts, progress bars and
// formatted fonts. Pictures of what was compared are kept.
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tb-ui/legacy/RM.h"
#include "tbx_64/appmsg.h"
#include "tbxMM/stgDibSection.h"
#include "tbxMM/tbxGL_Font.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbxMM/tbxGL_Texture.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tbui;

// fontconfig (behind the DIB sections' device contexts) keeps a block of
// its configuration for the life of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its exact name, which is why it has C linkage and
    // default visibility. Leaks with a frame in that library are left out of the report.
    return "leak:libfontconfig.so\n";
}

namespace {

using Rgba = uint32_t;
// Colours are packed as red, green, blue and alpha from the highest byte down. This one is what a
// target shows where nothing was drawn.
constexpr Rgba kBlack = 0x000000ff;

// Builds RGBA pictures cell by cell and writes them as PNG files.
struct Picture {
    // Widened before the multiplication so that the product is not computed in int. Cells that are
    // never filled stay transparent black.
    Picture(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4, 0) {}
    // Coordinates count from the top left, and the cell must lie wholly inside the picture, as
    // nothing is clipped.
    void fill(int x0, int y0, int cw, int ch, Rgba c)
    {
        for (int y = y0; y < y0 + ch; ++y)
            for (int x = x0; x < x0 + cw; ++x) {
                // savePng takes rows bottom-up.
                uint8_t* p = &px[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
                p[0] = c >> 24, p[1] = c >> 16 & 255, p[2] = c >> 8 & 255, p[3] = c & 255;
            }
    }
    int w, h;
    std::vector<uint8_t> px;
};

// Nine cells of 8 × 8, each its own colour, row by row.
const Rgba kCells[9] = {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffff00ff, 0xff00ffff,
                        0x00ffffff, 0x808080ff, 0xffffffff, 0x800000ff};

class LegacyGL : public TbxGLTest {
protected:
    // The base class skips the test where there is no GL context, but that only leaves its own
    // SetUp. The check stops this one from making GL calls without a context.
    void SetUp() override
    {
        TbxGLTest::SetUp();
        if (IsSkipped())
            return;
        tbxGL_Init();
        Picture nine(24, 24);
        // Cell i sits at column i % 3 and row i / 3, so cell 5 starts at 16,8. The probes in the
        // tests name colours by this index.
        for (int i = 0; i < 9; ++i)
            nine.fill(i % 3 * 8, i / 3 * 8, 8, 8, kCells[i]);
        ASSERT_TRUE(savePng((dir / "nine.png").string(), nine.px, nine.w, nine.h));
    }

    // The kit's target, drawn into with alpha blending as the UI draws.
    void target(int w, int h)
    {
        // Blending is set after the base call, so that what the base sets up cannot undo it.
        TbxGLTest::target(w, h);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

    // Loads every source image of the manager.
    void loadAll()
    {
        // Each call makes one texture and returns nonzero while work is left. The limit of 100
        // keeps a manager that never finishes from hanging the test, and the check of the progress
        // then reports it.
        double progress = 0;
        for (int i = 0; i < 100 && rm.glMaintain(&progress, nullptr); ++i) {
        }
        ASSERT_EQ(progress, 100.0);
    }

    // Image names in the text are found beside the written file. The returned string is a
    // temporary, so its c_str() is good only within the full expression that calls this.
    std::string def(const std::string& text)
    {
        dir.write("ui.def", text);
        return (dir / "ui.def").string();
    }

    orx::test::TempFolder dir{"rmgl"};
    RM rm;
};

} // namespace

TEST_F(LegacyGL, AnImageWhoseTextureFailsCountsAsDoneAndTheProgressReaches100)
{
    dir.write("broken.png", "not a picture");
    ASSERT_NE(rm.imgList->AddByFilePath("a", (dir / "nine.png").c_str(), nullptr, 0x0DE1, 1, 0), nullptr);
    ASSERT_NE(rm.imgList->AddByFilePath("b", (dir / "broken.png").c_str(), nullptr, 0x0DE1, 1, 0), nullptr);
    // The same file as "a", but another option makes it a third record, so the steps below are
    // thirds.
    ASSERT_NE(rm.imgList->AddByFilePath("c", (dir / "nine.png").c_str(), nullptr, 0x0DE1, 2, 0), nullptr);
    // Each call names the image it handled and gives the share done before it. After the broken
    // one it still stands at 200 / 3, so a failure counts as done. The empty text is found in any
    // string, so the last two steps check only the result and the progress.
    struct Step {
        int result;
        double progress;
        const char* text;
    } steps[] = {
        {1, 0.0, "nine.png"}, {1, 100.0 / 3, "broken.png"}, {1, 200.0 / 3, "nine.png"}, {0, 100.0, ""}, {0, 100.0, ""},
    };
    int errors = 0;
    struct Sink {
        static void count(const char* line, void* u)
        {
            const std::string l(line);
            if (l.find("[ERROR] ") == 0 && l.find("source image b ") != std::string::npos)
                ++*static_cast<int*>(u);
        }
    };
    appmsgSink old = appmsgSetSink(&Sink::count, &errors);
    for (const Step& s : steps) {
        double progress = -1;
        char text[260] = "x";
        EXPECT_EQ(rm.glMaintain(&progress, text), s.result);
        EXPECT_NEAR(progress, s.progress, 1e-9);
        EXPECT_NE(std::string(text).find(s.text), std::string::npos) << text;
    }
    appmsgSetSink(old);
    // Five calls but one line: the failed image is not tried again.
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(rm.rmcimg("a")->IsReady());
    EXPECT_FALSE(rm.rmcimg("b")->IsReady());
    EXPECT_TRUE(rm.rmcimg("b")->IsFailed());
    EXPECT_TRUE(rm.rmcimg("c")->IsReady());

    // A part of the failed image draws nothing and measures 0.
    RMImg part(0, rm.rmcimg("b"));
    // Its width comes from the image, which has no texture to take one from.
    EXPECT_EQ(part.GetWidth(), 0);
    target(30, 30);
    part.Draw(1, 1, 1, 1);
    EXPECT_EQ(px(2, 2), kBlack);
}

TEST_F(LegacyGL, AMaskedImageKeepsItsAlphaAsAnEightBitMask)
{
    // The inner rectangle covers columns 2 to 4 and rows 1 and 2 of four. That is the same from
    // above and from below, so the probes do not depend on the order of the rows.
    Picture pic(8, 4);
    pic.fill(0, 0, 8, 4, 0xff000010);
    pic.fill(2, 1, 3, 2, 0x00ff00c0);
    ASSERT_TRUE(savePng((dir / "alpha.png").string(), pic.px, pic.w, pic.h));
    // The last argument asks for the mask; the other images in these tests pass 0 and the mask is
    // not looked at.
    RMCImg* img = rm.imgList->AddByFilePath("m", (dir / "alpha.png").c_str(), nullptr, 0x0DE1, 1, 1);
    ASSERT_NE(img, nullptr);
    std::string log;
    appmsgSink old = appmsgSetSink([](const char* l, void* u) { *static_cast<std::string*>(u) += std::string(l) + "\n"; },
                                   &log);
    loadAll();
    appmsgSetSink(old);
    EXPECT_NE(log.find("                  MASK\n"), std::string::npos);
    ASSERT_NE(img->mask, nullptr);
    EXPECT_EQ(*img->mask->PixelAt(0, 0), 0x10);
    EXPECT_EQ(*img->mask->PixelAt(3, 2), 0xc0);
    EXPECT_EQ(*img->mask->PixelAt(7, 3), 0x10);
}

TEST_F(LegacyGL, NineCellFramesAndBarsFillTheirRectangles)
{
    // Only the first cell is given for each set. The neighbours a frame or bar needs are taken
    // from the cells beside it in the image, at steps of its own size.
    rm.Create(def("#source,!file,nine.png,!id,ui\n"
                  "frame,!mrect.h,#0,0,0,8,8,0\n"
                  "bar,!hbar,#0,0,0,8,8\n"
                  "vbar,!vbar,#0,0,0,8,8\n"
                  "stretch,#0,8,8,8,8\n")
                  .c_str());
    loadAll();

    target(30, 20);
    // The fractions are dropped: the frame covers 30 by 20, as the probes at 29,19 show.
    EXPECT_EQ(rm.rmimgDrawRect("frame", 0, 30.9, 20.9, 1, 1, 1, 1, 0), 0);
    keep("tbui_legacy_frame.png");
    // Corners keep their 8 pixels and the rest stretches. Columns 0 to 7, 8 to 21 and 22 to 29
    // meet rows 0 to 7, 8 to 11 and 12 to 19, so cell 8 starts at 30 - 8 = 22 and 20 - 8 = 12.
    struct Probe {
        int x, y, cell;
    } frame[] = {
        {0, 0, 0},  {7, 7, 0},   {22, 0, 2},  {29, 7, 2},  {22, 12, 8}, {29, 19, 8}, {0, 12, 6}, {7, 19, 6},
        {8, 0, 1},  {21, 7, 1},  {8, 12, 7},  {21, 19, 7}, {0, 8, 3},   {7, 11, 3},  {22, 8, 5}, {29, 11, 5},
        {8, 8, 4},  {21, 11, 4}, {16, 9, 4},
    };
    for (const Probe& p : frame)
        EXPECT_EQ(px(p.x, p.y), kCells[p.cell]) << p.x << "," << p.y;

    // Horizontal bars: caps cut to the width, the middle only where room is left.
    struct Bar {
        int W;
        std::vector<Probe> probes;
    } bars[] = {
        {15, {{0, 0, 0}, {9, 3, 0}, {10, 0, 2}, {14, 7, 2}}},
        {25, {{0, 0, 0}, {9, 3, 0}, {10, 0, 1}, {14, 7, 1}, {15, 0, 2}, {24, 7, 2}}},
    };
    // Cells of 10 columns: the first row of nine.png read as a 24-wide strip
    // does not give them, so this bar's source has cells of its own.
    Picture strip(30, 8);
    for (int i = 0; i < 3; ++i)
        strip.fill(i * 10, 0, 10, 8, kCells[i]);
    ASSERT_TRUE(savePng((dir / "strip.png").string(), strip.px, strip.w, strip.h));
    // A manager of its own, as def writes over the ui.def the first one was read from.
    RM bar;
    bar.Create(def("#source,!file," + (dir / "strip.png").string() + ",!id,s\nbar,!hbar,#0,0,0,10,8\n").c_str());
    for (double p = 0; bar.glMaintain(&p, nullptr);) {
    }
    for (const Bar& b : bars) {
        target(40, 10);
        // The height of 99 has no effect on a horizontal bar: row 8 stays black.
        EXPECT_EQ(bar.rmimgDrawRect("bar", 0, b.W, 99, 1, 1, 1, 1, 0), 0);
        keep(("tbui_legacy_hbar" + std::to_string(b.W) + ".png").c_str());
        for (const Probe& p : b.probes)
            EXPECT_EQ(px(p.x, p.y), kCells[p.cell]) << "W " << b.W << " at " << p.x;
        EXPECT_EQ(px(b.W, 0), kBlack) << "W " << b.W;
        EXPECT_EQ(px(0, 8), kBlack) << "the bar is one cell high";
    }

    // A vertical bar keeps its caps at full size; a stretched part fills W × H.
    target(20, 30);
    // The width of 5 is ignored in the same way, as column 7 is drawn. The caps take rows 0 to 7
    // and 22 to 29.
    rm.rmimgDrawRect("vbar", 0, 5, 30, 1, 1, 1, 1, 0);
    EXPECT_EQ(px(0, 0), kCells[0]);
    EXPECT_EQ(px(7, 29), kCells[6]);
    EXPECT_EQ(px(3, 15), kCells[3]);
    EXPECT_EQ(px(8, 15), kBlack);
    target(20, 30);
    rm.rmimgDrawRect("stretch", 0, 16, 24, 1, 1, 1, 1, 0);
    // Away from the edges, where filtering blends in the neighbouring cells.
    EXPECT_EQ(px(4, 4), kCells[4]);
    EXPECT_EQ(px(12, 20), kCells[4]);
    EXPECT_EQ(px(16, 12), kBlack);
    EXPECT_EQ(px(8, 24), kBlack);
    // An unknown set is answered with the failure code, not with a crash.
    EXPECT_EQ(rm.rmimgDraw("nothing", 0, 1, 1, 1, 1, 0), kRMFail);
}

TEST_F(LegacyGL, GlyphTextsAdvanceByPartAndBlankWidths)
{
    Picture glyphs(16, 8);
    glyphs.fill(0, 0, 8, 8, kCells[0]);
    glyphs.fill(8, 0, 8, 8, kCells[2]);
    ASSERT_TRUE(savePng((dir / "glyphs.png").string(), glyphs.px, glyphs.w, glyphs.h));
    // A count of 0 keeps the glyphs in one row, so A is the cell at x 0 and B the one at x 8.
    rm.Create(def("#source,!file,glyphs.png,!id,g\ntext,!glyphset,0,0,8,8,8,8,0,AB\n").c_str());
    loadAll();
    RMImgSet* set = rm.rmimgset("text");
    ASSERT_NE(set, nullptr);
    target(60, 10);
    // The fifth argument is the space added after each character, and the text is formatted as
    // printf does. The blank has no part in the set but still moves the position on.
    set->DrawGlpyh(1, 1, 1, 1, 2, "%c %c", 'A', 'B');
    keep("tbui_legacy_glyphs.png");
    // A at 0..7, an advance of 8 + 2; the blank 2 + 8; B at 20..27.
    EXPECT_EQ(px(0, 0), kCells[0]);
    EXPECT_EQ(px(7, 7), kCells[0]);
    EXPECT_EQ(px(8, 4), kBlack);
    EXPECT_EQ(px(19, 4), kBlack);
    EXPECT_EQ(px(20, 0), kCells[2]);
    EXPECT_EQ(px(27, 7), kCells[2]);
    EXPECT_EQ(px(28, 4), kBlack);

    // A text past the 255 bytes is cut, not written past its buffer.
    target(60, 10);
    set->DrawGlpyh(1, 1, 1, 1, 0, "%s", std::string(600, 'A').c_str());
    // Even cut to 255 characters of 8 pixels, the text runs far past the target, so its last
    // column is lit.
    EXPECT_EQ(px(59, 0), kCells[0]);
}

TEST_F(LegacyGL, ProgressBarsClampTheirValue)
{
    Picture pic(20, 8);
    pic.fill(0, 0, 20, 4, kCells[0]);
    pic.fill(0, 4, 20, 4, kCells[1]);
    ASSERT_TRUE(savePng((dir / "bar.png").string(), pic.px, pic.w, pic.h));
    // Part 0 is the empty bar, the upper half of the picture, and part 1 the full one below it.
    rm.Create(def("#source,!file,bar.png,!id,b\nprog,#0,0,0,20,4,#1,0,4,20,4\n").c_str());
    loadAll();
    RMImgSet* set = rm.rmimgset("prog");
    ASSERT_NE(set, nullptr);
    // Values outside 0 to 1 act as the nearest end. Half of 20 columns is 10, counted from the
    // left with direction 0 and from the right with direction 1.
    struct Case {
        double value;
        int direction;
        Rgba left, right;
    } cases[] = {
        {1.5, 0, kCells[1], kCells[1]},
        {-1, 0, kCells[0], kCells[0]},
        {0.5, 0, kCells[1], kCells[0]},
        {0.5, 1, kCells[0], kCells[1]},
    };
    for (const Case& c : cases) {
        target(30, 10);
        // Drawn at 5,2 with a size of 20 by 4, so 5,2 and 24,5 are its opposite corners and column
        // 25 is the first outside.
        EXPECT_TRUE(set->ProgBar_Draw(5, 2, c.value, c.direction, 0, 0, 0, 0));
        EXPECT_EQ(px(5, 2), c.left) << c.value << " dir " << c.direction;
        EXPECT_EQ(px(24, 5), c.right) << c.value << " dir " << c.direction;
        EXPECT_EQ(px(25, 2), kBlack);
    }
}

TEST_F(LegacyGL, FormattedFontsDrawTheirTextLiterally)
{
    // An empty path means no Python was found for the build. The second test runs it, since an
    // interpreter without Pillow cannot write the font.
    if (!*TBUI_PYTHON3 || std::system((std::string(TBUI_PYTHON3) + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the font writer needs a Python with Pillow";
    const std::string font = (dir / "sans.txf").string();
    ASSERT_EQ(std::system((std::string(TBUI_PYTHON3) + " " + TBUI_MAKE_TEXFONT + " '" + font + "'").c_str()), 0);

    CtbxGL_Font* f1 = rm.glFontList->Add("F1", font.c_str());
    ASSERT_NE(f1, nullptr);
    // The same file gives back the font already loaded, under its first id, so "F2" is not a name
    // of its own and the count stays 1.
    EXPECT_EQ(rm.glFontList->Add("F2", font.c_str()), f1);
    EXPECT_STREQ(f1->id, "F1");
    EXPECT_EQ(rm.glFontList->Add("F3", (dir / "none.txf").c_str()), nullptr);
    // A missing resource gives no font.
    EXPECT_EQ(rm.glFontList->AddByRes("R", 999, "TXF", nullptr), nullptr);
    EXPECT_EQ(rm.glFontList->GetCount(), 1);
    EXPECT_EQ(rm.rmglfont("F1"), f1);

    // "lost" names a font that was never added. Its record is made all the same, and only writing
    // with it fails.
    const char* text = "#colors\nwhite,!float,1,1,1,1\n#formatfonts\nlabel,font=F1,color=white\n"
                       "wide,font=F1,color=white,xdelta=3\nlost,font=F9,color=white\n";
    rm.CreateFromBuffer(text, static_cast<int>(std::strlen(text)), nullptr);
    RMFmtFont* label = rm.rmfmtfont("label");
    ASSERT_NE(label, nullptr);

    // The largest x with a lit pixel in any row, or -1 when nothing is drawn. Only red is read,
    // enough for white text, and values up to 64 are passed over as faint edges.
    auto litRight = [this] {
        std::vector<uint8_t> rgba = readPixels(0, 0, w_, h_);
        int right = -1;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (rgba[(static_cast<size_t>(y) * w_ + x) * 4] > 64)
                    right = std::max(right, x);
        return right;
    };
    // "50%" and "50%%" drawn as they are: a '%' is a character, never a
    // directive, so the second is wider by one '%'.
    target(200, 40);
    EXPECT_TRUE(label->Write(0, 30, "%s", "50%"));
    keep("tbui_legacy_fmtfont.png");
    const int one = litRight();
    target(200, 40);
    EXPECT_TRUE(label->Write(0, 30, "%s", "50%%"));
    const int two = litRight();
    const float pct = f1->GetTextExtent("%", 1);
    // The second text has one '%' more, so the right edges differ by its advance. Two pixels are
    // allowed for rounding and blurred edges.
    EXPECT_NEAR(two - one, pct, 2.0);
    // Guards against a '%' that was swallowed in both texts: the first must reach beyond "50"
    // alone.
    EXPECT_GT(one, static_cast<int>(f1->GetTextExtent("50", 2)));

    EXPECT_EQ(label->getTextExtent(const_cast<char*>("50%"), 3), static_cast<int>(f1->GetTextExtent("50%", 3)));
    // An xdelta of 3 is added for each of the three characters, which makes the 9.
    EXPECT_EQ(rm.rmfmtfont("wide")->getTextExtent(const_cast<char*>("50%"), 3),
              static_cast<int>(f1->GetTextExtent("50%", 3) + 9));
    // Both formats share f1, so the spacing used for "wide" must not stay behind in it, or "label"
    // would measure wider afterwards.
    EXPECT_EQ(f1->glyphSpacing, 0.0f);
    EXPECT_FALSE(rm.rmfmtfont("lost")->Write(0, 0, "%s", "x"));

    // A text past 1023 bytes is cut.
    target(200, 40);
    EXPECT_TRUE(label->Write(0, 30, "%s", std::string(3000, 'W').c_str()));
}
