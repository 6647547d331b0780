// GLSL text that both interfaces' drawing programs share, and the join
// that splices it into each program's text at compile time. Where the two
// interfaces draw differently, each keeps its own lines between these.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace tb::gl::util::glsltext {

// The parts one after the other, NUL-terminated.
template <size_t... N>
constexpr auto join(const char (&... parts)[N])
{
    // Each N counts its part's NUL, so one is taken off per part and a single one added back: "ab"
    // and "c" have N of 3 and 2, giving 5 - 2 + 1 = 4 chars. The braces zero the array, and its
    // last char is never written after that, which terminates the text.
    std::array<char, (N + ... + 0) - sizeof...(N) + 1> out{};
    // The comma fold runs left to right, so for "ab" and "c" this goes 0, 2, 3. Copying a part's
    // NUL as well would end the text at the first seam.
    size_t at = 0;
    ((std::copy_n(parts, N - 1, out.begin() + at), at += N - 1), ...);
    return out;
}

// The image program's vertex text after its mvp declaration, up to the
// mirrored texture corners of the stretch flag (32).
inline constexpr char kImageVertMain[] =
    R"(uniform vec2 pos = vec2(0.0);
uniform vec2 size = vec2(0.0);
uniform sampler2D stex;
uniform ivec2 align = ivec2(1);
uniform int flags = 0;
uniform ivec2 section_pos = ivec2(0);
uniform ivec2 section_size = ivec2(0);
uniform float scale = 1.0;
uniform vec2 off = vec2(0.0);
out vec2 uv;
out vec2 tuv;
flat out int out_flags;
float alignOffset(int a, float room)
{
    return a == 1 ? room * 0.5 : (a == 2 ? room : 0.0);
}
void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vec2 v = c * size;
    vec2 texSize = vec2(textureSize(stex, 0));
    bool section = section_size.x > 0;
    vec2 tso = section ? vec2(section_size) : texSize;
    vec2 r = size / tso;
    vec2 ts = tso * (((flags & 1) != 0) ? max(r.x, r.y) : min(r.x, r.y));
    if ((flags & 2) != 0)
        ts = tso * scale;
    vec2 a = vec2(alignOffset(align.x, size.x - ts.x), alignOffset(align.y, size.y - ts.y));
    uv = (v - a - off) / ts;
    if ((flags & 4) != 0)
        uv.x = 1.0 - uv.x;
    if ((flags & 8) != 0)
        uv.y = 1.0 - uv.y;
    tuv = section ? (vec2(section_pos) + vec2(section_size) * uv) / texSize : uv;
    if ((flags & 32) != 0) {
        uv = c;
        tuv = c;
        if ((flags & 4) != 0)
            tuv.x = 1.0 - tuv.x;
        if ((flags & 8) != 0)
            tuv.y = 1.0 - tuv.y;
    }
)";

// Closes the main that kImageVertMain leaves open, so lines joined between them can still change
// uv and tuv. The quad depends only on pos and size: pos (10, 20) and size (100, 50) put vertex 3
// at (110, 70) before mvp. Alignment and scale move the image inside it.
inline constexpr char kImageVertEnd[] =
    R"(    out_flags = flags;
    gl_Position = mvp * vec4(pos + c * size, 0.0, 1.0);
}
)";

// The image fragment text's declarations, opening the sampling function
// `name` of a texture coordinate t.
#define TBGL_GLSL_IMAGE_FRAG_DECLS(name)                                         \
    "uniform sampler2D stex;\n"                                                   \
    "uniform vec4 color = vec4(1.0);\n"                                           \
    "uniform float op = 1.0;\n"                                                   \
    "uniform vec4 bg_color = vec4(0.0);\n"                                        \
    "in vec2 uv;\n"                                                               \
    "in vec2 tuv;\n"                                                              \
    "flat in int out_flags;\n"                                                    \
    "out vec4 out_color;\n"                                                       \
    "vec4 " name "(vec2 t)\n"                                                     \
    "{\n"

