// The UI toolkit's frame and hit test: a canvas of 1 000 styled elements
// iterated and drawn per frame against the empty canvas on the same window,
// and the canvas's hit test over 1 000 elements against a plain scan of the
// same rectangles.
#include "TbxCompatGL.h"

#include "tb-gl/FBO.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kColumns = 40, kRows = 25;  // 1 000 elements of 32 × 28

struct Rect {
    float x, y, w, h;
};

// Cells run row by row, each rectangle two pixels smaller than its 32 × 28 cell, so there are gaps
// and no overlaps. The last one, column 39 and row 24, starts at (1248, 672) and ends at (1278,
// 698), inside the 1280 × 720 canvas.
std::vector<Rect> gridRects()
{
    std::vector<Rect> rects;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            rects.push_back({float(c * 32), float(r * 28), 30, 26});
    return rects;
}

// A UI instance over a style folder of its own, drawing into a framebuffer
// of the window's context.
struct Ui {
    fs::path dir = fs::temp_directory_path() / ("tbui_canvas_bench_" + std::to_string(getpid()));
    tbui::Instance* ui = nullptr;
    tbui::Canvas* canvas = nullptr;
    tb::gl::FBO target;

    explicit Ui(bool styledElements)
    {
        fs::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the style is on disk before
        // CreateInstance is given its name.
        std::ofstream(dir / "main.style") << "box {\n  bkcolor: #336699\n  border-size: 1\n"
                                             "  border-color: #ffffff\n  border-radius: 4\n}\n";
        ui = tbui::CreateInstance(dir.string(), "", "main.style", plat::Window());
        canvas = ui->CreateCanvas();
        if (styledElements)
            for (const Rect& r : gridRects())
                (new tbui::Div)->Create("", canvas, int(r.x), int(r.y), int(r.w), int(r.h), nullptr, 0, "box");
        target.Create(kWidth, kHeight, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST);
    }
    // The UI goes first, while its style folder and the framebuffer still exist. The error_code
    // overload keeps a failed removal from throwing out of the destructor, which would end the
    // program.
    ~Ui()
    {
        delete ui;
        tbui::Div::glReleaseBackground();
        target.Destroy();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void frames(benchmark::State& state, bool styled)
{
    // initLib runs only once the context is known to be good. The return matters as well:
    // SkipWithError does not leave the function, and Ui would go on to make GL calls.
    if (!bench::gl().ok || !tbui::initLib()) {
        state.SkipWithError("no GL 4.5 compatibility context");
        return;
    }
    Ui u(styled);
    u.target.Bind();
    for (auto _ : state) {
        u.ui->Iterate(0, 0, kWidth, kHeight);
        u.ui->Draw();
        // GL commands may be queued, so without this wait an iteration could end before its
        // drawing is done.
        glFinish();
    }
    u.target.UnBind();
}

void BM_CanvasFrameOf1000StyledElements(benchmark::State& state) { frames(state, true); }
BENCHMARK(BM_CanvasFrameOf1000StyledElements)->Unit(benchmark::kMicrosecond);

void BM_CanvasFrameEmpty(benchmark::State& state) { frames(state, false); }
BENCHMARK(BM_CanvasFrameEmpty)->Unit(benchmark::kMicrosecond);

// The fixed seed gives both hit tests the same 256 points, so their times can be compared.
std::vector<std::pair<float, float>> points()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(0, kWidth), y(0, kHeight);
    std::vector<std::pair<float, float>> p(256);
    for (auto& q : p)
        q = {x(rng), y(rng)};
    return p;
}

// The elements, the viewport and the first Iterate are set up ahead of the loop, so only GetByPos
// is timed. Once all the points are used, the index wraps: i = 256 takes point 0 again.
void BM_GetByPosOver1000Elements(benchmark::State& state)
{
    tbui::Canvas canvas;
    for (const Rect& r : gridRects())
        tbui::Div::wCreate(&canvas, int(r.x), int(r.y), int(r.w), int(r.h));
    canvas.setViewport(0, 0, kWidth, kHeight);
    canvas.Iterate();
    const auto pts = points();
    std::vector<tbui::e_getdivpos> hits;
    size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = pts[i++ % pts.size()];
        benchmark::DoNotOptimize(canvas.GetByPos(hits, x, y));
    }
}
BENCHMARK(BM_GetByPosOver1000Elements);

void BM_LinearScanOf1000Rectangles(benchmark::State& state)
{
    const std::vector<Rect> rects = gridRects();
    const auto pts = points();
    std::vector<const Rect*> hits;
    size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = pts[i++ % pts.size()];
        hits.clear();
        // Right and bottom edges are exclusive. The point (31, 5) hits nothing: the first
        // rectangle ends at x = 30 and the next begins at 32.
        for (const Rect& r : rects)
            if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
                hits.push_back(&r);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_LinearScanOf1000Rectangles);

} // namespace

BENCHMARK_MAIN();
