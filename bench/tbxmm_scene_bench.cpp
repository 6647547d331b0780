// The image loader and the OBJ reader against their plain counterparts in
// the same run: a folder of 1080p JPEGs streamed to textures by the folder
// player against a single-threaded loop of libjpeg decode and
// glTexImage2D over the same files, and a generated OBJ file of a million
// lines read by the reader against a plain getline-and-strtof pass.
#include "TbxCompatGL.h"
#include "tbxMM/tbxGLImgFolderILAL.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbxMM/tbxGL_OBJ_Reader.h"
#include "tbxMM/tbxGL_Texture.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 16;
constexpr int kWidth = 1920, kHeight = 1080;

using bench::gl;

// A folder of its own under the temporary folder, removed at the end.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("orx_scene_bench_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

void writeJpeg(const fs::path& path, int seed)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<unsigned char>(x + seed), p[1] = static_cast<unsigned char>(y), p[2] = static_cast<unsigned char>(x ^ y);
        }
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

const fs::path& jpegFolder()
{
    static const fs::path folder = [] {
        fs::path d = scratch().dir / "jpegs";
        fs::create_directories(d);
        for (int i = 0; i < kImages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img%03d.jpg", i);
            writeJpeg(d / name, i);
        }
        return d;
    }();
    return folder;
}

void BM_FolderPlayerToTextures(benchmark::State& state)
{
    if (!gl().ok) {
        state.SkipWithError("no GL context");
        return;
    }
    const std::string folder = jpegFolder().string();
    // One player streams on through the iterations, as a show's would: its
    // textures and pixel buffers are made in a first pass before the clock
    // runs, not with every pass over the folder. Frame numbers go on
    // counting, so every frame is a new load of its file.
    CtbxGLImgFolderILAL player;
    player.glCreate(folder.c_str(), "jpg", nullptr, 8, 8, 4, 4, 16, 2, 16);
    int frame = 0;
    // The owner's frame loop: ask for the next frames ahead, show the
    // current one as soon as it is there.
    auto pass = [&] {
        const int end = frame + kImages;
        while (frame < end) {
            for (int ahead = 0; ahead < 6; ++ahead)
                player(frame + ahead);
            if (player(frame))
                ++frame;
            player.glMaintain();
        }
        glFinish();
    };
    pass();
    int64_t shown = 0;
    for (auto _ : state) {
        pass();
        shown += kImages;
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderPlayerToTextures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainDecodeAndUpload(benchmark::State& state)
{
    if (!gl().ok) {
        state.SkipWithError("no GL context");
        return;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(jpegFolder()))
        files.push_back(e.path().string());
    std::vector<unsigned char> pixels;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int64_t shown = 0;
    for (auto _ : state) {
        for (const std::string& file : files) {
            std::FILE* f = std::fopen(file.c_str(), "rb");
            jpeg_decompress_struct d {};
            jpeg_error_mgr err {};
            d.err = jpeg_std_error(&err);
            jpeg_create_decompress(&d);
            jpeg_stdio_src(&d, f);
            jpeg_read_header(&d, TRUE);
            d.out_color_space = JCS_EXT_BGR;
            jpeg_start_decompress(&d);
            pixels.resize(static_cast<size_t>(d.output_width) * d.output_height * 3);
            while (d.output_scanline < d.output_height) {
                JSAMPROW row = &pixels[static_cast<size_t>(d.output_scanline) * d.output_width * 3];
                jpeg_read_scanlines(&d, &row, 1);
            }
            jpeg_finish_decompress(&d);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(d.output_width),
                         static_cast<GLsizei>(d.output_height), 0, GL_BGR, GL_UNSIGNED_BYTE, pixels.data());
            glGenerateMipmap(GL_TEXTURE_2D);
            jpeg_destroy_decompress(&d);
            std::fclose(f);
        }
        glFinish();
        shown += static_cast<int64_t>(files.size());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDeleteTextures(1, &tex);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainDecodeAndUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Half vertices, half triangles over them: a million lines.
const std::string& objFile()
{
    static const std::string path = [] {
        const std::string p = (scratch().dir / "million.obj").string();
        std::ofstream out(p);
        const int n = 500000;
        for (int i = 0; i < n; ++i)
            out << "v " << (i % 1000) * 0.01 << ' ' << (i / 1000) * 0.01 << ' ' << (i % 7) * 0.5 << '\n';
        for (int i = 0; i < n; ++i)
            out << "f " << (i % (n - 2)) + 1 << ' ' << (i % (n - 2)) + 2 << ' ' << (i % (n - 2)) + 3 << '\n';
        return p;
    }();
    return path;
}

void BM_ObjReader(benchmark::State& state)
{
    const std::string& path = objFile();
    for (auto _ : state) {
        CtbxGL_OBJ_Reader r;
        r.LoadFromFile(path.c_str(), 1);
        benchmark::DoNotOptimize(r.faces.GetCount());
    }
    state.counters["lines/s"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObjReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGetlineStrtof(benchmark::State& state)
{
    const std::string& path = objFile();
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        std::vector<float> values;
        values.reserve(3000000);
        while (std::getline(in, line)) {
            const char* p = line.c_str() + 1;
            for (char* end = nullptr;; p = end) {
                float v = std::strtof(p, &end);
                if (end == p)
                    break;
                values.push_back(v);
            }
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["lines/s"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainGetlineStrtof)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
