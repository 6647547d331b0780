/*
 * Draws a cube-map sky behind a scene, and separately a quad shaded by a small generated program.
 * For the sky, SetByFiles loads six face images and builds the shaders if needed, and Render then
 * paints the whole viewport by looking up a direction for each pixel. For the surface, glCreate
 * writes the shader text, the first Use compiles and links it, and QuickDraw issues the quad, so
 * the calls run glCreate, Use, QuickDraw, UnUse.
 */
#include "tbxMM/tbxGL_SkyBox.h"

#include "tbxMM/stgDibSection.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>

namespace {

// The four corners come from gl_VertexID, so no vertex buffer is needed, and they are already in
// clip space, so the quad fills the viewport. The corner also serves as the view direction: mat3
// drops the matrix's translation, so moving the camera never brings the sky closer. Angles are in
// radians, with z applied first, then y, then x. The offset is added before rotation: z offset 1
// turns corner (1, 1, 1) into (1, 1, 2), which narrows the view.
const char* const kVertexShader = R"(#version 410 core
out VS_OUT
{
    vec3 tc;
} vs_out;

uniform mat4 view_matrix;
uniform vec3 varAng = vec3(0.0);
uniform vec3 varOff = vec3(0.0);

mat4 rotationMatrix(vec3 axis, float angle)
{
    axis = normalize(axis);
    float s = sin(angle);
    float c = cos(angle);
    float oc = 1.0 - c;
    return mat4(oc * axis.x * axis.x + c, oc * axis.x * axis.y - axis.z * s, oc * axis.z * axis.x + axis.y * s, 0.0,
                oc * axis.x * axis.y + axis.z * s, oc * axis.y * axis.y + c, oc * axis.y * axis.z - axis.x * s, 0.0,
                oc * axis.z * axis.x - axis.y * s, oc * axis.y * axis.z + axis.x * s, oc * axis.z * axis.z + c, 0.0,
                0.0, 0.0, 0.0, 1.0);
}

void main(void)
{
    vec3[4] vertices = vec3[4](vec3(-1.0, -1.0, 1.0), vec3(1.0, -1.0, 1.0), vec3(-1.0, 1.0, 1.0), vec3(1.0, 1.0, 1.0));
    vec3 v = vertices[gl_VertexID];
    mat4 vm = view_matrix * rotationMatrix(vec3(1.0, 0.0, 0.0), varAng.x) * rotationMatrix(vec3(0.0, 1.0, 0.0), varAng.y)
              * rotationMatrix(vec3(0.0, 0.0, 1.0), varAng.z);
    vs_out.tc = mat3(vm) * (v + varOff);
    gl_Position = vec4(v, 1.0);
}
)";

// A cube lookup uses just the direction of tc, so its length needs no normalising. varColor
// multiplies the sample, and white leaves it unchanged.
const char* const kFragmentShader = R"(#version 410 core
uniform samplerCube tex_cubemap;
uniform vec4 varColor = vec4(1.0, 1.0, 1.0, 1.0);

in VS_OUT
{
    vec3 tc;
} fs_in;

layout (location = 0) out vec4 color;

void main(void)
{
    color = texture(tex_cubemap, fs_in.tc) * varColor;
}
)";

struct Face {
    const char* file;
    GLenum target;
};
// The folder given to SetByFiles must hold images under exactly these names.
const Face kFaces[6] = {
    {"posx.jpg", GL_TEXTURE_CUBE_MAP_POSITIVE_X}, {"negx.jpg", GL_TEXTURE_CUBE_MAP_NEGATIVE_X},
    {"posy.jpg", GL_TEXTURE_CUBE_MAP_POSITIVE_Y}, {"negy.jpg", GL_TEXTURE_CUBE_MAP_NEGATIVE_Y},
    {"posz.jpg", GL_TEXTURE_CUBE_MAP_POSITIVE_Z}, {"negz.jpg", GL_TEXTURE_CUBE_MAP_NEGATIVE_Z},
};

} // namespace

