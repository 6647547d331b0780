// Drawing classes: one GLSL program each, drawing one textured or coloured
// rectangle per call as a four-vertex strip without vertex data.
//
// GL calls on the calling thread, with the context current. Matrices are 16
// floats, column-major; a null matrix or colour keeps the program's last
// value (a matrix starts as the identity). Caller's extra fragment text runs
// after the sampled colour is in `out_color`, before the class's tint.
#pragma once
// The earlier interface has classes of the same names (see tb-gl/earlier/).
#ifdef TBGL_EARLIER
#include "tb-gl/earlier/ImageShader.h"
#else
#include "tb-gl/Program.h"
#include "tb-gl/Tex.h"
#include "tb-gl/api.h"

#include <filesystem>

namespace tb::gl::util {

// Flag bits of the image programs.
enum ImageFlags : int {
    Cover = 1,
    UseScale = 2,
    FlipX = 4,
    FlipY = 8,
    Nearest = 16,
    Stretch = 32,
    Mosaic = 64,
};

class TBGL_API ImageShader {
public:
    ImageShader() = default;
    // Frees the shader records; the GL objects stay with their context.
    ~ImageShader();
    ImageShader(const ImageShader&) = delete;
    ImageShader& operator=(const ImageShader&) = delete;

    // Calling it again replaces the program (and keeps the vertex array).
    bool Create(const char* extraFragmentText);
    bool CreateAsGreyscale();
    bool Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY, int flags,
              float scale, float* color, float* bgColor, float op);
    // A w or h of 0 is the texture's own.
    bool Draw(const Tex& tex, float* mvp, float x, float y, float w, float h, int alignX, int alignY, int flags,
              float scale, float* color, float* bgColor, float op);

    tb::glsl::Program program;
    unsigned vao = 0;
};

class TBGL_API ImageShaderEx {
public:
    ImageShaderEx() = default;
    // Frees the shader records; the GL objects stay with their context.
    ~ImageShaderEx();
    ImageShaderEx(const ImageShaderEx&) = delete;
    ImageShaderEx& operator=(const ImageShaderEx&) = delete;

    bool Create(const char* extraFragmentText);
    bool CreateAsGreyscale();
    bool Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY, int flags,
              float scale, float* color, float* bgColor, float op, float brightness, float contrast,
              float saturation);

    tb::glsl::Program program;
    unsigned vao = 0;
};

class TBGL_API ImageGradientShader {
public:
    ImageGradientShader() = default;
    // Frees the shader records; the GL objects stay with their context.
    ~ImageGradientShader();
    ImageGradientShader(const ImageGradientShader&) = delete;
    ImageGradientShader& operator=(const ImageGradientShader&) = delete;

    bool Create(const char* extraFragmentText);
    // The image's red channel through `gradientTexture`; brightness and
    // contrast come from `ipar` (x, y).
    bool Draw(int texture, int gradientTexture, float* mvp, float x, float y, float w, float h, int alignX,
              int alignY, int flags, float scale, float* color, float* bgColor, float op);

    float ipar[4] = {0, 0, 0, 0};
    tb::glsl::Program program;
    unsigned vao = 0;
};

class TBGL_API RectShader {
public:
    RectShader() = default;
    // Frees the shader records; the GL objects stay with their context.
    ~RectShader();
    RectShader(const RectShader&) = delete;
    RectShader& operator=(const RectShader&) = delete;

    bool Create(const char* extraFragmentText);
    bool CreateAsGreyscale();
    // `texture` 0 binds none; `t` is for the caller's procedural fills.
    bool Draw(float* mvp, float x, float y, float w, float h, float* color, float* bgColor, int texture, float t);

    tb::glsl::Program program;
    unsigned vao = 0;
};

// A texture as a quad of its own size, placed by an image matrix.
class TBGL_API SimpleImage {
public:
    SimpleImage() = default;
    // Frees the program record; its GL objects are Destroy's to release.
    ~SimpleImage();
    SimpleImage(const SimpleImage&) = delete;
    SimpleImage& operator=(const SimpleImage&) = delete;

    // Each replaces a program made before.
    bool Create(const char* vertexText, const char* fragmentText);
    bool Create();
    bool CreateGrayscale();
    bool CreateFromFiles(const std::filesystem::path& vertexFile, const std::filesystem::path& fragmentFile);
    bool CreateFromResources(int vertexId, int fragmentId, const char* resourceType, void* module);
    void Destroy();

    // False without a program; true, drawing nothing, when the program
    // cannot be used or there is no texture.
    bool glDraw(Tex* tex, float* mvp, float* imat, float opacity, bool reload);
    bool glDrawTS(Tex* tex, float* mvp, float x, float y, float scale, float opacity, bool reload);
    bool glDrawTSR(Tex* tex, float* mvp, float x, float y, float scale, float angleDegrees, float anchorX,
                   float anchorY, float opacity, bool reload);

    tb::glsl::Program* program = nullptr;
    unsigned vao = 0;

private:
    tb::glsl::Program* fresh();
};

// Deletes the program's shader records without a GL call: what a drawing
// object's destructor may do when no context is current.
TBGL_API void releaseShaderRecords(tb::glsl::Program& program);

} // namespace tb::gl::util
#endif // TBGL_EARLIER
