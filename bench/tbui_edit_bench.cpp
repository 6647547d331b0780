// One keystroke in a text entry holding 1000 characters (the key handled
// through the canvas, then the frame's layout of the whole text) against
// the floor of one layout of the same text.
#include "tb-gl/Font.h"
#include "tb-gl/Lib.h"
#include "tb-ui/controls/Edit.h"
#include "tb-ui/core/Canvas.h"

#include "TbxCompatGL.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A hidden window with a 4.5 compatibility context, as a UI window's GL
// thread has, and DejaVu Sans at 20 pixels.
struct GL : bench::CompatWindow {
    tb::gl::Font font;

    bool open()
    {
        if (!CompatWindow::open() || !tb::gl::initLib())
            return false;
        return font.Create(std::string(kDejaVu), 20);
    }

    ~GL()
    {
        if (!context)
            return;
        glDeleteTextures(1, &font.texture);
        close();
    }
};

GL* gl = nullptr;

const std::string& thousand()
{
    static const std::string text = [] {
        std::string t;
        for (size_t i = 0; t.size() < 1000; ++i)
            t += std::string(3 + i % 7, char('a' + i % 26)) + ' ';
        t.resize(1000);
        return t;
    }();
    return text;
}

void BM_EditKeystroke1000(benchmark::State& state)
{
    tbui::Canvas canvas;
    auto* edit = tbui::Edit::wCreate("edit", &canvas, 0, 0, 400, 30, 0, nullptr);
    edit->styleFont = &gl->font;
    edit->setText(thousand());
    edit->caret = 500;
    edit->dSetFocus();
    canvas.setViewport(0, 0, 800, 600);
    canvas.Iterate();
    bool typeNext = true;
    for (auto _ : state) {
        // A character and a backspace in turn keep the text at its length.
        if (typeNext)
            canvas.ProcessCharEvent('x', 0, 0);
        else
            canvas.ProcessKeyEvent(8, 0, 0);
        typeNext = !typeNext;
        canvas.Iterate();
        benchmark::DoNotOptimize(edit->glyphs.glyphs.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EditKeystroke1000);

void BM_Process1000(benchmark::State& state)
{
    tb::gl::FontGlyphVector layout;
    for (auto _ : state) {
        layout.Process(&gl->font, 1e10f, 1e10f, 0, 0, 1, 1, 0, thousand());
        benchmark::DoNotOptimize(layout.glyphs.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Process1000);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGL(argc, argv, gl, "bench_tbui_edit");
}
