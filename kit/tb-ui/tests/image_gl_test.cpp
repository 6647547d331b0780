// Image sources and sections drawn through the resource instance in a
// compatibility context (what the toolkit's windows have), read back from a
// framebuffer; the pictures are kept beside the test run. Also the font
// cache and the live reload of edited files.
#include "tb-ui/res/Color.h"
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Instance.h"

#include "EarlierGL.h"
#include "UiResFolder.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace tbui::res;
using namespace earliertest;
namespace fs = std::filesystem;

namespace {

// Writes a file whole, replacing what was there and creating its folders first. Binary mode keeps
// the bytes unchanged, and the stream is closed when the statement ends.
void put(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Moves a file's write time on, so a change shows on any file system.
void touch(const fs::path& p, int seconds)
{
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
}

// The sections meet particular cases: part is the top right quarter of quad, mip asks for more
// levels than its image has, box is a frame of 8 pixel tiles, and v maps versions to slots out of
// order.
const char* kImageStyle = R"(quad {
  imgsrc: quad.png
  part {
    img
    pos: 50,0
    size: 50,25
  }
}
mip {
  imgsrc: quad.png
  mipmaps: 20
}
frame {
  imgsrc: frame.png
  grid: 8
  box {
    img
    frame
    size: 8
    sep: 8
  }
}
strip {
  imgsrc: strip.png
  v {
    img
    size: 40,10
    hdist: 40
    ver: 0,2,1
    default: 3
  }
}
kinds {
  grey1 { imgsrc: kinds/grey1.png }
  grey8 { imgsrc: kinds/grey8.png }
  grey16 { imgsrc: kinds/grey16.png }
  greyalpha { imgsrc: kinds/greyalpha.png }
  palette { imgsrc: kinds/palette.png }
  palette4 { imgsrc: kinds/palette4.png }
  palettetrns { imgsrc: kinds/palettetrns.png }
  rgb { imgsrc: kinds/rgb.png }
  rgbkey { imgsrc: kinds/rgbkey.png }
  rgba { imgsrc: kinds/rgba.png }
  adam7 { imgsrc: kinds/adam7.PNG }
}
tint: #00ff00
heading {
  font: Fonts/verdana.ttf
  size: 30
}
)";

// Prepares a resource folder on disk for each test. Loading is left to load(), which must come
// before the first use of the instance. The folder is declared ahead of the instance and so
// outlives it.
class ImageGL : public EarlierGL {
protected:
    void SetUp() override
    {
        EarlierGL::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it is checked
        // here before work goes on.
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::path res = dir / "res";
        // A fatal failure inside a helper ends the helper alone; the macro makes it end this
        // function too.
        ASSERT_NO_FATAL_FAILURE(tbui_test::writeUiResources(res));
        // The upper case extension makes the loader prove that it accepts .PNG as well as .png.
        fs::rename(res / "kinds" / "adam7.png", res / "kinds" / "adam7.PNG");
        put(res / "main.style", kImageStyle);
    }
    void TearDown() override
    {
        // Textures die with their tree, in the context they were made in.
        instance.reset();
        // This comes after the tree is gone and before the base class takes down the context,
        // because releasing GL objects needs a current context.
        Img::glRelease();
        EarlierGL::TearDown();
    }

    // Builds a new instance from the folder, and a second call would destroy the first, so
    // references from it do not last. A failed load is recorded with its parse errors but does not
    // stop the test, since fatal assertions need a void function.
    Instance& load()
    {
        instance = std::make_unique<Instance>((dir / "res").string(), "");
        EXPECT_TRUE(instance->Load("main.style", false)) << errorText();
        return *instance;
    }

    // Gives one line per parse error, the source line number followed by the text.
    std::string errorText()
    {
        std::string s;
        for (const SrcLine& e : instance->getRoot()->errors)
            s += std::to_string(e.number) + ": " + e.text + "\n";
        return s;
    }

    orx::test::TempFolder dir{"tbui_img"};
    std::unique_ptr<Instance> instance;
};

} // namespace