// Hue comes out as a fraction of a turn: green (0, 1, 0) gives q = (1, 0, -1/3, 0), d = 1 and the
// result (1/3, 1, 1). The small e keeps the divisions defined for greys, where d is 0, and black,
// where q.x is 0 too.
#define TBGL_GLSL_RGB2HSV                                                        \
    "vec3 rgb2hsv(vec3 c)\n"                                                      \
    "{\n"                                                                         \
    "    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);\n"                      \
    "    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));\n"     \
    "    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));\n"     \
    "    float d = q.x - min(q.w, q.y);\n"                                        \
    "    float e = 1.0e-10;\n"                                                    \
    "    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);\n" \
    "}\n"

// The leading newline ends an extra text that stops in a line comment, which would otherwise
// swallow the first statement. The tint comes after the extra text and covers bg_color pixels too;
// op scales all four components, not just alpha.
inline constexpr char kImageTail[] = "\n    out_color = out_color * color * op;\n}\n";

// Spreads red over green and blue and keeps alpha. A one-channel texture samples as (r, 0, 0, 1)
// by default and would otherwise show in red.
inline constexpr char kGreyscale[] = "out_color.rgb=vec3(out_color.r);";

// The rectangle program's vertex text after its declarations.
inline constexpr char kRectVertMain[] =
    R"(void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    _uv = c;
    tuv = c * size;
    gl_Position = mvp * vec4(pos + c * size, 0.0, 1.0);
}
)";

// No tint here: kRectFragHead already starts out_color from color.
inline constexpr char kRectTail[] = "\n}\n";

// Leaves main open for the extra text; without one the rectangle is filled with color. The local
// uv exists because a fragment input cannot be assigned to. At the middle of a 200 by 100
// rectangle uv is (0.5, 0.5) and p is (100, 50).
inline constexpr char kRectFragHead[] =
    R"(#version 330 core
uniform vec4 color = vec4(1.0);
uniform vec4 bg_color = vec4(0.0);
uniform sampler2D stex;
uniform float t = 0.0;
uniform vec2 pos = vec2(0.0);
uniform vec2 size = vec2(0.0);
in vec2 _uv;
in vec2 tuv;
out vec4 out_color;
void main()
{
    ivec2 p = ivec2(tuv);
    vec2 uv = _uv;
    out_color = color;
)";

// The plain textured quad's vertex text after its mvp declaration.
inline constexpr char kSimpleVertMain[] =
    R"(uniform mat4 imat = mat4(1.0);
uniform vec2 imgsize = vec2(0.0);
out vec2 uv;
void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    uv = c;
    gl_Position = mvp * imat * vec4(c.x * imgsize.x, c.y * imgsize.y, 0.0, 1.0);
}
)";

inline constexpr char kSimpleFragHead[] = R"(#version 330 core
uniform sampler2D stex;
uniform float opacity = 1.0;
in vec2 uv;
layout(location = 0) out vec4 out_color;
void main()
{
)";

// Opacity scales alpha alone and leaves rgb as sampled: alpha 0.5 at opacity 0.5 gives 0.25.
inline constexpr auto kSimpleFragText = join(kSimpleFragHead, R"(    vec4 s = texture(stex, uv);
    out_color = vec4(s.rgb, s.a * opacity);
}
)");
// Points into the array above, which has static storage, so the pointer stays valid for the whole
// run.
inline constexpr const char* kSimpleFrag = kSimpleFragText.data();

// The texture's own alpha is ignored; opacity alone becomes the alpha.
inline constexpr auto kSimpleGreyFragText = join(kSimpleFragHead, R"(    float r = texture(stex, uv).r;
    out_color = vec4(r, r, r, opacity);
}
)");
inline constexpr const char* kSimpleGreyFrag = kSimpleGreyFragText.data();

} // namespace tb::gl::util::glsltext
