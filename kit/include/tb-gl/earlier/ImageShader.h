// Ready-made drawing programs of the earlier interface, each drawing one
// rectangle per call from an empty vertex array (corners from the vertex
// index). Included by tb-gl/ImageShader.h in the earlier build. GL thread
// only.
//
// A Create's `extra` text runs inside the fragment stage's main, after the
// sampled colour is in `out_color` and before the class's tint; it may read
// uv, tuv, out_flags, color, op, bg_color, stex (and ipar, rgb2hsv in
// ImageShaderEx; grad_tex in ImageGradientShader; _uv, uv, p, t, pos, size
// in RectShader).
#pragma once
#include "tb-gl/Program.h"
#include "tb-gl/Tex.h"
#include "tb-gl/api.h"

namespace tb::gl::util {

// Image flags.
enum : int {
    kImageCover = 1,       // cover the rectangle (else fit inside it)
    kImageScaled = 2,      // size the image by `scale`
    kImageFlipX = 4,
    kImageFlipY = 8,
    kImageNearest = 16,
    kImageStretch = 32,    // ignore the aspect ratio
    kImageMosaic = 64,     // tile from the rectangle's corner
};

// The four rectangle programs build at their first Draw (or Create); a
// failed build is tried again, from scratch, at every Draw. Destroy (of the
// program) frees the GL program; the destructor frees memory only.
class TBGL_API ImageShader {
public:
    ImageShader() = default;
    ~ImageShader();
    bool Create(const char* extra);
    bool CreateAsGreyscale();
    // mvp: 16 floats in column order; color, bgColor: RGBA or null to keep
    // the last values. False only when the program cannot be built.
    bool Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY, int flags,
              float scale, float* color, float* bgColor, float opacity);

    tb::glsl::Program program;
    unsigned int vao = 0;
};

class TBGL_API ImageShaderEx {
public:
    ImageShaderEx() = default;
    ~ImageShaderEx();
    bool Create(const char* extra);
    bool CreateAsGreyscale();
    bool Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY, int flags,
              float scale, float* color, float* bgColor, float opacity, float brightness, float contrast,
              float saturation);

    tb::glsl::Program program;
    unsigned int vao = 0;
};

// The image's red channel looked up in a gradient texture.
class TBGL_API ImageGradientShader {
public:
    ImageGradientShader() = default;
    ~ImageGradientShader();
    bool Create(const char* extra);
    bool Draw(int texture, int gradientTexture, float* mvp, float x, float y, float w, float h, int alignX,
              int alignY, int flags, float scale, float* color, float* bgColor, float opacity);

    tb::glsl::Program program;
    unsigned int vao = 0;
};

// Filled with `color` unless the extra text paints otherwise.
class TBGL_API RectShader {
public:
    RectShader() = default;
    ~RectShader();
    bool Create(const char* extra);
    bool CreateAsGreyscale();
    bool Draw(float* mvp, float x, float y, float w, float h, float* color, float* bgColor, int texture, float t);

    tb::glsl::Program program;
    unsigned int vao = 0;
};

// A textured quad of the texture's size placed by matrices.
class TBGL_API SimpleImage {
public:
    SimpleImage() = default;
    SimpleImage& operator=(SimpleImage&& other) noexcept;

    // Each replaces the program made before; false when it does not link.
    bool Create(const char* vertexText, const char* fragmentText);
    // File sources, relinked by a draw with `reload` when they change.
    bool CreateFromFiles(char* vertexPath, char* fragmentPath);
    // A null module is the main program; a null or empty type is "GLSL".
    bool CreateFromResources(int vertexId, int fragmentId, char* resourceType, void* module);
    bool Create();
    bool CreateGrayscale();
    void Destroy();

    // False without a program; true, drawing nothing, when the program
    // cannot be used. Without a texture the quad has no size.
    bool glDraw(Tex* texture, float* mvp, float* imat, float opacity, bool reload);
    bool glDrawTS(Tex* texture, float* mvp, float x, float y, float scale, float opacity, bool reload);
    // Rotated by angleDegrees about the pivot, given as a fraction of the
    // image's size, which lands at (x, y).
    bool glDrawTSR(Tex* texture, float* mvp, float x, float y, float scale, float angleDegrees, float pivotX,
                   float pivotY, float opacity, bool reload);

    tb::glsl::Program* program = nullptr;  // owned
    unsigned int vao = 0;

private:
    bool adopt(tb::glsl::Program* fresh);
};

} // namespace tb::gl::util
