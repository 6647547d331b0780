/*
 * Builds and draws with four GLSL programs: a plain image, one with colour adjustment, one looked
 * up through a gradient, and a rectangle. Each Create hands a fragment head, the caller's extra
 * text and a tail to steps::build, which works on the object's program and vao. Draw builds the
 * program itself when there is no vao yet, then sets the uniforms before the closing step. An
 * extra text therefore has to be given through Create before the first Draw.
 */
#include "tb-gl/ImageShader.h"

#include "DrawSteps.h"
#include "ImageShaderText.h"

namespace tb::gl::util {

ImageShader::~ImageShader()
{
    // Done in the body because program is still alive here; members are destroyed only after it.
    releaseShaderRecords(program);
}

ImageShaderEx::~ImageShaderEx()
{
    releaseShaderRecords(program);
}

ImageGradientShader::~ImageGradientShader()
{
    releaseShaderRecords(program);
}

RectShader::~RectShader()
{
    releaseShaderRecords(program);
}

bool ImageShader::Create(const char* extra)
{
    return steps::build(program, vao, text::kImageVert, text::kImageFragHead, extra, text::kImageTail);
}

bool ImageShader::CreateAsGreyscale()
{
    return Create(text::kGreyscale);
}

bool ImageShader::Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                       int flags, float scale, float* color, float* bgColor, float op)
{
    // A zero vao means nothing has been built, so the first Draw builds the program without extra
    // text and needs a current GL context.
    if (!vao && !Create(nullptr))
        return false;
    // Without a program nothing is drawn, yet the result is true; false is kept for a failed
    // build.
    if (!program.getHandle())
        return true;
    steps::useImage(program, texture);
    steps::setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, op);
    steps::drawWhole(program);
    steps::finishImage(vao, false);
    return true;
}

bool ImageShader::Draw(const Tex& tex, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                       int flags, float scale, float* color, float* bgColor, float op)
{
    // Each zero size is replaced on its own, so the proportions are not kept: w = 0 and h = 50
    // with a 200 by 100 texture draws 200 by 50.
    return Draw(int(tex.id), mvp, x, y, w == 0 ? float(tex.width) : w, h == 0 ? float(tex.height) : h, alignX,
                alignY, flags, scale, color, bgColor, op);
}

bool ImageShaderEx::Create(const char* extra)
{
    return steps::build(program, vao, text::kImageVert, text::kImageExFragHead, extra, text::kImageExTail);
}

bool ImageShaderEx::CreateAsGreyscale()
{
    // The grey text runs ahead of kImageExTail, so saturation then has no effect: the luma of a
    // grey is the grey itself.
    return Create(text::kGreyscale);
}

bool ImageShaderEx::Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                         int flags, float scale, float* color, float* bgColor, float op, float brightness,
                         float contrast, float saturation)
{
    if (!vao && !Create(nullptr))
        return false;
    if (!program.getHandle())
        return true;
    steps::useImage(program, texture);
    steps::setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, op);
    steps::drawWhole(program);
    // Zeros for the three leave rgb unchanged, since kImageExTail adds 1 to contrast and
    // saturation before multiplying.
    program.setUniform4f("ipar", brightness, contrast, saturation, 1);
    steps::finishImage(vao, false);
    return true;
}

bool ImageGradientShader::Create(const char* extra)
{
    return steps::build(program, vao, text::kImageVert, text::kImageGradientFragHead, extra, text::kImageGradientTail);
}

bool ImageGradientShader::Draw(int texture, int gradientTexture, float* mvp, float x, float y, float w, float h,
                               int alignX, int alignY, int flags, float scale, float* color, float* bgColor,
                               float op)
{
    if (!vao && !Create(nullptr))
        return false;
    if (!program.getHandle())
        return true;
    steps::useImage(program, texture);
    steps::useGradient(gradientTexture);
    steps::setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, op);
    // The value is a texture unit, not a texture name; a sampler left unset reads unit 0.
    program.setUniform1i("grad_tex", 1);
    // Taken from the object, not from an argument, so it must be set before Draw. The tail reads
    // only x and y.
    program.setUniform4fv("ipar", ipar, 1);
    steps::finishImage(vao, true);
    return true;
}

bool RectShader::Create(const char* extra)
{
    return steps::build(program, vao, text::kRectVert, text::kRectFragHead, extra, text::kRectTail);
}

bool RectShader::CreateAsGreyscale()
{
    // Without a texture lookup this greys the fill: color (0.8, 0.2, 0.1, 1) becomes (0.8, 0.8,
    // 0.8, 1).
    return Create(text::kGreyscale);
}

bool RectShader::Draw(float* mvp, float x, float y, float w, float h, float* color, float* bgColor, int texture,
                      float t)
{
    if (!vao && !Create(nullptr))
        return false;
    if (!program.getHandle())
        return true;
    steps::drawRect(program, vao, mvp, x, y, w, h, color, bgColor, texture, t);
    return true;
}

} // namespace tb::gl::util
