// A small NotchLC encoder for tests: RGBA pictures to packets, with luma in
// 4x4 blocks, chroma in 16x16 blocks (every quadrant subdivision), optional
// alpha, and each payload compression. It aims at coverage of the format,
// not at quality: the bits per luma row and the chroma subdivision follow
// the block position, so one picture uses every variant.
#pragma once

#include <lz4.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace orx::notchlcgen {

// Needs width and height of at least 1 and a filled `rgba` before at() is called.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width x height x 4, rows top to bottom

    // Clamping repeats the edge pixels, so blocks that reach past the picture need no special
    // case: with width 18, x = 19 reads column 17.
    const std::uint8_t* at(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return &rgba[(std::size_t(y) * width + x) * 4];
    }
};

// Gradients, hard edges and an alpha ramp with fully clear and fully
// opaque areas, at any size.
inline Picture testPicture(int width, int height, unsigned seed = 0)
{
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.rgba[(std::size_t(y) * width + x) * 4];
            // Tiles of 37 x 29 pixels, every third one in a flat colour, put hard edges at places
            // that do not line up with the 4x4 and 16x16 blocks; `seed` shifts them sideways.
            const bool box = ((x + seed * 7) / 37 + y / 29) % 3 == 0;
            px[0] = static_cast<std::uint8_t>(box ? 230 : x * 255 / std::max(1, width - 1));
            px[1] = static_cast<std::uint8_t>(box ? 40 : y * 255 / std::max(1, height - 1));
            px[2] = static_cast<std::uint8_t>(((x ^ y) + seed * 31) & 0xFF);
            // Four upright bands: at width 100, columns 0 to 24 are clear, 75 to 99 opaque, and
            // those between carry a ramp that wraps at 256. encodePayload gets its clear, opaque
            // and mixed alpha blocks from these.
            const int band = x * 4 / std::max(1, width);
            px[3] = static_cast<std::uint8_t>(band == 0 ? 0 : band == 3 ? 255 : (y * 3 + x) & 0xFF);
        }
    return p;
}

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
inline void putLE32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// The published LZF block format, greedy with a hash of three bytes.
inline std::string lzfCompress(const std::string& in)
{
    std::string out;
    // The last position seen for each 14-bit hash; -1 means none yet.
    std::vector<long> table(1 << 14, -1);
    const std::size_t n = in.size();
    const auto* b = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t literal = 0, i = 0;
    // Writes the pending literals [literal, end) in runs of at most 32, each behind a byte holding
    // its length less one. 40 literals become 31 and 32 bytes, then 7 and 8 bytes.
    auto flush = [&](std::size_t end) {
        while (literal < end) {
            const std::size_t run = std::min<std::size_t>(32, end - literal);
            out.push_back(static_cast<char>(run - 1));
            out.append(in, literal, run);
            literal += run;
        }
    };
    while (i + 2 < n) {
        // The product wraps at 32 bits and its top 14 are kept, so h stays below the table's 16384
        // entries.
        const unsigned h = ((b[i] << 16 | b[i + 1] << 8 | b[i + 2]) * 2654435761u) >> 18;
        const long ref = table[h];
        table[h] = static_cast<long>(i);
        // Different bytes can share a hash, hence the memcmp. The distance less one has to fit in
        // 13 bits, hence 8192.
        if (ref >= 0 && i - ref <= 8192 && std::memcmp(b + ref, b + i, 3) == 0) {
            flush(i);
            std::size_t len = 3;
            // The longest match the format holds: 264 gives l = 262, and l - 7 = 255 just fills
            // the extra length byte.
            const std::size_t max = std::min<std::size_t>(264, n - i);
            while (len < max && b[ref + len] == b[i + len])
                ++len;
            const std::size_t dist = i - ref - 1, l = len - 2;
            // l is at least 1, so the top three bits are never all zero, which tells a match from
            // a literal run (0 to 31). A match of 10 bytes at distance 300 has l = 8 and dist =
            // 299, written as 225, 1, 43.
            out.push_back(static_cast<char>((std::min<std::size_t>(l, 7) << 5) | dist >> 8));
            if (l >= 7)
                out.push_back(static_cast<char>(l - 7));
            out.push_back(static_cast<char>(dist & 0xFF));
            i += len;
            literal = i;
        } else {
            ++i;
        }
    }
    flush(n);
    return out;
}

