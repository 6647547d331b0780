// The warp-and-blend pass of one 1920 × 1080 output (the back buffer copied
// and drawn again through a bent 9 × 9 control grid with two blend ramps),
// against a plain copy of the same size drawn as one textured quad, in the
// same run: BM_WarpAndBlendPassOnly1080p against BM_PlainQuadCopy1080p is
// the pass's price (goal: under 1.5 times); BM_WarpAndBlend1080p is a whole
// output's frame, the composed picture drawn and then warped. Each
// iteration ends with glFinish, so the time is the GPU's.
#include "BenchGL.h"
#include "dwb/dwb.h"
#include "plat/module.h"
#include "orx/test/TempFolder.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

const char* const kQuadVert = R"(#version 330 core
out vec2 uv;
void main()
{
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    uv = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kQuadFrag = R"(#version 330 core
uniform sampler2D frame;
in vec2 uv;
out vec4 color;
void main() { color = texture(frame, uv); }
)";

// A bent grid over the whole output, blended at both sides.
std::string calibration()
{
    std::string text = "hzx 1\nchannel c\nrect 0 0 1920 1080\ngrid 9 9\n";
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            const float bend = 0.02f * static_cast<float>((r - 4) * (c - 4)) / 16.0f;
            text += "point " + std::to_string(c / 8.0f + bend) + " " + std::to_string(r / 8.0f) + "\n";
        }
    return text + "blend left 0.1 2.2\nblend right 0.1 2.2\nend\n";
}

GLuint compile(GLenum type, const char* text)
{
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

struct Setup {
    bench::GLWindow gl;
    orx::test::TempFolder folder{"bench_warpblend"};
    plat::Module library = nullptr;
    dwb::Handle warper = nullptr;
    dwb::RenderFn render = nullptr;
    dwb::DestroyFn destroy = nullptr;
    GLuint target = 0, fbo = 0, picture = 0, quad = 0, vao = 0;

    bool open()
    {
        if (!gl.open("bench_warpblend") || glewInit() != GLEW_OK)
            return false;
        while (glGetError() != GL_NO_ERROR) {
        }
        std::string why;
        library = plat::loadModule(DWB_LIBRARY, &why);
        if (!library) {
            std::fprintf(stderr, "bench_warpblend: %s\n", why.c_str());
            return false;
        }
        auto createA = reinterpret_cast<dwb::CreateAFn>(plat::moduleSymbol(library, "DWB_CreateA"));
        auto init = reinterpret_cast<dwb::InitFn>(plat::moduleSymbol(library, "DWB_Init"));
        render = reinterpret_cast<dwb::RenderFn>(plat::moduleSymbol(library, "DWB_render"));
        destroy = reinterpret_cast<dwb::DestroyFn>(plat::moduleSymbol(library, "DWB_Destroy"));
        folder.write("bench.hzx", calibration());
        if (createA(nullptr, "DravikWarpBlendGL.ini", "c", &warper, 2, nullptr) != dwb::kOk)
            return false;
        const std::string path = (folder / "bench.hzx").string();
        path.copy(static_cast<char*>(warper) + dwb::kWarperPathOffset, dwb::kWarperPathSize - 1);
        *reinterpret_cast<int32_t*>(static_cast<char*>(warper) + dwb::kWarperIndexOffset) = 0;
        if (init(warper) != dwb::kOk)
            return false;

        // The output's back buffer stands in as a framebuffer of its size.
        std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<uint8_t>(i * 7);
        glGenTextures(1, &picture);
        glBindTexture(GL_TEXTURE_2D, picture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kW, kH);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kW, kH);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        glViewport(0, 0, kW, kH);

        quad = glCreateProgram();
        glAttachShader(quad, compile(GL_VERTEX_SHADER, kQuadVert));
        glAttachShader(quad, compile(GL_FRAGMENT_SHADER, kQuadFrag));
        glLinkProgram(quad);
        GLint linked = 0;
        glGetProgramiv(quad, GL_LINK_STATUS, &linked);
        glGenVertexArrays(1, &vao);
        return linked && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    void drawQuad()
    {
        glUseProgram(quad);
        glBindVertexArray(vao);
        glBindTexture(GL_TEXTURE_2D, picture);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    ~Setup()
    {
        if (warper)
            destroy(warper);
        if (library)
            plat::unloadModule(library);
        gl.close();
    }
};

Setup* setup = nullptr;

void BM_PlainQuadCopy1080p(benchmark::State& state)
{
    for (auto _ : state) {
        setup->drawQuad();
        glFinish();
    }
}
BENCHMARK(BM_PlainQuadCopy1080p)->Unit(benchmark::kMillisecond);

// The same quad, then the library's pass over what it drew, as an output
// of a warp-and-blend calibration does every frame: the difference to the
// plain copy is the pass's own price.
void BM_WarpAndBlend1080p(benchmark::State& state)
{
    for (auto _ : state) {
        setup->drawQuad();
        if (setup->render(setup->warper, dwb::kSourceBackBuffer, dwb::kRenderWarp | dwb::kRenderBlend) != dwb::kOk) {
            state.SkipWithError("DWB_render failed");
            break;
        }
        glFinish();
    }
}
BENCHMARK(BM_WarpAndBlend1080p)->Unit(benchmark::kMillisecond);

void BM_WarpAndBlendPassOnly1080p(benchmark::State& state)
{
    setup->drawQuad();
    for (auto _ : state) {
        setup->render(setup->warper, dwb::kSourceBackBuffer, dwb::kRenderWarp | dwb::kRenderBlend);
        glFinish();
    }
}
BENCHMARK(BM_WarpAndBlendPassOnly1080p)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Setup s;
    if (!s.open()) {
        std::fprintf(stderr, "bench_warpblend: no X display with a GL 4.5 core context, or no library\n");
        return 1;
    }
    setup = &s;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