CtbxGL_SkyBox::CtbxGL_SkyBox() : tbx("CtbxGL_SkyBox", nullptr)
{
    cubeMap = 0;
    vao = 0;
    std::memset(angles, 0, sizeof angles);
    std::memset(offsets, 0, sizeof offsets);
    color[0] = color[1] = color[2] = color[3] = 1;
}

void CtbxGL_SkyBox::SetAngles(double x, double y, double z)
{
    angles[0] = float(x), angles[1] = float(y), angles[2] = float(z);
}

void CtbxGL_SkyBox::SetOffsets(double x, double y, double z)
{
    offsets[0] = float(x), offsets[1] = float(y), offsets[2] = float(z);
}

void CtbxGL_SkyBox::SetColor(double r, double g, double b, double a)
{
    color[0] = float(r), color[1] = float(g), color[2] = float(b), color[3] = float(a);
}

// Both paths must be given for the files to be used; with either one null, the built-in pair is
// taken.
int CtbxGL_SkyBox::Create(const char* vertexFile, const char* fragmentFile)
{
    if (vertexFile && fragmentFile) {
        program.AddFromFile(vertexFile, GL_VERTEX_SHADER);
        program.AddFromFile(fragmentFile, GL_FRAGMENT_SHADER);
    } else {
        program.AddFromTextString(kVertexShader, GL_VERTEX_SHADER);
        program.AddFromTextString(kFragmentShader, GL_FRAGMENT_SHADER);
    }
    program.Link(1);
    // The vertex array holds no attributes, but a core profile refuses to draw without one bound.
    if (!vao)
        glGenVertexArrays(1, &vao);
    return 0;
}