TEST_F(ImageGL, EveryPngKindLoads)
{
    Instance& in = load();
    struct Case {
        const char* key;
        RGBA colour;
    } cases[] = {
        {"kinds.grey1", kWhite},           {"kinds.grey8", {128, 128, 128, 255}},
        {"kinds.grey16", {128, 128, 128, 255}}, {"kinds.greyalpha", {128, 128, 128, 255}},
        {"kinds.palette", {10, 200, 30, 255}},  {"kinds.palette4", {10, 200, 30, 255}},
        {"kinds.palettetrns", {10, 200, 30, 0}},{"kinds.rgb", {10, 200, 30, 255}}, {"kinds.rgbkey", {10, 200, 30, 0}},
        {"kinds.rgba", {10, 200, 30, 255}}, {"kinds.adam7", {10, 200, 30, 255}},
    };
    // The images differ in how the PNG is stored but share one size, 4 by 2. The palettetrns and
    // rgbkey kinds expect alpha 0 beside an unchanged colour.
    for (const Case& c : cases) {
        Img img = in.image(c.key);
        ASSERT_TRUE(img.isValid()) << c.key;
        EXPECT_EQ(img.getWidth(), 4) << c.key;
        EXPECT_EQ(img.getHeight(), 2) << c.key;
        // The target is twice the image's size, so with nearest sampling pixel (3, 1) shows the
        // source pixel (1, 0).
        clear(8, 4);
        EXPECT_TRUE(img.draw(mvp(), 0, 0, 8, 4, nullptr, Img::Nearest, 0, 0, 0, 1, 0, 0, false));
        read();
        EXPECT_TRUE(near(at(3, 1), c.colour)) << c.key << " " << text(at(3, 1));
    }
}

TEST_F(ImageGL, FitCoverScaleAndSections)
{
    Instance& in = load();
    Img quad = in.image("quad");
    struct Probe {
        int x, y;
        RGBA colour;
    };
    struct Case {
        const char* name;
        int flags;
        float scale;
        int align;
        std::vector<Probe> probes;
    } cases[] = {
        {"fit", 0, 1, 1, {{50, 75, kRed}, {150, 75, kGreen}, {50, 125, kBlue}, {150, 125, kWhite}, {100, 25, kClear},
                          {100, 175, kClear}}},
        {"cover", Img::Cover, 1, 1, {{50, 50, kRed}, {150, 50, kGreen}, {50, 150, kBlue}, {150, 150, kWhite}}},
        {"scale_half", Img::Scaled, 0.5f, 0, {{10, 5, kRed}, {40, 5, kGreen}, {10, 20, kBlue}, {40, 20, kWhite},
                                               {60, 10, kClear}, {10, 40, kClear}}},
        {"flip_x", Img::FlipX, 1, 1, {{50, 75, kGreen}, {150, 75, kRed}}},
    };
    for (const Case& c : cases) {
        clear(200, 200);
        // The one align value serves both axes: 1 centres the image, 0 keeps it at the top left.
        EXPECT_TRUE(quad.draw(mvp(), 0, 0, 200, 200, nullptr, c.flags, 0, c.align, c.align, c.scale, 0, 0, false));
        read(std::string("img_") + c.name);
        for (const Probe& p : c.probes)
            EXPECT_TRUE(near(at(p.x, p.y), p.colour, 8)) << c.name << " at " << p.x << "," << p.y << " "
                                                          << text(at(p.x, p.y));
    }

    // The section takes its own size when the rectangle has none.
    Img part = in.image("quad.part");
    EXPECT_EQ(part.getSize(), glm::vec2(50, 25));
    clear(100, 60);
    // The 50 by 25 section drawn from (10, 10) fills columns 10 to 59 and rows 10 to 34. The
    // probes take its last pixel, (59, 34), and points just past the right and bottom edges.
    EXPECT_TRUE(part.draw(mvp(), 10, 10, 0, 0, nullptr, Img::Nearest, 0, 0, 0, 1, 0, 0, true));
    read("img_fit_section");
    EXPECT_TRUE(near(at(30, 20), kGreen));
    EXPECT_TRUE(near(at(59, 34), kGreen));
    EXPECT_TRUE(near(at(61, 20), kClear));
    EXPECT_TRUE(near(at(30, 36), kClear));

    // Drawn by key, with the instance's fall-backs; an unknown key draws nothing.
    clear(100, 60);
    // The tint and the section are both pure green, so the result stays green. The second call
    // would have covered (20, 40) had its key been found.
    in.drawImg("quad.part", mvp(), 0, 0, 0, 0, in.color("tint"), 16, 0, 0, 0, 1);
    in.drawImg("nothing", mvp(), 0, 30, 0, 0, nullptr, 16, 0, 0, 0, 1);
    read();
    EXPECT_TRUE(near(at(20, 10), kGreen));
    EXPECT_TRUE(near(at(20, 40), kClear));
}

