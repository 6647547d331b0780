// tbxMM's GL paths against their plain counterparts in the same run: a
// texture from the 4K JPEG file against libjpeg plus glTexImage2D, and a
// texture font's Write of 10 000 glyphs against a bare immediate-mode loop
// of as many quads. A 4.5 compatibility context, as these classes draw in.
#include "TbxCompatGL.h"
#include "Picture4k.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/tbxGL_Font.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbxMM/tbxGL_Texture.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::gl;

// A file in the temporary folder, removed when the program ends.
std::string tempPath(const char* name)
{
    // The list is constructed before the object that walks it at exit. Statics are destroyed in
    // reverse order, so the names are still there when the files are removed.
    static std::vector<std::string> made;
    static const struct Remove {
        ~Remove()
        {
            for (const std::string& p : made)
                std::remove(p.c_str());
        }
    } remove;
    made.push_back((std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + name)).string());
    return made.back();
}

// Encodes the picture once, on the first call, and hands both JPEG benchmarks the same file.
// Removal at exit is left to tempPath.
const std::string& jpegPath()
{
    static const std::string path = [] {
        const bench::Bytes jpg = bench::encoded("JPG");
        const std::string p = tempPath("_bench4k.jpg");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(jpg.data(), 1, jpg.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_TextureCreateFromFile4K(benchmark::State& state)
{
    if (!gl().ok)
        return state.SkipWithError("no GL");
    // The file is made before the clock starts: encoding the picture is no
    // part of either side.
    const std::string& path = jpegPath();
    // One texture object serves every iteration, and its Destroy comes after the loop, outside the
    // measured time.
    CtbxGL_Texture t;
    for (auto _ : state) {
        if (t.CreateFromFile(path.c_str(), nullptr, kGL_TEXTURE_2D) != 0)
            return state.SkipWithError("decode failed");
        // Waits for the upload to finish, so the time covers decoding and transfer and not only
        // the queuing of GL commands.
        glFinish();
    }
    t.Destroy();
    state.counters["MP/s"] = benchmark::Counter(bench::kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainJpegAndTexImage4K(benchmark::State& state)
{
    if (!gl().ok)
        return state.SkipWithError("no GL");
    const std::string& path = jpegPath();
    // Three bytes per pixel for the decoded RGB picture, allocated once and reused by all
    // iterations.
    bench::Bytes dest(size_t(bench::kWidth) * bench::kHeight * 3);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    for (auto _ : state) {
        // The file is read again in each iteration because CreateFromFile also starts from a path.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        bench::Bytes file(std::filesystem::file_size(path));
        const size_t got = std::fread(file.data(), 1, file.size(), f);
        std::fclose(f);
        file.resize(got);
        bench::plainJpegDecode(file, dest);
        glBindTexture(GL_TEXTURE_2D, tex);
        // The rows are packed without padding, while GL assumes by default that each starts on a
        // multiple of four bytes. A row of 5 RGB pixels is 15 bytes, and would be taken for 16.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, bench::kWidth, bench::kHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, dest.data());
        glFinish();
    }
    glDeleteTextures(1, &tex);
    state.counters["MP/s"] = benchmark::Counter(bench::kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int kGlyphs = 10000;

// A font of 256 8×12 glyphs over a 128×192 atlas, written as a font file.
const std::string& fontPath()
{
    static const std::string path = [] {
        const int w = 128, h = 192;
        // The picture is 24 576 bytes of one grey value. The PNG buffer has twice that and 1024
        // more, 50 176 bytes, as room for the encoder, which reports the length used in size.
        std::vector<uint8_t> grey(size_t(w) * h, 200), png(grey.size() * 2 + 1024);
        unsigned long size = 0;
        tbx_iProc_FF_EncodeEntireImageFromBuffer(grey.data(), png.data(), &size, w, h, 8, 1, 8, "PNG", 0);
        etbxGL_FONT_HEADER head{};
        head.glyphCount = 256;
        head.atlasBytes = static_cast<uint32_t>(size);
        head.atlasWidth = w, head.atlasHeight = h;
        head.baseline = 10, head.lineHeight = 12;
        std::vector<etbxGL_FONT_GLYPH> glyphs(256);
        // Sixteen cells to a row and sixteen rows fill the atlas exactly. 'A' is 65, so its column
        // is 1 and its row 4, which puts its cell at (8, 48).
        for (int c = 0; c < 256; ++c)
            glyphs[c] = {float(c % 16 * 8), float(c / 16 * 12), 8, 12, 0, 10, 8};
        const std::string p = tempPath("_bench.txf");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        // The structs are written as they lie in memory, followed by only the first size bytes of
        // the PNG buffer, the same count the header carries as atlasBytes.
        std::fwrite(&head, sizeof head, 1, f);
        std::fwrite(glyphs.data(), sizeof glyphs[0], glyphs.size(), f);
        std::fwrite(png.data(), 1, size, f);
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_FontWrite10000Glyphs(benchmark::State& state)
{
    if (!gl().ok)
        return state.SkipWithError("no GL");
    CtbxGL_Font font;
    if (font.Open(fontPath().c_str()) != 0)
        return state.SkipWithError("font did not open");
    // Every seventh character, from the first, becomes 'g', so the text is 1429 of these among
    // 8571 'A' and does not repeat a single glyph.
    std::string text(kGlyphs, 'A');
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = 'g';
    tbxGL_SetOrtho2D(1920, 1080);
    for (auto _ : state) {
        // The text goes in as the argument of "%s", so its characters are never read as a format.
        font.Write(0, 0, 1, 1, 1, 1, "%s", text.c_str());
        glFinish();
    }
    font.Close();
    state.counters["glyphs/s"] = benchmark::Counter(kGlyphs, benchmark::Counter::kIsIterationInvariantRate);
}

// The floor for the font: the same number of 8 × 12 quads, four vertices each, with no glyph
// lookup or text formatting.
void BM_PlainImmediateQuads10000(benchmark::State& state)
{
    if (!gl().ok)
        return state.SkipWithError("no GL");
    tbxGL_SetOrtho2D(1920, 1080);
    for (auto _ : state) {
        glBegin(GL_QUADS);
        float pen = 0;
        // The pen ends at 80 000, far beyond the 1920 given to tbxGL_SetOrtho2D, so the loop
        // mostly measures sending 40 000 vertices and hardly any filling of pixels.
        for (int i = 0; i < kGlyphs; ++i, pen += 8) {
            glTexCoord2f(0, 0), glVertex2f(pen, 0);
            glTexCoord2f(1, 0), glVertex2f(pen + 8, 0);
            glTexCoord2f(1, 1), glVertex2f(pen + 8, 12);
            glTexCoord2f(0, 1), glVertex2f(pen, 12);
        }
        glEnd();
        glFinish();
    }
    state.counters["glyphs/s"] = benchmark::Counter(kGlyphs, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_TextureCreateFromFile4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJpegAndTexImage4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FontWrite10000Glyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainImmediateQuads10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
