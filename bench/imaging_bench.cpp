// The kit's pixel loops on full-HD pictures, each beside a plain
// counterpart on the same pictures in the same run: Bayer demosaicing
// against a straightforward per-pixel loop, and the alpha blends against
// pixman's OVER compositing.
#include "tbxMM/stgDibSection.h"
#include "tbxMM/stxIProc.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
// One picture is 1920 * 1080 = 2,073,600 pixels, so each iteration counts as 2.0736 megapixels in
// the Mpx/s counters.
constexpr double kMegapixels = kW * kH / 1e6;

const std::vector<uint8_t>& mosaic()
{
    // Built on the first call and then shared, so both demosaic loops read the same bytes. The
    // fixed seed also repeats the picture from run to run.
    static const std::vector<uint8_t> m = [] {
        std::vector<uint8_t> v(size_t(kW) * kH);
        std::mt19937 rng(7);
        for (uint8_t& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }();
    return m;
}

// The plain loop: every pixel asks what its site is and reads its
// neighbours one by one (GRBG).
void referenceDemosaic(uint8_t* dst, const uint8_t* src, int w, int h)
{
    auto at = [&](int x, int y) { return int(src[y * w + x]); };
    // The outermost pixels are skipped because every site reads all eight neighbours. Nothing is
    // written there, so the border of dst keeps what the caller put in it.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            int r, g, b;
            bool evenRow = y % 2 == 0, evenCol = x % 2 == 0;
            // The sums are taken in int, where four bytes reach at most 1020, and the division
            // drops the fraction: neighbours 10, 11, 12 and 14 give 47 / 4 = 11. Rounding
            // differently here would break the byte-for-byte match that checkSameDemosaic demands.
            int orth = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 4;
            int diag = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) / 4;
            int side = (at(x - 1, y) + at(x + 1, y)) / 2, vert = (at(x, y - 1) + at(x, y + 1)) / 2;
            if (evenRow && !evenCol) {  // red
                r = at(x, y), g = orth, b = diag;
            } else if (!evenRow && evenCol) {  // blue
                b = at(x, y), g = orth, r = diag;
            } else if (evenRow) {  // green between reds
                g = at(x, y), r = side, b = vert;
            } else {  // green between blues
                g = at(x, y), b = side, r = vert;
            }
            // Three bytes a pixel with no padding between rows, stored blue first.
            uint8_t* p = dst + (size_t(y) * w + x) * 3;
            p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
        }
}

void checkSameDemosaic()
{
    std::vector<uint8_t> a(size_t(kW) * kH * 3), b(a.size());
    stxIProc_Convert_Bayer8_To_RGB_Mode1(a.data(), mosaic().data(), kW, kH);
    referenceDemosaic(b.data(), mosaic().data(), kW, kH);
    // Compares only the inside of each row, from pixel 1 for kW - 2 pixels (5754 bytes), since the
    // plain loop leaves the border unwritten. No tolerance is allowed: one differing byte throws.
    for (int y = 1; y < kH - 1; ++y)
        if (std::memcmp(a.data() + (size_t(y) * kW + 1) * 3, b.data() + (size_t(y) * kW + 1) * 3, (kW - 2) * 3))
            throw std::runtime_error("the two demosaic loops disagree");
}

void BM_Demosaic_Kit(benchmark::State& state)
{
    // Stays ahead of the timed loop, so the check costs the figure nothing, yet a mismatch stops
    // the benchmark before it reports a rate.
    checkSameDemosaic();
    std::vector<uint8_t> dst(size_t(kW) * kH * 3);
    for (auto _ : state) {
        stxIProc_Convert_Bayer8_To_RGB_Mode1(dst.data(), mosaic().data(), kW, kH);
        benchmark::DoNotOptimize(dst.data());
    }
    // The library multiplies the value by the iteration count and divides by the time: 100
    // iterations in 0.5 s would show 2.0736 * 100 / 0.5 = 414.72.
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Demosaic_Kit)->Unit(benchmark::kMillisecond);