// A level count the image cannot have made immutable storage fail, leaving
// the texture incomplete: nothing showed.
TEST_F(ImageGL, MipmapCountIsClampedToTheImage)
{
    Instance& in = load();
    // The cast also checks that the loader made an image source node out of the section, since the
    // level count is a field of that type.
    auto* mip = dynamic_cast<ImgSrc*>(in.findNode("mip"));
    ASSERT_NE(mip, nullptr);
    // The levels are 100, 50, 25, 12, 6, 3 and 1 pixels wide, so the 20 asked for comes down to 7.
    EXPECT_EQ(mip->mipmaps, 7);  // 100 wide: floor(log2(100)) + 1
    // Drawing at half size makes the sampler use the smaller levels, which have to exist for the
    // image to show.
    clear(50, 25);
    EXPECT_TRUE(in.image("mip").draw(mvp(), 0, 0, 50, 25, nullptr, 0, 0, 0, 0, 1, 0, 0, false));
    read("img_mipmaps");
    EXPECT_TRUE(near(at(10, 5), kRed, 8)) << text(at(10, 5));
    // A refused storage call would leave its error here even if the picture looked right.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ImageGL, FrameCornersOnceMiddleRepeated)
{
    Instance& in = load();
    clear(30, 20);
    // At 30 by 20 the 8 pixel corners leave a middle of 14 columns, 8 to 21, and 4 rows, 8 to 11.
    EXPECT_TRUE(in.image("frame.box").draw(mvp(), 0, 0, 30, 20, nullptr, 0, 0, 0, 0, 1, 0, 0, false));
    read("img_frame");
    const RGBA grey{128, 128, 128, 255};
    // Takes column then row, while the table is stored by rows, hence the swapped indices.
    auto tile = [](int col, int row) {
        const int t[3][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                {{255, 255, 0}, {0, 255, 255}, {255, 0, 255}},
                                {{255, 128, 0}, {128, 0, 255}, {0, 128, 0}}};
        return RGBA{t[row][col][0], t[row][col][1], t[row][col][2], 255};
    };
    struct Probe {
        int x, y;
        RGBA colour;
    } probes[] = {
        {0, 0, tile(0, 0)},  {7, 7, tile(0, 0)},   {8, 2, grey},         {9, 2, tile(1, 0)},  {15, 2, tile(1, 0)},
        {16, 2, grey},       {21, 2, tile(1, 0)},  {22, 2, tile(2, 0)},  {29, 2, tile(2, 0)}, {2, 8, tile(0, 1)},
        {2, 11, tile(0, 1)}, {2, 12, tile(0, 2)},  {10, 10, tile(1, 1)}, {29, 19, tile(2, 2)}, {16, 19, grey},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(at(p.x, p.y), p.colour)) << p.x << "," << p.y << " " << text(at(p.x, p.y));
}

TEST_F(ImageGL, VersionsPickTheirSlots)
{
    Instance& in = load();
    Img v = in.image("strip.v");
    const RGBA slots[4] = {kRed, kGreen, kBlue, {255, 255, 0, 255}};
    // Each pair is a version and the slot it should show. The list 0,2,1 sends version 1 to slot 2
    // and version 2 to slot 1; version 7 is past its end and takes the default, slot 3.
    for (auto [version, slot] : std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {2, 1}, {7, 3}}) {
        clear(40, 10);
        EXPECT_TRUE(v.draw(mvp(), 0, 0, 40, 10, nullptr, Img::Nearest, version, 0, 0, 1, 0, 0, false));
        read("img_version_" + std::to_string(version));
        EXPECT_TRUE(near(at(20, 5), slots[slot])) << version << " " << text(at(20, 5));
    }
}