// The values go into the packet header as they are, so they must not be renumbered.
enum Compressor : std::uint32_t { lzf = 0, lz4 = 1, stored = 2 };

struct Options {
    Compressor compressor = lzf;
    bool alpha = false;
};

namespace detail {

struct Yuv {
    float y, u, v;
};

// Full-range values from 0 to 1. Luma weights sum to 1; the colour differences are scaled and
// moved so that grey sits at 0.5. The alpha byte is not read.
inline Yuv toYuv(const std::uint8_t* px)
{
    const float r = px[0] / 255.f, g = px[1] / 255.f, b = px[2] / 255.f;
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    const float u = 0.492f * (b - y) / (2 * 0.436f) + 0.5f;
    const float v = 0.877f * (r - y) / (2 * 0.615f) + 0.5f;
    return {y, std::clamp(u, 0.f, 1.f), std::clamp(v, 0.f, 1.f)};
}

// Packs values lowest bit first, filling each byte from bit 0: put(5, 3) then put(1, 2) gives the
// byte 0x0D.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned bits)
    {
        for (unsigned k = 0; k < bits; ++k, ++bit_) {
            if (bit_ % 8 == 0)
                bytes_.push_back(0);
            if (value >> k & 1)
                bytes_.back() = static_cast<char>(bytes_.back() | 1 << (bit_ % 8));
        }
    }
    // Moves only the position, say from bit 13 to 16. The skipped bits are already zero, and the
    // next put() starts a new byte.
    void alignByte() { bit_ = (bit_ + 7) / 8 * 8; }
    std::size_t byte() const { return bit_ / 8; }
    // The bytes padded with zeros to whole 32-bit words; 5 bytes become 8.
    std::string words() const
    {
        std::string s = bytes_;
        s.resize((s.size() + 3) / 4 * 4, '\0');
        return s;
    }

private:
    std::string bytes_;
    std::size_t bit_ = 0;
};

// The end points of one chroma set: the smallest and largest U and V among 4x4 single pixels taken
// `spacing` apart. Spacing 4 spans a 16x16 block, 2 a quadrant, 1 a 4x4 block.
inline std::uint32_t chromaSet(const Picture& p, int ox, int oy, int spacing)
{
    float minU = 1, maxU = 0, minV = 1, maxV = 0;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) {
            const Yuv c = toYuv(p.at(ox + k * spacing, oy + r * spacing));
            minU = std::min(minU, c.u), maxU = std::max(maxU, c.u);
            minV = std::min(minV, c.v), maxV = std::max(maxV, c.v);
        }
    const auto q8 = [](float f) { return static_cast<std::uint32_t>(std::lround(f * 255)); };
    return q8(minU) | q8(minV) << 8 | q8(maxU) << 16 | q8(maxV) << 24;
}

// Must sample the same pixels as chromaSet, since the weights are places between its end points.
// Each sample has one 2-bit weight for U and V together, so the channel with the wider range
// decides it. From 0.2 to 0.8, a value of 0.4 gives weight 1.
inline std::uint32_t chromaWeights(const Picture& p, int ox, int oy, int spacing)
{
    float minU = 1, maxU = 0, minV = 1, maxV = 0;
    Yuv cp[4][4];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) {
            cp[r][k] = toYuv(p.at(ox + k * spacing, oy + r * spacing));
            minU = std::min(minU, cp[r][k].u), maxU = std::max(maxU, cp[r][k].u);
            minV = std::min(minV, cp[r][k].v), maxV = std::max(maxV, cp[r][k].v);
        }
    const bool byU = maxU - minU >= maxV - minV;
    const float lo = byU ? minU : minV, hi = byU ? maxU : maxV;
    std::uint32_t weights = 0;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) {
            const float x = byU ? cp[r][k].u : cp[r][k].v;
            const std::uint32_t q = hi > lo ? static_cast<std::uint32_t>(std::lround((x - lo) / (hi - lo) * 3)) : 0;
            weights |= q << (8 * r + 2 * k);
        }
    return weights;
}

inline void putSet(std::string& s, const Picture& p, int ox, int oy, int spacing)
{
    putLE32(s, chromaSet(p, ox, oy, spacing));
    putLE32(s, chromaWeights(p, ox, oy, spacing));
}

} // namespace detail

