// GLSL text of the earlier drawing programs. The names an extra fragment
// text sees are part of the interface (see tb-gl/earlier/ImageShader.h).
#pragma once
#include "ImageGlslParts.h"

namespace tb::gl::util::earlier {

// Corner c of vertex 0..3: (0,0), (1,0), (0,1), (1,1).
inline constexpr char kVersionAndMvp[] = "#version 330 core\nuniform mat4 mvp;\n";
// Spliced in after kImageVertMain, whose c, uv, tuv and flags it uses. With flag 64 the quad spans
// its own corners 0..1, and flags 4 and 8 mirror the texture coordinate across x and y. With flags
// 68 (64 + 4), for example, a tuv.x of 0.25 becomes 0.75 and tuv.y stays.
inline constexpr char kImageVertFlag64[] = R"(    if ((flags & 64) != 0) {
        uv = c;
        if ((flags & 4) != 0)
            tuv.x = 1.0 - tuv.x;
        if ((flags & 8) != 0)
            tuv.y = 1.0 - tuv.y;
    }
)";
// The version line has to lead the joined text, because GLSL takes nothing but blanks and comments
// before it.
inline constexpr auto kImageVertText =
    glsltext::join(kVersionAndMvp, glsltext::kImageVertMain, kImageVertFlag64, glsltext::kImageVertEnd);
// Points into the joined array, which has static storage, so the pointer stays good for the whole
// run.
inline const char* const kImageVert = kImageVertText.data();

// The nearest texel is clamped to the texture: a fetch outside it is
// undefined.
#define TBGL_EARLIER_IMAGE_FRAG_COMMON                                           \
    TBGL_GLSL_IMAGE_FRAG_DECLS("nearestTexel")                                    \
    "    ivec2 s = textureSize(stex, 0);\n"                                       \
    "    return texelFetch(stex, clamp(ivec2(t * vec2(s)), ivec2(0), s - 1), 0);\n" \
    "}\n"

// Leaves main open: the extra text and then a tail follow inside it and work on out_color, and the
// tail closes the brace. Without flag 64 a pixel whose uv lies outside 0..1 gets bg_color, and
// exactly 1.0 already counts as outside. With it the image repeats: mod rounds down, so a tuv of
// -0.25 reads at 0.75. Flag 16 takes single texels instead of the filtered lookup.
#define TBGL_EARLIER_IMAGE_FRAG_MAIN                                             \
    "void main()\n"                                                               \
    "{\n"                                                                         \
    "    bool nearest = (out_flags & 16) != 0;\n"                                 \
    "    if ((out_flags & 64) == 0) {\n"                                          \
    "        if (uv.x >= 0.0 && uv.x < 1.0 && uv.y >= 0.0 && uv.y < 1.0)\n"       \
    "            out_color = nearest ? nearestTexel(tuv) : texture(stex, tuv);\n" \
    "        else\n"                                                              \
    "            out_color = bg_color;\n"                                         \
    "    } else {\n"                                                              \
    "        out_color = nearest ? nearestTexel(mod(tuv, 1.0)) : texture(stex, mod(tuv, 1.0));\n" \
    "    }\n"

inline const char* const kImageFragHead = "#version 330 core\n" TBGL_EARLIER_IMAGE_FRAG_COMMON
    TBGL_EARLIER_IMAGE_FRAG_MAIN;

// The default ipar changes no colour: in kImageExTail it makes K_ 1, which turns the matrix into
// the identity, with a contrast factor of 1 and nothing added. The HSV helpers stand before main
// so that an extra text can call them.
inline const char* const kImageExFragHead = "#version 330 core\n" TBGL_EARLIER_IMAGE_FRAG_COMMON
    "uniform vec4 ipar = vec4(0.0, 0.0, 0.0, 1.0);\n" TBGL_GLSL_RGB2HSV TBGL_EARLIER_IMAGE_FRAG_MAIN;

inline const char* const kImageGradientFragHead = "#version 330 core\n" TBGL_EARLIER_IMAGE_FRAG_COMMON
    "uniform sampler2D grad_tex;\n" TBGL_EARLIER_IMAGE_FRAG_MAIN;

#undef TBGL_EARLIER_IMAGE_FRAG_COMMON
#undef TBGL_EARLIER_IMAGE_FRAG_MAIN

// The texts both interfaces draw with alike.
using glsltext::kImageTail, glsltext::kGreyscale, glsltext::kRectFragHead, glsltext::kRectTail,
    glsltext::kSimpleFrag, glsltext::kSimpleGreyFrag;

// Saturation through the luma-weighted matrix, then contrast about 0.5,
// then brightness; alpha 1 before the tint.
inline const char* const kImageExTail = R"(
    {
        float K_ = 1.0 + ipar.z;
        mat3 m_;
        m_[0][0] = 0.299 + 0.701 * K_;
        m_[0][1] = 0.587 * (1.0 - K_);
        m_[0][2] = 0.114 * (1.0 - K_);
        m_[1][0] = 0.299 * (1.0 - K_);
        m_[1][1] = 0.587 + 0.413 * K_;
        m_[1][2] = 0.114 * (1.0 - K_);
        m_[2][0] = 0.299 * (1.0 - K_);
        m_[2][1] = 0.587 * (1.0 - K_);
        m_[2][2] = 0.114 + 0.886 * K_;
        vec3 c_ = out_color.rgb * m_;
        c_ = (c_ - 0.5) * max(1.0 + ipar.y, 0.0) + 0.5;
        c_ += ipar.x;
        out_color = vec4(c_, 1.0) * color * op;
    }
}
)";

inline const char* const kImageGradientTail = R"(
    out_color = texture(grad_tex, vec2(out_color.r * color.r, 0.5)) * op;
}
)";

// out_flags is flat because GLSL does not interpolate integers.
inline constexpr char kRectVertDecls[] = R"(uniform vec2 pos = vec2(0.0);
uniform vec2 size = vec2(0.0);
uniform sampler2D stex;
uniform float t = 0.0;
out vec2 _uv;
out vec2 tuv;
flat out int out_flags;
)";
// The declarations go between the version line and the main text, which can use only names
// declared above it.
inline constexpr auto kRectVertText = glsltext::join(kVersionAndMvp, kRectVertDecls, glsltext::kRectVertMain);
inline const char* const kRectVert = kRectVertText.data();

inline constexpr auto kSimpleVertText = glsltext::join(kVersionAndMvp, glsltext::kSimpleVertMain);
inline const char* const kSimpleVert = kSimpleVertText.data();

} // namespace tb::gl::util::earlier