// Every UI window has its own unshared context on its own thread: each must
// get programs of its own.
TEST_F(ImageGL, TwoContextsOnTwoThreadsBothDrawImages)
{
    load();
    clear(20, 10);
    // Drawing here first means the programs of this context already exist when the other threads
    // start, so a program wrongly shared between contexts would show.
    EXPECT_TRUE(instance->image("quad").draw(mvp(), 0, 0, 20, 10, nullptr, 16, 0, 0, 0, 1, 0, 0, false));
    read();
    ASSERT_TRUE(near(at(2, 2), kRed));

    plat::Window windows[2];
    for (plat::Window& w : windows) {
        plat::WindowDesc desc;
        desc.proc = plat::defWindowProc;
        desc.title = "images";
        // One pixel is enough, as the windows just supply device contexts and the drawing goes to
        // a framebuffer object.
        desc.w = desc.h = 1;
        desc.style = plat::WS_POPUP;
        w = plat::Window::create(desc);
        ASSERT_TRUE(w);
    }
    // Each thread writes its own element and the results are read after both joins, so no lock is
    // needed. A thread that gives up early leaves its colour clear, which fails the check at the
    // end.
    RGBA seen[2] = {kClear, kClear};
    auto draw = [&](int i) {
        orx::test::GLContextOptions options;
        options.core = false;
        std::unique_ptr<plat::GLContext> ctx = plat::GLContext::create(windows[i].deviceContext(), options);
        if (!ctx || !ctx->makeCurrent(windows[i].deviceContext()) || !tb::gl::initLib())
            return;
        {
            // The thread loads its own instance because textures belong to the context they were
            // made in. The inner scope destroys it while that context is still current.
            Instance own((dir / "res").string(), "");
            if (own.Load("main.style", false)) {
                tb::gl::FBO fbo;
                fbo.Create(20, 10, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST);
                fbo.Bind();
                glViewport(0, 0, 20, 10);
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                // Top and bottom are swapped so that y grows downwards, as in the toolkit's
                // coordinates.
                glm::mat4 p = glm::ortho(0.0f, 20.0f, 10.0f, 0.0f, -1.0f, 1.0f);
                own.image("quad").draw(glm::value_ptr(p), 0, 0, 20, 10, nullptr, 16, 0, 0, 0, 1, 0, 0, false);
                std::vector<uint8_t> px = readPixels(0, 0, 20, 10);  // bottom row first
                // Row 2 from the top of 10 is row 7 from the bottom; the offset is (7 * 20 + 2) *
                // 4 = 568 bytes.
                size_t k = size_t(7 * 20 + 2) * 4;                   // (2, 2) from the top
                seen[i] = {px[k], px[k + 1], px[k + 2], px[k + 3]};
                fbo.UnBind();
                fbo.Destroy();
            }
        }
        // The programs made on this thread are released after the instance and before the context
        // is let go.
        Img::glRelease();
        plat::GLContext::releaseCurrent();
    };
    std::thread first(draw, 0), second(draw, 1);
    // Both threads must be finished before the windows are destroyed, as their contexts draw
    // through the windows' device contexts.
    first.join();
    second.join();
    for (plat::Window& w : windows)
        w.destroy();
    EXPECT_TRUE(near(seen[0], kRed)) << text(seen[0]);
    EXPECT_TRUE(near(seen[1], kRed)) << text(seen[1]);
    // The fixture's context has to be current again here, because TearDown goes on to free GL
    // objects made in it.
    EXPECT_TRUE(context->makeCurrent(window.deviceContext()));
}

