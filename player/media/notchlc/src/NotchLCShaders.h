// GLSL of the NotchLC compute passes. The common part is put before each
// stage's main; the arithmetic order matches the CPU reference decoder of
// the tests, so that both give the same 8-bit values.
#pragma once

namespace mh::notchlc::shaders {

// Payload access and arithmetic for both stages. `precise` keeps the compiler from fusing or
// reordering operations, which could change the rounded result. bitsAt joins the two words when a
// value straddles them: alpha row 1, column 1 starts at bit 16 + 12 + 3 = 31, taking one bit from
// x and two from y. At p == 0 it skips the left shift, as shifting by 32 is undefined. In
// DecodeLumaRow a control top byte of 0xE4 gives rows of 1, 2, 3 and 4 bits, so row 2 starts at
// bit 12; value 5 there between 1000 and 2400 gives 2000 / 4095.
inline constexpr const char* common = R"GLSL(
layout(rg32ui, binding = 0) coherent restrict uniform uimage2D RWBitfieldTexture;
layout(rgba8, binding = 1) coherent restrict writeonly uniform image2D RWResultOutputTexture;
layout(r32ui, binding = 2) coherent restrict readonly uniform uimageBuffer OutputByteStream;

uniform uint NumBlocksX;
uniform uint NumBlocksY;
uniform uint NumChromaBlocksX;
uniform uint NumChromaBlocksY;
uniform uint LumaRowDataOffset;
uniform uint LumaControlDataOffset;
uniform uint ChromaDataOffset;
uniform uint ChromaOffsetDataOffset;
uniform uint AlphaControlWordOffset;
uniform uint OutputArrangement;

uint W(uint i)
{
    return imageLoad(OutputByteStream, int(i)).r;
}

uint GetNumBitsFromControlWord(uint c)
{
    uint n = 0u;
    for (uint r = 0u; r < 4u; ++r)
        n += ((c >> (24u + 2u * r)) & 3u) + 1u;
    return 4u * n;
}

// n bits (1 to 4) at bit p of a block's 64 bits.
uint bitsAt(uvec2 b, uint p, uint n)
{
    uint v = p >= 32u ? (b.y >> (p - 32u)) : ((b.x >> p) | (p == 0u ? 0u : (b.y << (32u - p))));
    return v & ((1u << n) - 1u);
}

float DecodeLumaRow(uint control, uvec2 bits, uint col, uint row)
{
    uint start = 0u;
    for (uint r = 0u; r < row; ++r)
        start += 4u * (((control >> (24u + 2u * r)) & 3u) + 1u);
    uint n = ((control >> (24u + 2u * row)) & 3u) + 1u;
    precise float lo = float(control & 4095u);
    precise float hi = float((control >> 12u) & 4095u);
    precise float v = float(bitsAt(bits, start + n * col, n)) / float((1u << n) - 1u);
    precise float y = (lo + v * (hi - lo)) / 4095.0;
    return y;
}

vec2 DecodeChromaWeight(uint x, uint y, uint k, uint r)
{
    precise float q = float((y >> (8u * r + 2u * k)) & 3u) / 3.0;
    precise float minU = float(x & 255u) / 255.0;
    precise float minV = float((x >> 8u) & 255u) / 255.0;
    precise float maxU = float((x >> 16u) & 255u) / 255.0;
    precise float maxV = float((x >> 24u) & 255u) / 255.0;
    precise vec2 uv = vec2(q * (maxU - minU) + minU, q * (maxV - minV) + minV);
    return uv;
}

// Control points extended to 5 x 5: columns from 3 on repeat column 3,
// row 4 continues the step from row 2 to row 3.
vec2 GetChromaCP(uint x, uint y, uvec2 c)
{
    uint k = min(c.x, 3u);
    if (c.y < 4u)
        return DecodeChromaWeight(x, y, k, c.y);
    precise vec2 a = DecodeChromaWeight(x, y, k, 3u);
    precise vec2 b = DecodeChromaWeight(x, y, k, 2u);
    precise vec2 e = a + (a - b);
    return e;
}

float lerp1(float a, float b, float t)
{
    precise float v = a * (1.0 - t) + b * t;
    return v;
}

vec2 ReadInterpolateChroma2(vec2 a, vec2 b, vec2 c, vec2 d, vec2 f)
{
    return vec2(lerp1(lerp1(a.x, b.x, f.x), lerp1(c.x, d.x, f.x), f.y),
                lerp1(lerp1(a.y, b.y, f.x), lerp1(c.y, d.y, f.x), f.y));
}

float DecodeAlphaBlock(uint x, uint y, uint col, uint row)
{
    uint p = 16u + 12u * row + 3u * col;
    uint v = bitsAt(uvec2(x, y), p, 3u);
    precise float lo = float(x & 255u) / 255.0;
    precise float hi = float((x >> 8u) & 255u) / 255.0;
    precise float a = lo + float(v) / 7.0 * (hi - lo);
    return a;
}

vec3 YUVToRGB(float Y, vec2 uv)
{
    precise float u = (2.0 * uv.x - 1.0) * 0.436;
    precise float v = (2.0 * uv.y - 1.0) * 0.615;
    precise vec3 rgb = vec3(Y + 1.14 * v, Y - 0.395 * u - 0.581 * v, Y + 2.033 * u);
    return rgb;
}
)GLSL";

