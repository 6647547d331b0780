// GLSL text of the drawing classes. The names the caller's extra fragment
// text sees (uv, tuv, out_flags, out_color, color, op, bg_color, stex, ipar,
// grad_tex, rgb2hsv; _uv, p, t, pos, size in the rectangle program) are part
// of the interface.
#pragma once
#include "ImageGlslParts.h"

namespace tb::gl::util::text {

// Corner c of vertex 0..3: (0,0), (1,0), (0,1), (1,1).
inline constexpr char kVersionAndMvp[] = "#version 330 core\nuniform mat4 mvp = mat4(1.0);\n";
// Makes uv span the quad while tuv keeps counting image widths, which the fragment text wraps. A
// 100 pixel image at scale 1 (flag 2) in a 300 pixel quad, aligned to 0, gets tuv.x from 0 to 3:
// three tiles.
inline constexpr char kImageVertFlag64[] = R"(    if ((flags & 64) != 0)
        uv = c;
)";
// The version line has to come first, and mvp must be declared before kImageVertEnd uses it.
inline constexpr auto kImageVertText =
    glsltext::join(kVersionAndMvp, glsltext::kImageVertMain, kImageVertFlag64, glsltext::kImageVertEnd);
inline const char* const kImageVert = kImageVertText.data();

// Flag 16 reads one texel without filtering. With 4 texels across, t = 0.6 picks texel 2, while t
// = 1.0 gives 4 and is clamped to 3, as fetching outside the texture is undefined.
#define TBGL_IMAGE_FRAG_COMMON                                                   \
    TBGL_GLSL_IMAGE_FRAG_DECLS("sampleImage")                                     \
    "    if ((out_flags & 16) != 0) {\n"                                          \
    "        ivec2 s = textureSize(stex, 0);\n"                                   \
    "        return texelFetch(stex, clamp(ivec2(floor(t * vec2(s))), ivec2(0), s - 1), 0);\n" \
    "    }\n"                                                                     \
    "    return texture(stex, t);\n"                                              \
    "}\n"

// The range test uses uv, not tuv, because with a section tuv covers only part of the texture.
// main stays open for the extra text and the tail.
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

// rgb2hsv is there for the extra text and stands before main because GLSL needs a function
// declared before its use.
inline const char* const kImageExFragHead = "#version 330 core\n" TBGL_IMAGE_FRAG_COMMON
                                            "uniform vec4 ipar = vec4(0.0, 0.0, 0.0, 1.0);\n" TBGL_GLSL_RGB2HSV
                                                TBGL_IMAGE_FRAG_MAIN;

inline const char* const kImageGradientFragHead = "#version 330 core\n" TBGL_IMAGE_FRAG_COMMON
                                                  "uniform vec4 ipar = vec4(0.0);\n"
                                                  "uniform sampler2D grad_tex;\n" TBGL_IMAGE_FRAG_MAIN;

#undef TBGL_IMAGE_FRAG_COMMON
#undef TBGL_IMAGE_FRAG_MAIN

// The texts both interfaces draw with alike.
using glsltext::kImageTail, glsltext::kGreyscale, glsltext::kRectFragHead, glsltext::kRectTail,
    glsltext::kSimpleFrag, glsltext::kSimpleGreyFrag;

// Saturation comes first, then contrast around 0.5, then brightness: a grey of 0.7 with contrast
// 0.5 and brightness 0.1 becomes 0.2 * 1.5 + 0.5 + 0.1 = 0.9. The max stops contrast below -1 from
// inverting the image. Alpha is reset to 1, so only color and op decide it. The inner braces let
// the extra text use the same local names.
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

// Red is the position in the gradient, and color.r scales that position instead of tinting: red
// 0.5 with ipar zero and color.r 0.8 looks up 0.4. The rest of color is unused here; alpha comes
// from the gradient and op.
inline const char* const kImageGradientTail = R"(
    {
        float v_ = (out_color.r - 0.5) * max(1.0 + ipar.y, 0.0) + 0.5 + ipar.x;
        out_color = texture(grad_tex, vec2(v_ * color.r, 0.5)) * op;
    }
}
)";

inline constexpr char kRectVertDecls[] = R"(uniform vec2 pos = vec2(0.0);
uniform vec2 size = vec2(0.0);
out vec2 _uv;
out vec2 tuv;
)";
// The declarations go between mvp and main, since kRectVertMain uses both.
inline constexpr auto kRectVertText = glsltext::join(kVersionAndMvp, kRectVertDecls, glsltext::kRectVertMain);
inline const char* const kRectVert = kRectVertText.data();

inline constexpr auto kSimpleVertText = glsltext::join(kVersionAndMvp, glsltext::kSimpleVertMain);
inline const char* const kSimpleVert = kSimpleVertText.data();

} // namespace tb::gl::util::text
