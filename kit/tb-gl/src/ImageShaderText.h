// GLSL text of the drawing classes. The names the caller's extra fragment
// text sees (uv, tuv, out_flags, out_color, color, op, bg_color, stex, ipar,
// grad_tex, rgb2hsv; _uv, p, t, pos, size in the rectangle program) are part
// of the interface.
#pragma once

namespace tb::gl::util::text {

// Corner c of vertex 0..3: (0,0), (1,0), (0,1), (1,1).
inline const char* const kImageVert = R"(#version 330 core
uniform mat4 mvp = mat4(1.0);
uniform vec2 pos = vec2(0.0);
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
    if ((flags & 64) != 0)
        uv = c;
    out_flags = flags;
    gl_Position = mvp * vec4(pos + c * size, 0.0, 1.0);
}
)";

#define TBGL_IMAGE_FRAG_COMMON                                                   \
    "uniform sampler2D stex;\n"                                                   \
    "uniform vec4 color = vec4(1.0);\n"                                           \
    "uniform float op = 1.0;\n"                                                   \
    "uniform vec4 bg_color = vec4(0.0);\n"                                        \
    "in vec2 uv;\n"                                                               \
    "in vec2 tuv;\n"                                                              \
    "flat in int out_flags;\n"                                                    \
    "out vec4 out_color;\n"                                                       \
    "vec4 sampleImage(vec2 t)\n"                                                  \
    "{\n"                                                                         \
    "    if ((out_flags & 16) != 0) {\n"                                          \
    "        ivec2 s = textureSize(stex, 0);\n"                                   \
    "        return texelFetch(stex, clamp(ivec2(floor(t * vec2(s))), ivec2(0), s - 1), 0);\n" \
    "    }\n"                                                                     \
    "    return texture(stex, t);\n"                                              \
    "}\n"

#define TBGL_IMAGE_FRAG_MAIN                                                     \
    "void main()\n"                                                               \
    "{\n"                                                                         \
    "    if ((out_flags & 64) != 0)\n"                                            \
    "        out_color = sampleImage(fract(tuv));\n"                              \
    "    else if (uv.x >= 0.0 && uv.x < 1.0 && uv.y >= 0.0 && uv.y < 1.0)\n"      \
    "        out_color = sampleImage(tuv);\n"                                     \
    "    else\n"                                                                  \
    "        out_color = bg_color;\n"

inline const char* const kImageFragHead = "#version 330 core\n" TBGL_IMAGE_FRAG_COMMON TBGL_IMAGE_FRAG_MAIN;

inline const char* const kImageExFragHead = "#version 330 core\n" TBGL_IMAGE_FRAG_COMMON
                                            "uniform vec4 ipar = vec4(0.0, 0.0, 0.0, 1.0);\n"
                                            "vec3 rgb2hsv(vec3 c)\n"
                                            "{\n"
                                            "    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);\n"
                                            "    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));\n"
                                            "    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));\n"
                                            "    float d = q.x - min(q.w, q.y);\n"
                                            "    float e = 1.0e-10;\n"
                                            "    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);\n"
                                            "}\n" TBGL_IMAGE_FRAG_MAIN;

inline const char* const kImageGradientFragHead = "#version 330 core\n" TBGL_IMAGE_FRAG_COMMON
                                                  "uniform vec4 ipar = vec4(0.0);\n"
                                                  "uniform sampler2D grad_tex;\n" TBGL_IMAGE_FRAG_MAIN;

#undef TBGL_IMAGE_FRAG_COMMON
#undef TBGL_IMAGE_FRAG_MAIN

inline const char* const kImageTail = "\n    out_color = out_color * color * op;\n}\n";

inline const char* const kImageExTail = R"(
    {
        float luma_ = dot(out_color.rgb, vec3(0.299, 0.587, 0.114));
        vec3 c_ = vec3(luma_) + (1.0 + ipar.z) * (out_color.rgb - vec3(luma_));
        c_ = (c_ - 0.5) * max(1.0 + ipar.y, 0.0) + 0.5;
        c_ += ipar.x;
        out_color = vec4(c_, 1.0) * color * op;
    }
}
)";

inline const char* const kImageGradientTail = R"(
    {
        float v_ = (out_color.r - 0.5) * max(1.0 + ipar.y, 0.0) + 0.5 + ipar.x;
        out_color = texture(grad_tex, vec2(v_ * color.r, 0.5)) * op;
    }
}
)";

inline const char* const kGreyscale = "out_color.rgb=vec3(out_color.r);";

inline const char* const kRectVert = R"(#version 330 core
uniform mat4 mvp = mat4(1.0);
uniform vec2 pos = vec2(0.0);
uniform vec2 size = vec2(0.0);
out vec2 _uv;
out vec2 tuv;
void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    _uv = c;
    tuv = c * size;
    gl_Position = mvp * vec4(pos + c * size, 0.0, 1.0);
}
)";

inline const char* const kRectFragHead = R"(#version 330 core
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

inline const char* const kRectTail = "\n}\n";

inline const char* const kSimpleVert = R"(#version 330 core
uniform mat4 mvp = mat4(1.0);
uniform mat4 imat = mat4(1.0);
uniform vec2 imgsize = vec2(0.0);
out vec2 uv;
void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    uv = c;
    gl_Position = mvp * imat * vec4(c.x * imgsize.x, c.y * imgsize.y, 0.0, 1.0);
}
)";

inline const char* const kSimpleFrag = R"(#version 330 core
uniform sampler2D stex;
uniform float opacity = 1.0;
in vec2 uv;
layout(location = 0) out vec4 out_color;
void main()
{
    vec4 s = texture(stex, uv);
    out_color = vec4(s.rgb, s.a * opacity);
}
)";

inline const char* const kSimpleGreyFrag = R"(#version 330 core
uniform sampler2D stex;
uniform float opacity = 1.0;
in vec2 uv;
layout(location = 0) out vec4 out_color;
void main()
{
    float r = texture(stex, uv).r;
    out_color = vec4(r, r, r, opacity);
}
)";

} // namespace tb::gl::util::text