// Blocks have different lengths, so a block's start is known only after summing those before it in
// its row; hence one invocation walks a whole row. The row table gives a byte offset into the luma
// data, which follows the chroma and alpha words. With o = 6 and bit = 40, p is 88, so x takes the
// top 8 bits of word L + 2 and the low 24 of word L + 3. At s == 0 the words are used whole, as a
// shift by 32 is undefined. Bits past the block's own length belong to its neighbour and stay in
// the texel.
inline constexpr const char* readRows = R"GLSL(
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint r = gl_GlobalInvocationID.x;
    if (r >= NumBlocksY)
        return;
    uint L = ChromaDataOffset + W(7u) + W(8u);
    uint o = W(LumaRowDataOffset + r);
    uint bit = 0u;
    for (uint i = 0u; i < NumBlocksX; ++i) {
        uint n = GetNumBitsFromControlWord(W(LumaControlDataOffset + i + r * NumBlocksX));
        uint p = 8u * o + bit;
        uint w = L + p / 32u;
        uint s = p % 32u;
        uint x = W(w) >> s;
        uint y = W(w + 1u) >> s;
        if (s != 0u) {
            x |= W(w + 1u) << (32u - s);
            y |= W(w + 2u) << (32u - s);
        }
        imageStore(RWBitfieldTexture, ivec2(int(i), int(r)), uvec4(x, y, 0u, 0u));
        bit += n;
    }
}
)GLSL";

// The second pass; WITH_ALPHA selects the alpha variant.
inline constexpr const char* decodeBlocks = R"GLSL(
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

float alphaAt(uint b, uvec2 sp, uint col, uint row)
{
#ifdef WITH_ALPHA
    uint A = W(AlphaControlWordOffset + 2u * b);
    uint D = W(AlphaControlWordOffset + 2u * b + 1u);
    uint m = 4u * (sp.y >> 2u) + (sp.x >> 2u);
    uint code = (A >> (2u * m)) & 3u;
    if (code == 0u)
        return 0.0;
    if (code != 2u)
        return 1.0;
    uint j = bitCount(A & 0xAAAAAAAAu & ((1u << (2u * m)) - 1u));
    uint e = D + ChromaDataOffset + W(7u) + 2u * j;
    return DecodeAlphaBlock(W(e), W(e + 1u), col, row);
#else
    return 1.0;
#endif
}

void main()
{
    uvec2 g = gl_GlobalInvocationID.xy;
    uvec2 sp = 2u * gl_LocalInvocationID.xy;
    uint b = gl_WorkGroupID.x + gl_WorkGroupID.y * NumChromaBlocksX;

    uint d = ChromaDataOffset + W(ChromaOffsetDataOffset + b);
    uint P = W(d);
    d += 1u;
    uint shift = 2u;
    float step = 0.25;
    uvec2 pos = sp;
    if (P != 0u) {
        uint q = uint(sp.x >= 8u) + 2u * uint(sp.y >= 8u);
        for (uint k = 0u; k < q; ++k)
            d += ((P >> k) & 1u) != 0u ? 2u : 8u;
        pos = sp & 7u;
        shift = 1u;
        step = 0.5;
        if (((P >> q) & 1u) == 0u) {
            d += 2u * (uint(pos.x >= 4u) + 2u * uint(pos.y >= 4u));
            pos = pos & 3u;
            shift = 0u;
            step = 1.0;
        }
    }
    uint cx = W(d), cy = W(d + 1u);
    uvec2 c = pos >> shift;
    uvec2 f = pos & ((1u << shift) - 1u);
    vec2 cp00 = GetChromaCP(cx, cy, c);
    vec2 cp10 = GetChromaCP(cx, cy, c + uvec2(1u, 0u));
    vec2 cp01 = GetChromaCP(cx, cy, c + uvec2(0u, 1u));
    vec2 cp11 = GetChromaCP(cx, cy, c + uvec2(1u, 1u));

    uvec2 lb = g >> 1u;
    uint C = W(LumaControlDataOffset + lb.x + lb.y * NumBlocksX);
    uvec2 bits = imageLoad(RWBitfieldTexture, ivec2(lb)).xy;
    uvec2 qp = sp % 4u;

    for (uint j = 0u; j < 2u; ++j)
        for (uint i = 0u; i < 2u; ++i) {
            float Y = DecodeLumaRow(C, bits, qp.x + i, qp.y + j);
            precise vec2 fr = vec2(float(f.x + i) * step, float(f.y + j) * step);
            vec2 uv = ReadInterpolateChroma2(cp00, cp10, cp01, cp11, fr);
            float A = alphaAt(b, sp, qp.x + i, qp.y + j);
            vec4 col = clamp(vec4(YUVToRGB(Y, uv), A), 0.0, 1.0);
            col = floor(col * 255.0 + 0.5) / 255.0;
            if (OutputArrangement != 0u)
                col = col.bgra;
            imageStore(RWResultOutputTexture, ivec2(2u * g + uvec2(i, j)), col);
        }
}
)GLSL";

} // namespace mh::notchlc::shaders