// The decompressed payload of one frame.
inline std::string encodePayload(const Picture& p, const Options& o)
{
    using namespace detail;
    // Partial blocks count as whole ones: 20x20 pixels make 5x5 luma blocks and 2x2 chroma blocks.
    const std::uint32_t bx = (p.width + 3) / 4, by = (p.height + 3) / 4;
    const std::uint32_t cx = (p.width + 15) / 16, cy = (p.height + 15) / 16, nc = cx * cy;
    // Section starts in 32-bit words from the start of the payload, behind a header of 10 words.
    // At 20x20 they are 10, 15, 19 and 83, with chroma data at 91 with alpha or 83 without.
    const std::uint32_t rowOffsets = 10, chromaOffsets = rowOffsets + by, lumaControl = chromaOffsets + nc;
    const std::uint32_t alphaControl = lumaControl + 16 * nc;
    const std::uint32_t chromaData = alphaControl + (o.alpha ? 2 * nc : 0);

    std::string rows, controls, luma;
    BitWriter bits;
    for (std::uint32_t r = 0; r < by; ++r) {
        bits.alignByte();
        // Row offsets count whole bytes from the start of the luma data, so a row has to begin on
        // a byte.
        putLE32(rows, static_cast<std::uint32_t>(bits.byte()));
        for (std::uint32_t b = 0; b < bx; ++b) {
            std::uint32_t y[4][4], lo = 4095, hi = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    y[j][i] = static_cast<std::uint32_t>(std::lround(toYuv(p.at(b * 4 + i, r * 4 + j)).y * 4095));
                    lo = std::min(lo, y[j][i]), hi = std::max(hi, y[j][i]);
                }
            std::uint32_t control = lo | hi << 12;
            for (int j = 0; j < 4; ++j) {
                // Four rows in succession get widths 1 to 4 in some rotation, so a block takes 4 x
                // (1+2+3+4) = 40 bits whatever its position.
                const unsigned n = 1 + ((b + 2 * r + j) & 3);
                control |= (n - 1) << (24 + 2 * j);
                for (int i = 0; i < 4; ++i) {
                    const unsigned top = (1u << n) - 1;
                    // The nearest of the 2^n steps from lo to hi: with lo 1000, hi 3000 and n = 2,
                    // luma 2000 gives 2. A flat block writes zeros, which avoids dividing by zero
                    // but still takes up its bits.
                    const std::uint32_t v =
                        hi > lo ? static_cast<std::uint32_t>(std::lround(double(y[j][i] - lo) / (hi - lo) * top)) : 0;
                    bits.put(v, n);
                }
            }
            putLE32(controls, control);
        }
    }
    // The table has room for 16 controls per chroma block, more than there are luma blocks when
    // the picture ends inside one: at 20x20, 25 are written and 64 reserved.
    controls.resize(std::size_t(16) * nc * 4, '\0');
    luma = bits.words();

    std::string offsets, chroma, alphaControls, alpha;
    for (std::uint32_t j = 0; j < cy; ++j)
        for (std::uint32_t i = 0; i < cx; ++i) {
            const int ox = i * 16, oy = j * 16;
            // Taken before the block is appended: its start in words within the chroma data.
            putLE32(offsets, static_cast<std::uint32_t>(chroma.size() / 4));
            // Bit k set: quadrant k is one set, else four. Bit 16 is set
            // with any quadrant of four sets: readers that take the upper half
            // as an escape flag then read the block as the lower bits say.
            const std::uint32_t v = (i * 7 + j * 13) % 17;
            // Block (1, 0) has v = 7 and pattern 0x10007: quadrants 0 to 2 take one set and
            // quadrant 3 takes four, 15 words with the pattern. Pattern 0 is one set for the whole
            // block.
            const std::uint32_t pattern = v == 0 ? 0 : v == 16 ? 0x10000 : v == 15 ? v : v | 0x10000;
            putLE32(chroma, pattern);
            if (pattern == 0) {
                putSet(chroma, p, ox, oy, 4);
            } else {
                for (int k = 0; k < 4; ++k) {
                    const int qx = ox + (k & 1) * 8, qy = oy + (k >> 1) * 8;
                    if (pattern >> k & 1)
                        putSet(chroma, p, qx, qy, 2);
                    else
                        for (int s = 0; s < 4; ++s)
                            putSet(chroma, p, qx + (s & 1) * 4, qy + (s >> 1) * 4, 1);
                }
            }
            if (!o.alpha)
                continue;
            std::uint32_t codes = 0;
            // Where this block's stored alpha blocks begin, in words within the alpha data;
            // recorded even when none follow.
            const std::uint32_t first = static_cast<std::uint32_t>(alpha.size() / 4);
            for (int m = 0; m < 16; ++m) {
                const int mx = ox + (m % 4) * 4, my = oy + (m / 4) * 4;
                int a[4][4], lo = 255, hi = 0;
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 4; ++k) {
                        a[r][k] = p.at(mx + k, my + r)[3];
                        lo = std::min(lo, a[r][k]), hi = std::max(hi, a[r][k]);
                    }
                // 0 is fully clear, 1 fully opaque, 2 mixed. Some opaque blocks get 3 instead, so
                // that this code occurs too; they are stored with both end points 255 and zero
                // weights.
                std::uint32_t code = hi == 0 ? 0 : lo == 255 ? ((i + j + m) % 3 == 0 ? 3 : 1) : 2;
                codes |= code << (2 * m);
                if (code < 2)
                    continue;
                std::uint32_t rowsBits[4] = {};
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 4; ++k) {
                        const std::uint32_t v =
                            hi > lo ? static_cast<std::uint32_t>(std::lround(double(a[r][k] - lo) / (hi - lo) * 7)) : 0;
                        rowsBits[r] |= v << (3 * k);
                    }
                // A code-3 block is counted by the decoder, so it has a block here too.
                putLE32(alpha, std::uint32_t(lo) | std::uint32_t(hi) << 8 | rowsBits[0] << 16 | (rowsBits[1] & 0xF) << 28);
                // Each alpha block is 64 bits: two end points of 8 bits, then four rows of 12. Row
                // 1 straddles the words, its low 4 bits in the first and its high 8 here.
                putLE32(alpha, rowsBits[1] >> 4 | rowsBits[2] << 8 | rowsBits[3] << 20);
            }
            putLE32(alphaControls, codes);
            putLE32(alphaControls, first);
        }

    const std::uint32_t chromaWords = static_cast<std::uint32_t>(chroma.size() / 4);
    const std::uint32_t alphaWords = static_cast<std::uint32_t>(alpha.size() / 4);
    const std::size_t total = 4 * (std::size_t(chromaData) + chromaWords + alphaWords) + luma.size();
    std::string out;
    for (std::uint32_t v : {std::uint32_t(p.width), std::uint32_t(p.height), chromaOffsets, lumaControl, alphaControl,
                            chromaData, std::uint32_t(luma.size()), chromaWords, alphaWords, std::uint32_t(total)})
        putLE32(out, v);
    // The order must match the section starts computed above; the size check after it catches a
    // table that came out longer or shorter than planned.
    out += rows + offsets + controls + alphaControls + chroma + alpha + luma;
    if (out.size() != total)
        throw std::logic_error("NotchLC payload size");
    return out;
}

// A whole packet: header, then the payload compressed as asked.
inline std::string packet(const std::string& payload, Compressor compressor)
{
    std::string body;
    switch (compressor) {
    case lzf: body = lzfCompress(payload); break;
    case lz4: {
        // The worst-case size, so that incompressible data still fits; cut to the real length
        // below.
        body.resize(LZ4_compressBound(static_cast<int>(payload.size())));
        const int n = LZ4_compress_default(payload.data(), body.data(), static_cast<int>(payload.size()),
                                           static_cast<int>(body.size()));
        if (n <= 0)
            throw std::runtime_error("LZ4_compress_default failed");
        body.resize(n);
        break;
    }
    case stored: body = payload; break;
    }
    std::string out;
    putLE32(out, 0x4E4C4331);
    putLE32(out, static_cast<std::uint32_t>(payload.size()));
    // The packed size follows the unpacked one; with `stored` the two are equal.
    putLE32(out, static_cast<std::uint32_t>(body.size()));
    putLE32(out, compressor);
    return out + body;
}

inline std::string encode(const Picture& p, const Options& o)
{
    return packet(encodePayload(p, o), o.compressor);
}

} // namespace orx::notchlcgen
