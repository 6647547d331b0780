/*
 * Draws a texture as a picture with a two-stage shader program that it owns. The create calls take
 * built-in text, caller text, files or resources; each drops the former program through fresh(),
 * adds the fragment and vertex shaders and links. glDraw needs such a program, and the two
 * placement variants only build a matrix and hand over to it. The GL calls need a current context.
 */
#include "tb-gl/ImageShader.h"

#include "DrawSteps.h"
#include "ImageShaderText.h"

#include <GL/glew.h>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

namespace tb::gl::util {

using tb::glsl::Program;
using tb::glsl::ShaderType;

SimpleImage::~SimpleImage()
{
    // The records are released while the program they are looked up by still exists.
    if (program)
        releaseShaderRecords(*program);
    delete program;
}

// A second create replaces the first program instead of leaking it.
Program* SimpleImage::fresh()
{
    Destroy();
    // One vertex array serves successive programs, so it is generated only the first time.
    if (!vao)
        glGenVertexArrays(1, &vao);
    program = new Program();
    return program;
}

bool SimpleImage::Create(const char* vertexText, const char* fragmentText)
{
    // Checked before fresh(), so null text leaves the current program in place.
    if (!vertexText || !fragmentText)
        return false;
    Program* p = fresh();
    p->AddText(fragmentText, ShaderType::Fragment);
    p->AddText(vertexText, ShaderType::Vertex);
    return p->Link(true);
}

bool SimpleImage::Create()
{
    return Create(text::kSimpleVert, text::kSimpleFrag);
}

bool SimpleImage::CreateGrayscale()
{
    return Create(text::kSimpleVert, text::kSimpleGreyFrag);
}

bool SimpleImage::CreateFromFiles(const std::filesystem::path& vertexFile, const std::filesystem::path& fragmentFile)
{
    Program* p = fresh();
    p->AddFile(fragmentFile, ShaderType::Fragment);
    p->AddFile(vertexFile, ShaderType::Vertex);
    return p->Link(true);
}

bool SimpleImage::CreateFromResources(int vertexId, int fragmentId, const char* resourceType, void* module)
{
    Program* p = fresh();
    // Null becomes an empty string, which ShaderResource takes as "GLSL".
    const std::string type = resourceType ? resourceType : "";
    p->AddResource(fragmentId, ShaderType::Fragment, type, module);
    p->AddResource(vertexId, ShaderType::Vertex, type, module);
    return p->Link(true);
}

void SimpleImage::Destroy()
{
    steps::destroy(program);
}

// False means only that no program exists; a draw skipped for lack of a texture or a usable
// program still returns true.
bool SimpleImage::glDraw(Tex* tex, float* mvp, float* imat, float opacity, bool reload)
{
    if (!program)
        return false;
    // Without a texture there is neither a picture nor a size to draw.
    if (!tex || !tex->id || !program->Use(reload))
        return true;
    // Unit 0 is selected here because bind(-1) leaves the active unit alone, and so does the later
    // unBind.
    glActiveTexture(GL_TEXTURE0);
    tex->unit = -1;
    tex->bind(-1);
    steps::drawSimple(*program, vao, mvp, imat, float(tex->width), float(tex->height), opacity);
    tex->unBind();
    glUseProgram(0);
    return true;
}

bool SimpleImage::glDrawTS(Tex* tex, float* mvp, float x, float y, float scale, float opacity, bool reload)
{
    glm::mat4 m = steps::imagePlacement(x, y, scale);
    return glDraw(tex, mvp, glm::value_ptr(m), opacity, reload);
}

bool SimpleImage::glDrawTSR(Tex* tex, float* mvp, float x, float y, float scale, float angleDegrees, float anchorX,
                            float anchorY, float opacity, bool reload)
{
    // The size is needed for the anchor. A null texture counts as 0 by 0 here and is turned away
    // in glDraw.
    const float w = tex ? float(tex->width) : 0.0f;
    const float h = tex ? float(tex->height) : 0.0f;
    glm::mat4 m = steps::imagePlacement(x, y, scale, angleDegrees, anchorX, anchorY, w, h);
    return glDraw(tex, mvp, glm::value_ptr(m), opacity, reload);
}

} // namespace tb::gl::util
