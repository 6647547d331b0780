/*
 * Draws images, colour-adjusted images, gradient-mapped images and rectangles, each with a program
 * of its own joined from a fixed head, an optional extra text and a fixed tail. A Draw first goes
 * through prepare, which builds the program without extra text if no Create has made a vertex
 * array yet. A caller who wants an extra text therefore calls Create before the first Draw. The
 * image classes then select their textures, set the uniforms they share and their own, and finish
 * with the vertex array; RectShader hands all of this to one step.
 */
#include "tb-gl/ImageShader.h"

#include "DrawShaderText.h"
#include "DrawSteps.h"

namespace tb::gl::util {
namespace {

using tb::glsl::Program;
namespace text = tb::gl::util::earlier;

// The uniforms common to the three image programs. The steps:: prefix below is needed: without it
// the call would find this function again and never end.
void setImageUniforms(Program& p, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                      int flags, float scale, float* color, float* bgColor, float op)
{
    steps::setImageUniforms(p, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, op);
    steps::drawWhole(p);
    // A uniform keeps its value in the program from draw to draw, so this one is set anew each
    // time.
    p.setUniform2i("section_sep", 0, 0);
}

// Steps every rectangle program takes before drawing: build on first use,
// and nothing to draw with after a failed relink.
enum class Ready { Failed, Skip, Draw };

// A vertex array of 0 means not built yet. Failed makes Draw return false; Skip makes it return
// true with nothing drawn, so a program that lost its link does not count as an error of the draw.
template <class Shader>
Ready prepare(Shader& s)
{
    if (!s.vao && !s.Create(nullptr))
        return Ready::Failed;
    return s.program.isLinked() ? Ready::Draw : Ready::Skip;
}

} // namespace

// --- ImageShader

ImageShader::~ImageShader()
{
    releaseShaderRecords(program);
}

// The extra text runs inside main, after the texture lookup and before the tail, and may change
// out_color. Null stands for none, as prepare passes it.
bool ImageShader::Create(const char* extra)
{
    return steps::build(program, vao, text::kImageVert, text::kImageFragHead, extra, text::kImageTail);
}

bool ImageShader::CreateAsGreyscale()
{
    return Create(text::kGreyscale);
}

bool ImageShader::Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                       int flags, float scale, float* color, float* bgColor, float opacity)
{
    const Ready r = prepare(*this);
    if (r != Ready::Draw)
        return r == Ready::Skip;
    steps::useImage(program, texture);
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, opacity);
    steps::finishImage(vao, false);
    return true;
}

// --- ImageShaderEx

ImageShaderEx::~ImageShaderEx()
{
    releaseShaderRecords(program);
}

bool ImageShaderEx::Create(const char* extra)
{
    return steps::build(program, vao, text::kImageVert, text::kImageExFragHead, extra, text::kImageExTail);
}

// The grey step comes before the saturation of the tail. Equal red, green and blue pass that
// unchanged, as the three weights for each channel add up to 1 at any saturation.
bool ImageShaderEx::CreateAsGreyscale()
{
    return Create(text::kGreyscale);
}

bool ImageShaderEx::Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                         int flags, float scale, float* color, float* bgColor, float opacity, float brightness,
                         float contrast, float saturation)
{
    const Ready r = prepare(*this);
    if (r != Ready::Draw)
        return r == Ready::Skip;
    steps::useImage(program, texture);
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, opacity);
    // The tail reads these as x, y and z, with 0 for no change. A channel of 0.8 with contrast 0.5
    // and brightness -0.1 gives 0.3 * 1.5 + 0.5 - 0.1 = 0.85. A contrast under -1 acts like -1,
    // and saturation -1 leaves only the luma.
    program.setUniform4f("ipar", brightness, contrast, saturation, 1);
    steps::finishImage(vao, false);
    return true;
}

// --- ImageGradientShader

ImageGradientShader::~ImageGradientShader()
{
    releaseShaderRecords(program);
}

bool ImageGradientShader::Create(const char* extra)
{
    return steps::build(program, vao, text::kImageVert, text::kImageGradientFragHead, extra, text::kImageGradientTail);
}

bool ImageGradientShader::Draw(int texture, int gradientTexture, float* mvp, float x, float y, float w, float h,
                               int alignX, int alignY, int flags, float scale, float* color, float* bgColor,
                               float opacity)
{
    const Ready r = prepare(*this);
    if (r != Ready::Draw)
        return r == Ready::Skip;
    steps::useImage(program, texture);
    steps::useGradient(gradientTexture);
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, opacity);
    // Samplers start out on texture unit 0, so without this line the gradient lookup would not
    // read unit 1.
    program.setUniform1i("grad_tex", 1);
    steps::finishImage(vao, true);
    return true;
}

// --- RectShader

RectShader::~RectShader()
{
    releaseShaderRecords(program);
}

bool RectShader::Create(const char* extra)
{
    return steps::build(program, vao, text::kRectVert, text::kRectFragHead, extra, text::kRectTail);
}

bool RectShader::CreateAsGreyscale()
{
    return Create(text::kGreyscale);
}

// A failed first build gives false, as in the image classes.
bool RectShader::Draw(float* mvp, float x, float y, float w, float h, float* color, float* bgColor, int texture,
                      float t)
{
    const Ready r = prepare(*this);
    if (r != Ready::Draw)
        return r == Ready::Skip;
    steps::drawRect(program, vao, mvp, x, y, w, h, color, bgColor, texture, t);
    return true;
}

} // namespace tb::gl::util
