#include "tb-gl/ImageShader.h"

#include "DrawShaderText.h"

#include <GL/glew.h>

#include <string>

namespace tb::gl::util {
namespace {

using tb::glsl::Program;
using tb::glsl::ShaderType;
namespace text = tb::gl::util::earlier;

// A retry starts from an empty program: the shaders of a failed attempt
// would otherwise be linked again with the new ones, and the list would
// grow by two at every draw while a shader stays broken.
bool build(Program& program, unsigned int& vao, const char* vert, const char* head, const char* extra,
           const char* tail)
{
    program.Destroy();
    std::string frag = head;
    if (extra)
        frag += extra;
    frag += tail;
    program.AddText(frag, ShaderType::Fragment);
    program.AddText(vert, ShaderType::Vertex);
    if (!program.Link(true))
        return false;
    if (!vao)
        glGenVertexArrays(1, &vao);
    return true;
}

// The shader records only: their GL objects belong to the context, and
// the GL program is freed by the owner's Destroy.
void releaseShaderRecords(Program& program)
{
    for (tb::glsl::Shader* shader : program.shaders)
        delete shader;
    program.shaders.clear();
}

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
    p.setUniform2i("section_pos", 0, 0);
    p.setUniform2i("section_size", 0, 0);
    p.setUniform2i("section_sep", 0, 0);
    p.setUniform1f("scale", scale);
    p.setUniform1f("op", op);
    p.setUniform2f("off", 0, 0);
    if (color)
        p.setUniform4fv("color", color, 1);
    if (bgColor)
        p.setUniform4fv("bg_color", bgColor, 1);
}

void drawStrip(unsigned int vao)
{
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

// Steps every rectangle program takes before drawing: build on first use,
// and nothing to draw with after a failed relink.
enum class Ready { Failed, Skip, Draw };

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

bool ImageShader::Create(const char* extra)
{
    return build(program, vao, text::kImageVert, text::kImageFragHead, extra, text::kImageTail);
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
    program.Use(false);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, opacity);
    drawStrip(vao);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

// --- ImageShaderEx

ImageShaderEx::~ImageShaderEx()
{
    releaseShaderRecords(program);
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
                         int flags, float scale, float* color, float* bgColor, float opacity, float brightness,
                         float contrast, float saturation)
{
    const Ready r = prepare(*this);
    if (r != Ready::Draw)
        return r == Ready::Skip;
    program.Use(false);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, opacity);
    program.setUniform4f("ipar", brightness, contrast, saturation, 1);
    drawStrip(vao);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

// --- ImageGradientShader

ImageGradientShader::~ImageGradientShader()
{
    releaseShaderRecords(program);
}

bool ImageGradientShader::Create(const char* extra)
{
    return build(program, vao, text::kImageVert, text::kImageGradientFragHead, extra, text::kImageGradientTail);
}

bool ImageGradientShader::Draw(int texture, int gradientTexture, float* mvp, float x, float y, float w, float h,
                               int alignX, int alignY, int flags, float scale, float* color, float* bgColor,
                               float opacity)
{
    const Ready r = prepare(*this);
    if (r != Ready::Draw)
        return r == Ready::Skip;
    program.Use(false);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, GLuint(gradientTexture));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    setImageUniforms(program, mvp, x, y, w, h, alignX, alignY, flags, scale, color, bgColor, opacity);
    program.setUniform1i("grad_tex", 1);
    drawStrip(vao);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

// --- RectShader

RectShader::~RectShader()
{
    releaseShaderRecords(program);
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
    const Ready r = prepare(*this);
    if (r != Ready::Draw)
        return r == Ready::Skip;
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