TEST_F(ImageGL, FontCacheAndItsFallbacks)
{
    Instance& in = load();
    tb::gl::Font* def = in.getGLFont(Instance::kDefaultFont, Instance::kDefaultFontSize);
    ASSERT_NE(def, nullptr);
    // An unknown key gives the default font and not null, so callers still have something to draw
    // with.
    EXPECT_EQ(in.font("no.such.font"), def);
    tb::gl::Font* heading = in.font("heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_NE(heading, def);
    EXPECT_EQ(heading->pixelHeight, 30);
    // Cached: the file is not read again.
    fs::remove(dir / "res" / "Fonts" / "verdana.ttf");
    // The cache goes by file and size, so asking for the file directly finds the font that the
    // heading section loaded. With the file deleted, a second read could not succeed.
    EXPECT_EQ(in.getGLFont(Instance::kDefaultFont, 30), heading);
    EXPECT_EQ(in.font("heading"), heading);
    // Size 31 is not cached and the file is gone, so the result is null: this call does not fall
    // back to the default font as font() does.
    EXPECT_EQ(in.getGLFont(Instance::kDefaultFont, 31), nullptr) << "another size is another font";
    EXPECT_EQ(in.getRoot()->font("heading"), heading);
}

TEST_F(ImageGL, EditedFilesReloadLive)
{
    Instance& in = load();
    fs::path res = dir / "res";
    // Loading records the write times, so nothing counts as changed until a file is touched.
    EXPECT_FALSE(in.checkForResSourceChange());
    EXPECT_FALSE(in.checkForChangesInFolderFiles());

    // An edited image reaches its node, at its new size, with new pixels.
    fs::copy_file(res / "quad_big.png", res / "quad.png", fs::copy_options::overwrite_existing);
    // The copy could end up with the same time stamp as the old file, so the time is moved on.
    touch(res / "quad.png", 5);
    EXPECT_TRUE(in.checkForChangesInFolderFiles());
    in.CallForChangesInFolderFiles();
    EXPECT_FALSE(in.checkForChangesInFolderFiles()) << "told once";
    // The image is fetched by key again after the reload, and its width of 120 in place of 100
    // shows that the node has the new file.
    Img quad = in.image("quad");
    EXPECT_EQ(quad.getWidth(), 120);
    clear(120, 60);
    quad.draw(mvp(), 0, 0, 120, 60, nullptr, 16, 0, 0, 0, 1, 0, 0, false);
    read("img_reloaded");
    EXPECT_TRUE(near(at(10, 10), {255, 255, 0, 255})) << text(at(10, 10));
    EXPECT_TRUE(near(at(110, 50), {0, 0, 0, 255})) << text(at(110, 50));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The root source: a new text replaces the tree, a broken one keeps it.
    std::string style = kImageStyle;
    // The added tint is a duplicate at the end. Lookups stop at the first one, so the colour stays
    // green although the source was reloaded.
    put(res / "main.style", style + "tint: #ff0000\n");
    touch(res / "main.style", 10);
    EXPECT_TRUE(in.checkForResSourceChange());
    in.CallResSourceChange();
    EXPECT_FALSE(in.checkForResSourceChange());
    EXPECT_EQ(in.colorvec4("tint"), glm::vec4(0, 1, 0, 1)) << "the first of two";
    // A key placed in front and absent from the earlier text shows that the new tree is in use.
    put(res / "main.style", "late: #0000ff\n" + style);
    // Rewriting the file resets its time to the present, so the offset grows with each edit to
    // keep the stamps apart.
    touch(res / "main.style", 20);
    in.CallResSourceChange();
    EXPECT_EQ(in.colorvec4("late"), glm::vec4(0, 0, 1, 1));
    // The closing brace without a section makes the parse fail. Had the tree been replaced anyway,
    // late would now be white.
    put(res / "main.style", "late: #ffffff\n}\n");
    touch(res / "main.style", 30);
    in.CallResSourceChange();
    EXPECT_EQ(in.colorvec4("late"), glm::vec4(0, 0, 1, 1)) << "a broken source keeps the tree";
    // The failed text counts as handled, so it is not reported again while the file stays as it
    // is.
    EXPECT_FALSE(in.checkForResSourceChange());

    // A deleted image is reported until the apply pass drops it.
    fs::remove(res / "strip.png");
    // Checking alone does not clear the report: it comes back on the second call and ends after
    // the apply pass.
    EXPECT_TRUE(in.checkForChangesInFolderFiles());
    EXPECT_TRUE(in.checkForChangesInFolderFiles());
    in.CallForChangesInFolderFiles();
    EXPECT_FALSE(in.checkForChangesInFolderFiles());
}
