// The price of setting a uniform by name through a program's location
// cache, against a bare glUniform at a location known beforehand.
#include "BenchGL.h"
#include "plat/gl_context.h"
#include "plat/window.h"
#include "plat/x11.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

const char* const kVert = R"(#version 330 core
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
)";

const char* const kFrag = R"(#version 330 core
uniform vec4 colour;
uniform float alpha;
uniform mat4 transform;
out vec4 fragColour;
void main() { fragColour = transform * colour * alpha; }
)";

// A hidden window with a current 4.5 core context, as the player's GL
// thread has, and one linked program in use.
struct GL {
    bench::GLWindow gl;
    tb::glsl::Program* program = nullptr;

    bool open()
    {
        if (!gl.open("bench_uniform"))
            return false;
        program = tb::glsl::Program::CreateFromVertFragText(kVert, kFrag);
        return program->Use(false);
    }

    ~GL()
    {
        if (program) {
            program->UnUse();
            program->Destroy();
            delete program;
        }
        gl.close();
    }
};

GL* gl = nullptr;

void BM_SetUniform4fByName(benchmark::State& state)
{
    float v = 0.f;
    for (auto _ : state) {
        gl->program->setUniform4f("colour", v, 0.5f, 0.25f, 1.f);
        v += 1e-6f;
    }
}
BENCHMARK(BM_SetUniform4fByName);

void BM_Uniform4fAtKnownLocation(benchmark::State& state)
{
    const GLint location = glGetUniformLocation(gl->program->getHandle(), "colour");
    float v = 0.f;
    for (auto _ : state) {
        glUniform4f(location, v, 0.5f, 0.25f, 1.f);
        v += 1e-6f;
    }
}
BENCHMARK(BM_Uniform4fAtKnownLocation);

// The player's per-draw matrix: the lookup is the same, the GL call larger.
void BM_SetUniformMat4fvByName(benchmark::State& state)
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        gl->program->setUniformMat4fv("transform", m, 1, 0);
        m[12] += 1e-6f;
    }
}
BENCHMARK(BM_SetUniformMat4fvByName);

void BM_UniformMatrix4fvAtKnownLocation(benchmark::State& state)
{
    const GLint location = glGetUniformLocation(gl->program->getHandle(), "transform");
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        glUniformMatrix4fv(location, 1, GL_FALSE, m);
        m[12] += 1e-6f;
    }
}
BENCHMARK(BM_UniformMatrix4fvAtKnownLocation);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    GL context;
    if (!context.open()) {
        std::fprintf(stderr, "bench_uniform: no X display with a GL 4.5 core context\n");
        return 1;
    }
    gl = &context;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
