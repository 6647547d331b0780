#include "tb-gl/ImageShader.h"

#include "ImageShaderText.h"

#include <GL/glew.h>

#include <string>

namespace tb::gl::util {
namespace {

using tb::glsl::Program;
using tb::glsl::ShaderType;

// Replaces whatever the program held, so that a second Create does not
// link two shaders of each stage together.
bool build(Program& program, unsigned& vao, const char* vert, const char* head, const char* extra,
           const char* tail)
{
    program.Destroy();
    std::string frag = head;
    if (extra)
        frag += extra;
    frag += '\n';
    frag += tail;
    program.AddText(frag, ShaderType::Fragment);
    program.AddText(vert, ShaderType::Vertex);
    if (!program.Link(true))
        return false;
    if (!vao)
        glGenVertexArrays(1, &vao);
    return true;
}

// The uniforms the three image programs share.
void setImageUniforms(Program& p, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                      int flags, float scale, float* color, float* bgColor, float op)
{
    p.setUniform1i("stex", 0);
    if (mvp)
        p.setUniformMat4fv("mvp", mvp, 1, 0);
    p.setUniform2f("pos", x, y);
    p.setUniform2f("size", w, h);
    p.setUniform1i("flags", flags);
    p.setUniform2i("align", alignX, alignY);
    p.setUniform1f("scale", scale);
    p.setUniform1f("op", op);
    if (color)
        p.setUniform4fv("color", color, 1);
    if (bgColor)
        p.setUniform4fv("bg_color", bgColor, 1);
}

void drawStrip(unsigned vao)
{
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

} // namespace

void releaseShaderRecords(Program& program)
{
    for (tb::glsl::Shader* shader : program.shaders)
        delete shader;
    program.shaders.clear();
}

ImageShader::~ImageShader()
{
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
    return build(program, vao, text::kImageVert, text::kImageFragHead, extra, text::kImageTail);
}

bool ImageShader::CreateAsGreyscale()
{
    return Create(text::kGreyscale);
}

bool ImageShader::Draw(int texture, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                       int flags, float scale, float* color, float* bgColor, float op)
{
    if (!vao && !Create(nullptr))
        return false;
    if (!program.getHandle())
        return true;
    program.Use(false);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, op);
    program.setUniform2i("section_pos", 0, 0);
    program.setUniform2i("section_size", 0, 0);
    program.setUniform2f("off", 0, 0);
    drawStrip(vao);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

bool ImageShader::Draw(const Tex& tex, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                       int flags, float scale, float* color, float* bgColor, float op)
{
    return Draw(int(tex.id), mvp, x, y, w == 0 ? float(tex.width) : w, h == 0 ? float(tex.height) : h, alignX,
                alignY, flags, scale, color, bgColor, op);
}

bool ImageShaderEx::Create(const char* extra)
{
    return build(program, vao, text::kImageVert, text::kImageExFragHead, extra, text::kImageExTail);
}

bool ImageShaderEx::CreateAsGreyscale()
{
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
    program.Use(false);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, op);
    program.setUniform2i("section_pos", 0, 0);
    program.setUniform2i("section_size", 0, 0);
    program.setUniform2f("off", 0, 0);
    program.setUniform4f("ipar", brightness, contrast, saturation, 1);
    drawStrip(vao);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

bool ImageGradientShader::Create(const char* extra)
{
    return build(program, vao, text::kImageVert, text::kImageGradientFragHead, extra, text::kImageGradientTail);
}

bool ImageGradientShader::Draw(int texture, int gradientTexture, float* mvp, float x, float y, float w, float h,
                               int alignX, int alignY, int flags, float scale, float* color, float* bgColor,
                               float op)
{
    if (!vao && !Create(nullptr))
        return false;
    if (!program.getHandle())
        return true;
    program.Use(false);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, GLuint(gradientTexture));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, op);
    program.setUniform1i("grad_tex", 1);
    program.setUniform4fv("ipar", ipar, 1);
    drawStrip(vao);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

bool RectShader::Create(const char* extra)
{
    return build(program, vao, text::kRectVert, text::kRectFragHead, extra, text::kRectTail);
}

bool RectShader::CreateAsGreyscale()
{
    return Create(text::kGreyscale);
}

bool RectShader::Draw(float* mvp, float x, float y, float w, float h, float* color, float* bgColor, int texture,
                      float t)
{
    if (!vao && !Create(nullptr))
        return false;
    if (!program.getHandle())
        return true;
    program.Use(false);
    if (texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        program.setUniform1i("stex", 0);
    }
    if (mvp)
        program.setUniformMat4fv("mvp", mvp, 1, 0);
    program.setUniform2f("pos", x, y);
    program.setUniform2f("size", w, h);
    program.setUniform1f("t", t);
    if (color)
        program.setUniform4fv("color", color, 1);
    if (bgColor)
        program.setUniform4fv("bg_color", bgColor, 1);
    drawStrip(vao);
    if (texture)
        glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

} // namespace tb::gl::util
