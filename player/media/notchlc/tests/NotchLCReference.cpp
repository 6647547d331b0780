/*
 * Turns a checked payload into RGBA8 pixels on the CPU. Luma blocks of a row are packed back to
 * back, so a block's start is known only after adding up the sizes of those before it; decode
 * therefore gathers the luma bits of the whole picture first. After that a pixel needs just the
 * tables of its own blocks, and its luma, chroma and alpha are computed alone and joined as RGB.
 * Offsets from the payload are used as they stand, so they must have been validated beforehand.
 */
#include "NotchLCReference.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orx::notchlcref {

namespace {

struct UV {
    float u, v;
};

// Assembles little-endian words from single bytes, so neither the host's byte order nor the
// pointer's alignment matters. It borrows the payload, which must outlive it.
class Words {
public:
    explicit Words(const std::uint8_t* p) : p_(p) {}
    std::uint32_t operator[](std::uint64_t i) const
    {
        const std::uint8_t* b = p_ + 4 * i;
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
               std::uint32_t(b[3]) << 24;
    }

private:
    const std::uint8_t* p_;
};

// The 64 bits of every luma block from bit 0, as the first pass stores them.
std::vector<std::uint64_t> lumaBits(const Words& w, const mh::notchlc::Layout& l)
{
    std::vector<std::uint64_t> bits(std::size_t(l.numBlocksX) * l.numBlocksY);
    for (std::uint32_t r = 0; r < l.numBlocksY; ++r) {
        // Row offsets count bytes from the start of the luma data; widening before the
        // multiplication keeps the bit position from wrapping at 32 bits.
        std::uint64_t p = std::uint64_t(w[l.lumaRowDataOffset + r]) * 8;
        for (std::uint32_t i = 0; i < l.numBlocksX; ++i) {
            const std::uint32_t c = w[l.lumaControlDataOffset + i + r * l.numBlocksX];
            unsigned n = 0;
            // Each pixel row has a 2-bit field holding its index width less one, and four indices,
            // so a block takes 16 to 64 bits and fits v.
            for (int k = 0; k < 4; ++k)
                n += 4 * ((c >> (24 + 2 * k) & 3) + 1);
            std::uint64_t v = 0;
            for (unsigned k = 0; k < n; ++k) {
                const std::uint64_t at = p + k;
                const std::uint32_t word = w[l.lumaDataOffset + at / 32];
                v |= std::uint64_t(word >> (at % 32) & 1) << k;
            }
            bits[i + std::size_t(r) * l.numBlocksX] = v;
            p += n;
        }
    }
    return bits;
}

// Skips the index rows above y, then interpolates between two 12-bit end values. With n = 2 an
// index of 1 lies a third of the way from lo to hi; hi may be below lo.
float luma(std::uint32_t control, std::uint64_t bits, int x, int y)
{
    unsigned start = 0;
    for (int r = 0; r < y; ++r)
        start += 4 * ((control >> (24 + 2 * r) & 3) + 1);
    const unsigned n = (control >> (24 + 2 * y) & 3) + 1;
    const unsigned v = bits >> (start + n * x) & ((1u << n) - 1);
    const float lo = float(control & 4095), hi = float(control >> 12 & 4095);
    return (lo + float(v) / float((1u << n) - 1) * (hi - lo)) / 4095.f;
}

// Control point (k, r) of a chroma set, extended to 5 x 5: columns from 3
// on repeat column 3, row 4 continues the step from row 2 to row 3.
UV controlPoint(std::uint32_t x, std::uint32_t y, int k, int r)
{
    auto at = [&](int kk, int rr) {
        const float q = float(y >> (8 * rr + 2 * kk) & 3) / 3.f;
        const float minU = float(x & 0xFF) / 255.f, minV = float(x >> 8 & 0xFF) / 255.f;
        const float maxU = float(x >> 16 & 0xFF) / 255.f, maxV = float(x >> 24 & 0xFF) / 255.f;
        return UV{q * (maxU - minU) + minU, q * (maxV - minV) + minV};
    };
    k = std::min(k, 3);
    if (r < 4)
        return at(k, r);
    const UV a = at(k, 3), b = at(k, 2);
    // Values 0.2 in row 2 and 0.8 in row 3 continue to 1.4, so chroma may leave 0..1; to8 clamps
    // the final colour.
    return {a.u + (a.u - b.u), a.v + (a.v - b.v)};
}

float mix(float a, float b, float t)
{
    return a * (1 - t) + b * t;
}

// Chroma at pixel offset (i, j) of the quad at sp inside chroma block b.
UV chroma(const Words& w, const mh::notchlc::Layout& l, std::uint32_t b, int spx, int spy, int i, int j)
{
    std::uint64_t d = std::uint64_t(l.chromaDataOffset) + w[l.chromaOffsetDataOffset + b];
    const std::uint32_t pattern = w[d++];
    int shift = 2, px = spx, py = spy;
    // A zero pattern means one control set for the whole 16x16 block, its points 4 pixels apart.
    // Otherwise a quadrant has one set at 2-pixel spacing when its bit is set, or four sets at
    // 1-pixel spacing.
    if (pattern != 0) {
        const int q = (spx >= 8) + 2 * (spy >= 8);
        // Skips the quadrants stored earlier: with pattern 5 and q = 2, quadrant 0 takes 2 words
        // and quadrant 1 takes 8, so d moves by 10.
        for (int k = 0; k < q; ++k)
            d += (pattern >> k & 1) ? 2 : 8;
        px = spx & 7, py = spy & 7;
        shift = 1;
        if (!(pattern >> q & 1)) {
            d += 2 * ((px >= 4) + 2 * (py >= 4));
            px &= 3, py &= 3;
            shift = 0;
        }
    }
    const float step = 1.f / float(1 << shift);
    const std::uint32_t x = w[d], y = w[d + 1];
    const int cx = px >> shift, cy = py >> shift;
    const float fx = float((px & ((1 << shift) - 1)) + i) * step, fy = float((py & ((1 << shift) - 1)) + j) * step;
    const UV a = controlPoint(x, y, cx, cy), bb = controlPoint(x, y, cx + 1, cy);
    const UV c = controlPoint(x, y, cx, cy + 1), e = controlPoint(x, y, cx + 1, cy + 1);
    return {mix(mix(a.u, bb.u, fx), mix(c.u, e.u, fx), fy), mix(mix(a.v, bb.v, fx), mix(c.v, e.v, fx), fy)};
}

float alpha(const Words& w, const mh::notchlc::Layout& l, std::uint32_t b, int x, int y)
{
    const std::uint32_t codes = w[std::uint64_t(l.alphaControlWordOffset) + 2 * b];
    const std::uint32_t at = w[std::uint64_t(l.alphaControlWordOffset) + 2 * b + 1];
    const int m = 4 * (y >> 2) + (x >> 2);
    const unsigned code = codes >> (2 * m) & 3;
    if (code != 2)
        return code == 0 ? 0.f : 1.f;
    // Codes 2 and 3 both have the high bit set and both occupy two words, although code 3 decodes
    // as opaque. For codes 3, 3, 3, 3, 2, block 4 gets j = 4 and starts 8 words in.
    const unsigned j = std::popcount(codes & 0xAAAAAAAAu & ((1u << (2 * m)) - 1));
    const std::uint64_t e = std::uint64_t(at) + l.alphaDataOffset + 2 * j;
    const std::uint64_t bits = std::uint64_t(w[e]) | std::uint64_t(w[e + 1]) << 32;
    const unsigned row = y & 3, col = x & 3;
    const unsigned v = bits >> (16 + 12 * row + 3 * col) & 7;
    const float lo = float(bits & 0xFF) / 255.f, hi = float(bits >> 8 & 0xFF) / 255.f;
    return lo + float(v) / 7.f * (hi - lo);
}

std::uint8_t to8(float c)
{
    return static_cast<std::uint8_t>(std::floor(std::clamp(c, 0.f, 1.f) * 255.f + 0.5f));
}

} // namespace

