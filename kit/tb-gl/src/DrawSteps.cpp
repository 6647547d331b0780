/*
 * Holds the OpenGL steps that the image and rectangle shaders share: building a program, setting
 * uniforms, drawing a four-vertex strip and restoring the bindings. The functions keep no state of
 * their own; the caller passes in the program and vertex array, and the rest lives in the OpenGL
 * context. Order therefore matters: a program must be in use before its uniforms are set, and the
 * active texture unit left by one step is what the next one acts on.
 */
#include "DrawSteps.h"

#include "tb-gl/Program.h"

#include <GL/glew.h>

#include <glm/gtc/matrix_transform.hpp>

#include <string>

namespace tb::gl::util {

using tb::glsl::Program;

void releaseShaderRecords(Program& program)
{
    for (tb::glsl::Shader* shader : program.shaders)
        delete shader;
    // Emptied at once, so that the list keeps no pointers to deleted shaders.
    program.shaders.clear();
}

namespace steps {

bool build(Program& program, unsigned& vao, const char* vert, const char* head, const char* extra, const char* tail)
{
    program.Destroy();
    // The fragment source is head, the optional extra and tail joined in that order, so extra can
    // rely on declarations made in head.
    std::string frag = head;
    if (extra)
        frag += extra;
    frag += tail;
    program.AddText(frag, tb::glsl::ShaderType::Fragment);
    program.AddText(vert, tb::glsl::ShaderType::Vertex);
    if (!program.Link(true))
        return false;
    // Reached only after a successful link, and made only once, so failed attempts and rebuilds
    // create no further vertex arrays.
    if (!vao)
        glGenVertexArrays(1, &vao);
    return true;
}

void setImageUniforms(Program& p, float* mvp, float x, float y, float w, float h, int alignX, int alignY, int flags,
                      float scale, float* color, float* bgColor, float op)
{
    p.setUniform1i("stex", 0);
    // A null matrix or colour is skipped, and the program then keeps the value it was last given.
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

void drawWhole(Program& p)
{
    p.setUniform2i("section_pos", 0, 0);
    p.setUniform2i("section_size", 0, 0);
    p.setUniform2f("off", 0, 0);
}

void destroy(Program*& program)
{
    if (!program)
        return;
    program->Destroy();
    delete program;
    program = nullptr;
}

void drawStrip(unsigned vao)
{
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

void useImage(Program& p, int texture)
{
    p.Use(false);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
}

void useGradient(int gradientTexture)
{
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, GLuint(gradientTexture));
    // Wrapping is a property of the texture, not of the unit, so the setting stays with the
    // gradient texture after the draw. Unit 1 is left active.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void finishImage(unsigned vao, bool withGradient)
{
    drawStrip(vao);
    // The gradient is released on unit 1 first, then unit 0 is made active again so that the final
    // unbind reaches the image. Without a gradient, unit 0 must still be active from useImage.
    if (withGradient) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// Does not put the program in use; the caller must have done so, as glDraw does through Use.
void drawSimple(Program& p, unsigned vao, float* mvp, float* imat, float w, float h, float opacity)
{
    if (mvp)
        p.setUniformMat4fv("mvp", mvp, 1, 0);
    if (imat)
        p.setUniformMat4fv("imat", imat, 1, 0);
    p.setUniform2f("imgsize", w, h);
    p.setUniform1f("opacity", opacity);
    p.setUniform1i("stex", 0);
    drawStrip(vao);
    glActiveTexture(GL_TEXTURE0);
}

void drawRect(Program& p, unsigned vao, float* mvp, float x, float y, float w, float h, float* color, float* bgColor,
              int texture, float t)
{
    p.Use(false);
    // Texture 0 stands for no texture: nothing is bound, and the sampler uniform is left alone.
    if (texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        p.setUniform1i("stex", 0);
    }
    if (mvp)
        p.setUniformMat4fv("mvp", mvp, 1, 0);
    p.setUniform2f("pos", x, y);
    p.setUniform2f("size", w, h);
    p.setUniform1f("t", t);
    if (color)
        p.setUniform4fv("color", color, 1);
    if (bgColor)
        p.setUniform4fv("bg_color", bgColor, 1);
    drawStrip(vao);
    if (texture)
        glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

glm::mat4 imagePlacement(float x, float y, float scale)
{
    // The matrix scales first and moves afterwards, so the offset is not scaled: with scale 2 and
    // x 5, a point at 10 lands at 25.
    return glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f)), glm::vec3(scale));
}

glm::mat4 imagePlacement(float x, float y, float scale, float angleDegrees, float anchorX, float anchorY, float w,
                         float h)
{
    glm::mat4 m = imagePlacement(x, y, scale);
    m = glm::rotate(m, angleDegrees * 0.017453292f, glm::vec3(0.0f, 0.0f, 1.0f));
    // Applied to the points first: an anchor of 0.5, 0.5 on a 200 by 100 image shifts it by -100,
    // -50. The anchor then sits at the origin, where turning and scaling leave it, and the final
    // move puts it exactly at (x, y).
    return glm::translate(m, glm::vec3(-anchorX * w, -anchorY * h, 0.0f));
}

} // namespace steps
} // namespace tb::gl::util