void BM_Demosaic_PlainLoop(benchmark::State& state)
{
    std::vector<uint8_t> dst(size_t(kW) * kH * 3);
    for (auto _ : state) {
        referenceDemosaic(dst.data(), mosaic().data(), kW, kH);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Demosaic_PlainLoop)->Unit(benchmark::kMillisecond);

// The same pictures for both blenders: a source with varied alpha over an
// opaque destination.
struct Pictures {
    CstgDibSectionEx src;
    CstgDibSection32 dst;
    Pictures()
    {
        src.Create(kW, kH);
        dst.Create(kW, kH);
        std::mt19937 rng(11);
        for (int i = 0; i < kW * kH * 4; ++i)
            src.m_bits[i] = static_cast<uint8_t>(rng());
        // Every fourth byte (i = 3, 7, 11 and so on) is the alpha; OR with 0xFF makes it 255
        // whatever was drawn, while the colour bytes stay random.
        for (int i = 0; i < kW * kH * 4; ++i)
            dst.m_bits[i] = static_cast<uint8_t>(rng() | ((i & 3) == 3 ? 0xFF : 0));
    }
};

Pictures& pictures()
{
    // One pair serves all the blend benchmarks. The destination is not refilled between iterations
    // or benchmarks, so a blend lands on what earlier ones left there.
    static Pictures p;
    return p;
}

void BM_Blend_Kit_Whole(benchmark::State& state)
{
    Pictures& p = pictures();
    for (auto _ : state) {
        p.src.PutWithAlpha(&p.dst, 0, 0);
        benchmark::DoNotOptimize(p.dst.m_bits);
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Blend_Kit_Whole)->Unit(benchmark::kMillisecond);

void BM_Blend_Kit_SubImageOpacity(benchmark::State& state)
{
    Pictures& p = pictures();
    for (auto _ : state) {
        // The opacity of 200 must stay equal to the one in pixmanOver's mask, or the two rows no
        // longer compare the same work.
        p.src.PutWithAlpha(&p.dst, 0, 0, 0, 0, kW, kH, 200);
        benchmark::DoNotOptimize(p.dst.m_bits);
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Blend_Kit_SubImageOpacity)->Unit(benchmark::kMillisecond);

// pixman works on premultiplied pixels, so it gets its own premultiplied
// copy of the source once, outside the timing.
void pixmanOver(benchmark::State& state, bool withOpacity)
{
    Pictures& p = pictures();
    std::vector<uint32_t> pre(size_t(kW) * kH);
    for (size_t i = 0; i < pre.size(); ++i) {
        const uint8_t* s = p.src.m_bits + i * 4;
        uint32_t a = s[3];
        // Packs alpha into the top byte and blue into the lowest, as a8r8g8b8 expects. Each colour
        // is scaled by alpha and truncated: 200 at alpha 128 becomes 25600 / 255 = 100.
        pre[i] = (a << 24) | ((s[2] * a / 255) << 16) | ((s[1] * a / 255) << 8) | (s[0] * a / 255);
    }
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, pre.data(), kW * 4);
    // Wraps the shared destination's own memory without a copy, so pixman writes straight into it.
    // The x8 format has pixman ignore the fourth byte and treat the picture as opaque.
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(p.dst.m_bits), kW * 4);
    // pixman colours have 16 bits a channel, and multiplying by 257 maps 0..255 exactly onto
    // 0..65535: 200 becomes 51400. Only the alpha of this mask scales the source, so its colours
    // can be zero.
    pixman_color_t c{0, 0, 0, static_cast<uint16_t>(200 * 257)};
    pixman_image_t* mask = withOpacity ? pixman_image_create_solid_fill(&c) : nullptr;
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(p.dst.m_bits);
    }
    if (mask)
        pixman_image_unref(mask);
    // Releases only pixman's image objects; the pixels remain with pre and the shared picture,
    // which must both outlive the loop above.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Blend_Pixman_Over(benchmark::State& state)
{
    pixmanOver(state, false);
}
BENCHMARK(BM_Blend_Pixman_Over)->Unit(benchmark::kMillisecond);

void BM_Blend_Pixman_OverWithOpacity(benchmark::State& state)
{
    pixmanOver(state, true);
}
BENCHMARK(BM_Blend_Pixman_OverWithOpacity)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