std::vector<std::uint8_t> decode(const std::uint8_t* payload, const mh::notchlc::Layout& l)
{
    const Words w(payload);
    const std::vector<std::uint64_t> bits = lumaBits(w, l);
    std::vector<std::uint8_t> out(std::size_t(l.width) * l.height * 4);
    for (std::uint32_t y = 0; y < l.height; ++y)
        for (std::uint32_t x = 0; x < l.width; ++x) {
            const std::uint32_t block = x / 4 + (y / 4) * l.numBlocksX;
            const float Y = luma(w[l.lumaControlDataOffset + block], bits[block], x & 3, y & 3);
            const std::uint32_t b = x / 16 + (y / 16) * l.numChromaBlocksX;
            const int spx = int(x & 15) & ~1, spy = int(y & 15) & ~1;
            const UV c = chroma(w, l, b, spx, spy, x & 1, y & 1);
            // Chroma of 0.5 becomes zero here, which leaves R, G and B equal to Y.
            const float u = (2 * c.u - 1) * 0.436f, v = (2 * c.v - 1) * 0.615f;
            std::uint8_t* px = &out[(std::size_t(y) * l.width + x) * 4];
            px[0] = to8(Y + 1.14f * v);
            px[1] = to8(Y - 0.395f * u - 0.581f * v);
            px[2] = to8(Y + 2.033f * u);
            px[3] = to8(l.alpha ? alpha(w, l, b, x & 15, y & 15) : 1.f);
        }
    return out;
}

} // namespace orx::notchlcref