int CtbxGL_SkyBox::SetByFiles(const char* folder, const char*)
{
    if (!program.isLoaded())
        Create(nullptr, nullptr);
    if (!cubeMap)
        glGenTextures(1, &cubeMap);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
    char dir[512];
    // A null or empty folder becomes ".", so base has at least one character and base[n - 1] below
    // is valid.
    const char* base = folder && *folder ? folder : ".";
    size_t n = std::strlen(base);
    std::snprintf(dir, sizeof dir, "%s%s", base, base[n - 1] == '/' ? "" : "/");
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Filters across face edges to hide the seams. This is global GL state and stays on
    // afterwards.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Section rows are packed tight; odd widths would skew at 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const Face& f : kFaces) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s%s", dir, f.file);
        CstgDibSection dib;
        dib.CreateFromFile(path, nullptr, 24);
        // A face that fails to load is uploaded as 0x0. GL needs six square faces of equal size,
        // so one bad face makes the whole cube map incomplete. The function still returns 0, and
        // the log line with 0x0 is the sign of it.
        const bool ok = !dib.IsEmpty() && (dib.BitsPerPixel() == 24 || dib.BitsPerPixel() == 32);
        const GLenum format = ok && dib.BitsPerPixel() == 32 ? GL_BGRA : GL_BGR;
        glTexImage2D(f.target, 0, GL_RGB, ok ? dib.m_width : 0, ok ? dib.m_height : 0, 0, format, GL_UNSIGNED_BYTE,
                     ok ? dib.m_bits : nullptr);
        log("CUBE LOAD %s (%dx%d)", path, ok ? dib.m_width : 0, ok ? dib.m_height : 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return 0;
}

// Expects 16 floats, column by column, and returns an error until SetByFiles has made the cube
// map.
int CtbxGL_SkyBox::Render(const float* viewMatrix)
{
    if (!cubeMap || !vao || !viewMatrix)
        return 0x10000000;
    if (!program.isLoaded())
        Create(nullptr, nullptr);
    // glUniform calls write to the program in use, so this must come before them.
    program.Use(0);
    const GLuint p = program.program;
    glUniformMatrix4fv(glGetUniformLocation(p, "view_matrix"), 1, GL_FALSE, viewMatrix);
    glUniform3fv(glGetUniformLocation(p, "varAng"), 1, angles);
    glUniform3fv(glGetUniformLocation(p, "varOff"), 1, offsets);
    glUniform4fv(glGetUniformLocation(p, "varColor"), 1, color);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
    glUniform1i(glGetUniformLocation(p, "tex_cubemap"), 0);
    glColor4f(1, 1, 1, 1);
    glBindVertexArray(vao);
    // With the test off the quad covers whatever is already drawn and writes no depth, so draw the
    // sky before the scene. The test is still off on return; a caller that needs it must enable it
    // again.
    glDisable(GL_DEPTH_TEST);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    program.UnUse();
    return 0;
}

CtbxGL_SLGenSurf::CtbxGL_SLGenSurf()
    : tbx("CtbxGL_SLGenSurf", nullptr), vertex(nullptr), fragment(nullptr), built(0), sLeft(-1), sRight(1),
      tFirst(-1), tSecond(1)
{
}

// Just stores the source text; compiling waits for the first Use. Until this has run, the null
// shader pointers make Use and UnUse return an error.
int CtbxGL_SLGenSurf::glCreate()
{
    vertex = program.GetVertexShader();
    fragment = program.GetFragShader();
    vertex->BeginText();
    for (const char* line : {"void main(){", "", "gl_TexCoord[0] = gl_MultiTexCoord0;", "gl_TexCoord[1] = gl_MultiTexCoord1;",
                             "gl_TexCoord[2] = gl_MultiTexCoord2;", "gl_TexCoord[3] = gl_MultiTexCoord3;",
                             "gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex);", "", "}"})
        vertex->WriteTextLine("%s", line);
    vertex->EndText();
    fragment->BeginText();
    for (const char* line :
         {"uniform float tt;", "void main(){", "", "vec4 p=gl_TexCoord[0];", "gl_FragColor=vec4(0.1,0.1,0.3,1);", "}"})
        fragment->WriteTextLine("%s", line);
    fragment->EndText();
    return 0;
}

int CtbxGL_SLGenSurf::Use(double tt)
{
    if (!vertex || !fragment)
        return 0x10000000;
    if (!built) {
        program.Destroy();
        if (program.Create() != 0) {
            appmsg("ERROR> CREATE SURF");
        } else {
            if (vertex->Create() == 0 && vertex->Compile() != 0)
                appmsg("ERROR COMPILE VERT (%p)", reinterpret_cast<void*>(static_cast<uintptr_t>(vertex->object)));
            if (fragment->Create() == 0 && fragment->Compile() != 0)
                appmsg("ERROR COMPILE FRAG (%p)", reinterpret_cast<void*>(static_cast<uintptr_t>(fragment->object)));
            program.Link();
        }
        // Set even after a failure, so the errors are reported once and not on every frame.
        built = 1;
    }
    if (program.Use() != 0)
        return 0x10000000;
    // The generated fragment text declares tt but never reads it, so the linker may drop it and
    // the position comes back negative.
    const int at = program.GetUniformPos("tt");
    if (at >= 0)
        glUniform1f(at, static_cast<float>(tt));
    return 0;
}

int CtbxGL_SLGenSurf::UnUse()
{
    if (!vertex || !fragment)
        return 0x10000000;
    program.UnUse();
    return 0;
}

// Draws with whatever program is in use, so call Use first. Texture coordinates run from -1 to 1
// by default, which puts their origin in the middle: in a 200x100 quad the point (50, 25) gets
// (-0.5, -0.5).
int CtbxGL_SLGenSurf::QuickDraw(double x, double y, double width, double height, double alpha)
{
    glPushMatrix();
    glTranslated(x, y, 0);
    glColor4d(1, 1, 1, alpha);
    glBegin(GL_QUADS);
    glTexCoord2d(sLeft, tFirst);
    glVertex2d(0, 0);
    glTexCoord2d(sRight, tFirst);
    glVertex2d(width, 0);
    glTexCoord2d(sRight, tSecond);
    glVertex2d(width, height);
    glTexCoord2d(sLeft, tSecond);
    glVertex2d(0, height);
    glEnd();
    glPopMatrix();
    return 0;
}
