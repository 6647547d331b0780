/*
 * Draws one textured quad with a small shader program that it builds from text, files or
 * resources. The Create variants gather a fragment and a vertex shader and pass the new program to
 * adopt, which replaces the old one and links it. glDrawTS and glDrawTSR only compute a placement
 * matrix and hand over to glDraw, which binds the texture, lets the shared drawSimple set the
 * uniforms and draw, then unbinds.
 */
#include "tb-gl/ImageShader.h"

#include "DrawShaderText.h"
#include "DrawSteps.h"

#include <GL/glew.h>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <string>

namespace tb::gl::util {

namespace text = tb::gl::util::earlier;
using tb::glsl::Program;
using tb::glsl::ShaderType;

SimpleImage& SimpleImage::operator=(SimpleImage&& other) noexcept
{
    program = other.program;
    vao = other.vao;
    return *this;
}

// The program made before is released, so that building again neither
// leaks it nor leaves two programs to one image.
bool SimpleImage::adopt(Program* fresh)
{
    Destroy();
    program = fresh;
    // The vertex array is made once and kept across rebuilds, since Destroy frees the program
    // only.
    if (!vao)
        glGenVertexArrays(1, &vao);
    // After a failed link the program stays held, so a later adopt or Destroy still frees it.
    return program->Link(true);
}

bool SimpleImage::Create(const char* vertexText, const char* fragmentText)
{
    if (!vertexText || !fragmentText)
        return false;
    auto* p = new Program;
    p->AddText(fragmentText, ShaderType::Fragment);
    p->AddText(vertexText, ShaderType::Vertex);
    return adopt(p);
}

bool SimpleImage::CreateFromFiles(char* vertexPath, char* fragmentPath)
{
    if (!vertexPath || !fragmentPath)
        return false;
    auto* p = new Program;
    p->AddFile(std::string(fragmentPath), ShaderType::Fragment);
    p->AddFile(std::string(vertexPath), ShaderType::Vertex);
    return adopt(p);
}

bool SimpleImage::CreateFromResources(int vertexId, int fragmentId, char* resourceType, void* module)
{
    // A std::string must not be built from a null pointer, so a null type becomes an empty one.
    const std::string type = resourceType ? resourceType : "";
    auto* p = new Program;
    p->AddResource(fragmentId, ShaderType::Fragment, type, module);
    p->AddResource(vertexId, ShaderType::Vertex, type, module);
    return adopt(p);
}

bool SimpleImage::Create()
{
    return Create(text::kSimpleVert, text::kSimpleFrag);
}

bool SimpleImage::CreateGrayscale()
{
    return Create(text::kSimpleVert, text::kSimpleGreyFrag);
}

void SimpleImage::Destroy()
{
    steps::destroy(program);
}

bool SimpleImage::glDraw(Tex* texture, float* mvp, float* imat, float opacity, bool reload)
{
    if (!program)
        return false;
    // False is returned only when there is no program; one that cannot be put in use draws nothing
    // and still gives true.
    if (!program->Use(reload))
        return true;
    glActiveTexture(GL_TEXTURE0);
    float w = 0, h = 0;
    if (texture && texture->getID()) {
        // Recorded so that the unbinding after the draw addresses unit 0, whatever unit the
        // texture was last bound to.
        texture->boundUnit = 0;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GLenum(texture->target), texture->getID());
        w = float(texture->getWidth());
        h = float(texture->getHeight());
    }
    steps::drawSimple(*program, vao, mvp, imat, w, h, opacity);
    if (texture) {
        glActiveTexture(GLenum(GL_TEXTURE0 + texture->boundUnit));
        glBindTexture(GLenum(texture->target), 0);
    }
    glUseProgram(0);
    return true;
}

bool SimpleImage::glDrawTS(Tex* texture, float* mvp, float x, float y, float scale, float opacity, bool reload)
{
    glm::mat4 imat = steps::imagePlacement(x, y, scale);
    // The matrix is a local, which is enough because glDraw finishes with the pointer before
    // returning.
    return glDraw(texture, mvp, glm::value_ptr(imat), opacity, reload);
}

bool SimpleImage::glDrawTSR(Tex* texture, float* mvp, float x, float y, float scale, float angleDegrees,
                            float pivotX, float pivotY, float opacity, bool reload)
{
    // The pivot is a fraction of the image, so the size is needed here; without a texture it is
    // zero and the pivot has no effect.
    const float w = texture ? float(texture->getWidth()) : 0.0f;
    const float h = texture ? float(texture->getHeight()) : 0.0f;
    glm::mat4 imat = steps::imagePlacement(x, y, scale, angleDegrees, pivotX, pivotY, w, h);
    return glDraw(texture, mvp, glm::value_ptr(imat), opacity, reload);
}

} // namespace tb::gl::util
