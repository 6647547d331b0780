// The earlier interface's text: laying out a long wrapped text against a
// plain loop over the same glyphs' advances, and drawing laid-out glyphs
// against the floor of a per-glyph draw (the same program and vertex array,
// one four-vertex strip per glyph, the uniforms set once).
#include "tb-gl/FBO.h"
#include "tb-gl/Font.h"
#include "tb-gl/Lib.h"

#include "TbxCompatGL.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A hidden window with a 4.5 compatibility context, as a UI window's GL
// thread has, a 512 × 512 canvas and DejaVu Sans at 16 pixels.
struct GL : bench::CompatWindow {
    tb::gl::FBO canvas;
    tb::gl::Font font;
    glm::mat4 mvp{1.0f};

    bool open()
    {
        if (!CompatWindow::open() || !tb::gl::initLib())
            return false;
        if (!font.Create(std::string(kDejaVu), 16))
            return false;
        canvas.Create(512, 512, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST);
        canvas.Bind();
        glViewport(0, 0, 512, 512);
        mvp = glm::ortho(0.0f, 512.0f, 512.0f, 0.0f, -1.0f, 1.0f);
        return true;
    }

    ~GL()
    {
        if (!context)
            return;
        canvas.UnBind();
        canvas.Destroy();
        glDeleteTextures(1, &font.texture);
        close();
    }
};

GL* gl = nullptr;

// Words of three to nine letters, separated by single spaces.
std::string longText(size_t length)
{
    std::string t;
    for (size_t i = 0; t.size() < length; ++i)
        t += std::string(3 + i % 7, char('a' + i % 26)) + ' ';
    t.resize(length);
    return t;
}

void BM_ProcessWrapped10000(benchmark::State& state)
{
    const std::string text = longText(10000);
    tb::gl::FontGlyphVector layout;
    for (auto _ : state) {
        layout.Process(&gl->font, 400, 0, 0, 0, 1, 1, 0, text);
        benchmark::DoNotOptimize(layout.glyphs.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ProcessWrapped10000);

void BM_SumAdvances10000(benchmark::State& state)
{
    const std::string text = longText(10000);
    for (auto _ : state) {
        float x = 0;
        for (unsigned char c : text)
            if (tb::gl::e_fontglyph* g = gl->font.getGlyph(c))
                x += g->xadvance;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SumAdvances10000);

// 2000 glyphs in 25 lines of 80.
tb::gl::FontGlyphVector twoThousandGlyphs()
{
    std::string text;
    for (int line = 0; line < 25; ++line)
        text += std::string(80, char('A' + line)) + '\n';
    tb::gl::FontGlyphVector layout;
    layout.Process(&gl->font, 1e10f, 0, 0, 0, 1, 1, 0, text);
    return layout;
}

void BM_DrawDGlyphs2000(benchmark::State& state)
{
    tb::gl::FontGlyphVector layout = twoThousandGlyphs();
    for (auto _ : state) {
        gl->font.drawDGlyphs(layout, glm::value_ptr(gl->mvp), nullptr, 0, 0, -1e10f, -1e10f, 2e10f, 2e10f);
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_DrawDGlyphs2000);

// The text program and vertex array the draws above used: the only ones
// this context has, found by their names.
void findTextObjects(GLuint& program, GLuint& vao)
{
    program = vao = 0;
    for (GLuint n = 1; n < 64 && (!program || !vao); ++n) {
        if (!program && glIsProgram(n))
            program = n;
        if (!vao && glIsVertexArray(n))
            vao = n;
    }
}

void BM_PlainStrips2000(benchmark::State& state)
{
    tb::gl::FontGlyphVector layout = twoThousandGlyphs();
    gl->font.drawDGlyphs(layout, glm::value_ptr(gl->mvp), nullptr, 0, 0, -1e10f, -1e10f, 2e10f, 2e10f);
    GLuint program = 0, vao = 0;
    findTextObjects(program, vao);
    if (!program || !vao) {
        state.SkipWithError("no text program");
        return;
    }
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gl->font.texture);
    glUniform1i(glGetUniformLocation(program, "stex"), 0);
    glUniformMatrix4fv(glGetUniformLocation(program, "mvp"), 1, GL_FALSE, glm::value_ptr(gl->mvp));
    glUniform4f(glGetUniformLocation(program, "tcolor"), 1, 1, 1, 1);
    glUniform2f(glGetUniformLocation(program, "mask_pos"), -1e10f, -1e10f);
    glUniform2f(glGetUniformLocation(program, "mask_size"), 2e10f, 2e10f);
    glUniform2f(glGetUniformLocation(program, "opos"), 10, 10);
    glUniform2f(glGetUniformLocation(program, "osize"), 8, 12);
    glUniform2f(glGetUniformLocation(program, "tpos"), 1, 1);
    glUniform2f(glGetUniformLocation(program, "tsize"), 8, 12);
    glBindVertexArray(vao);
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i)
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
    glBindVertexArray(0);
    glUseProgram(0);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_PlainStrips2000);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGL(argc, argv, gl, "bench_tbgl_earlier_text");
}
