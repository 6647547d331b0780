/*
 * Links a vertex and a fragment shader into an OpenGL program, sets its uniforms by name and keeps
 * a list of programs keyed by their two file paths. Reloading takes two steps: CheckForFilesChange
 * only marks the shaders whose files differ, and the next Use rebuilds the program from the stored
 * paths before binding it. Use must also come before the uniform setters, because GL applies
 * uniforms to the program in use.
 */
#include "tbxMM/tbxGL_Shader.h"
#include "KitFail.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cstring>
#include <strings.h>

namespace {
using tbxmm_internal::kFail;
}

CtbxGL_ShaderProgram::CtbxGL_ShaderProgram() : tbx("CtbxGL_ShaderProgram", nullptr), program(0) {}

int CtbxGL_ShaderProgram::Create()
{
    Destroy();
    program = glCreateProgramObjectARB();
    return program ? 0 : kFail;
}

// Shaders are detached first, because GL keeps a deleted shader alive as long as it is attached to
// a program. Without a program nothing happens, and the shaders stay as they are.
void CtbxGL_ShaderProgram::Destroy()
{
    if (!program)
        return;
    for (CtbxGL_Shader* s : {static_cast<CtbxGL_Shader*>(&vertex), static_cast<CtbxGL_Shader*>(&fragment)})
        if (s->object)
            glDetachObjectARB(program, s->object);
    glDeleteObjectARB(program);
    vertex.Destroy();
    fragment.Destroy();
    program = 0;
}

// Attaches whichever shaders have an object. The check refills the shared parsed log, so link
// messages replace those of the last compile.
int CtbxGL_ShaderProgram::Link()
{
    if (!program)
        return kFail;
    for (CtbxGL_Shader* s : {static_cast<CtbxGL_Shader*>(&vertex), static_cast<CtbxGL_Shader*>(&fragment)})
        if (s->object)
            glAttachObjectARB(program, s->object);
    glLinkProgramARB(program);
    return tbxGL_ShaderError(program) > 0 ? kFail : 0;
}

// Returns 0 even if compiling or linking failed. A null path turns into an empty one, and paths
// are cut at 259 characters.
int CtbxGL_ShaderProgram::CreateFromFilePath(const char* vertexPath, const char* fragmentPath)
{
    // The shaders' own paths may be what we are given: copy them first.
    char v[260] = {}, f[260] = {};
    if (vertexPath)
        std::snprintf(v, sizeof v, "%s", vertexPath);
    if (fragmentPath)
        std::snprintf(f, sizeof f, "%s", fragmentPath);
    Destroy();
    program = glCreateProgramObjectARB();
    vertex.CreateAndCompileFromFile(v);
    fragment.CreateAndCompileFromFile(f);
    Link();
    return 0;
}

// Rebuilds here, if a file was marked as changed, because this is where the program is about to be
// needed. The rebuild makes a new program object: uniform locations fetched earlier no longer
// apply, and uniform values must be set again.
int CtbxGL_ShaderProgram::Use()
{
    if (!program)
        return kFail;
    if (vertex.changed || fragment.changed)
        CreateFromFilePath(vertex.path, fragment.path);
    glUseProgramObjectARB(program);
    return 0;
}

void CtbxGL_ShaderProgram::UnUse()
{
    glUseProgramObjectARB(0);
}

// Both checks run before the test, since calling them inside || would skip the fragment file
// whenever the vertex file had changed.
int CtbxGL_ShaderProgram::CheckForFilesChange()
{
    const int v = vertex.CheckForFileChange();
    const int f = fragment.CheckForFileChange();
    return v || f ? 1 : 0;
}

// GL itself gives -1 for a name that is not an active uniform, so one negative test covers that, a
// null name and a missing program.
int CtbxGL_ShaderProgram::GetUniformPos(const char* name)
{
    if (!program || !name)
        return -1;
    return glGetUniformLocationARB(program, name);
}

// Generates the setters. params must declare `name`, and call may use `at`, the location looked up
// afresh on each call, which keeps setters valid after a rebuild. An unknown name returns kFail
// without touching GL.
#define TBXGL_UNIFORM_SETTER(fn, params, call)                                                                        \
    int CtbxGL_ShaderProgram::fn params                                                                               \
    {                                                                                                                 \
        const int at = GetUniformPos(name);                                                                           \
        if (at < 0)                                                                                                   \
            return kFail;                                                                                             \
        call;                                                                                                         \
        return 0;                                                                                                     \
    }

// The fv and iv forms pass a count of 1, so v must hold one vector: varSetUniform3fv reads three
// floats.
TBXGL_UNIFORM_SETTER(varSetUniform1f, (const char* name, float a), glUniform1fARB(at, a))
TBXGL_UNIFORM_SETTER(varSetUniform2f, (const char* name, float a, float b), glUniform2fARB(at, a, b))
TBXGL_UNIFORM_SETTER(varSetUniform3f, (const char* name, float a, float b, float c), glUniform3fARB(at, a, b, c))
TBXGL_UNIFORM_SETTER(varSetUniform4f, (const char* name, float a, float b, float c, float d),
                     glUniform4fARB(at, a, b, c, d))
TBXGL_UNIFORM_SETTER(varSetUniform1i, (const char* name, int a), glUniform1iARB(at, a))
TBXGL_UNIFORM_SETTER(varSetUniform2i, (const char* name, int a, int b), glUniform2iARB(at, a, b))
TBXGL_UNIFORM_SETTER(varSetUniform3i, (const char* name, int a, int b, int c), glUniform3iARB(at, a, b, c))
TBXGL_UNIFORM_SETTER(varSetUniform4i, (const char* name, int a, int b, int c, int d), glUniform4iARB(at, a, b, c, d))
TBXGL_UNIFORM_SETTER(varSetUniform1fv, (const char* name, const float* v), glUniform1fvARB(at, 1, v))
TBXGL_UNIFORM_SETTER(varSetUniform2fv, (const char* name, const float* v), glUniform2fvARB(at, 1, v))
TBXGL_UNIFORM_SETTER(varSetUniform3fv, (const char* name, const float* v), glUniform3fvARB(at, 1, v))
TBXGL_UNIFORM_SETTER(varSetUniform4fv, (const char* name, const float* v), glUniform4fvARB(at, 1, v))
TBXGL_UNIFORM_SETTER(varSetUniform1iv, (const char* name, const int* v), glUniform1ivARB(at, 1, v))
TBXGL_UNIFORM_SETTER(varSetUniform2iv, (const char* name, const int* v), glUniform2ivARB(at, 1, v))
TBXGL_UNIFORM_SETTER(varSetUniform3iv, (const char* name, const int* v), glUniform3ivARB(at, 1, v))
TBXGL_UNIFORM_SETTER(varSetUniform4iv, (const char* name, const int* v), glUniform4ivARB(at, 1, v))

CtbxGL_ShaderProgramList::CtbxGL_ShaderProgramList() : tbx("CtbxGL_ShaderProgramList", nullptr) {}

// Both paths must match, ignoring case. They are compared as text, so "a.vert" and "./a.vert"
// count as different files.
CtbxGL_ShaderProgram* CtbxGL_ShaderProgramList::FindFromFileNames(const char* vertexPath, const char* fragmentPath)
{
    if (!vertexPath || !fragmentPath)
        return nullptr;
    for (int i = 0; i < GetCount(); ++i) {
        CtbxGL_ShaderProgram* p = Get(i);
        if (!::strcasecmp(p->vertex.path, vertexPath) && !::strcasecmp(p->fragment.path, fragmentPath))
            return p;
    }
    return nullptr;
}

// Returns the known program for a pair already loaded, so callers may share one object. Null means
// that a file is missing; a program whose shaders fail to compile is still added and returned.
CtbxGL_ShaderProgram* CtbxGL_ShaderProgramList::AddFromFiles(const char* vertexPath, const char* fragmentPath)
{
    if (!stosFileExists(vertexPath) || !stosFileExists(fragmentPath))
        return nullptr;
    if (CtbxGL_ShaderProgram* known = FindFromFileNames(vertexPath, fragmentPath))
        return known;
    auto* p = new CtbxGL_ShaderProgram;
    p->CreateFromFilePath(vertexPath, fragmentPath);
    // Becoming a child is what puts the program in the list, as GetCount and Get look through the
    // children by type.
    p->setparent(this);
    appmsg("Added new PROG (%s,%s)", vertexPath, fragmentPath);
    return p;
}

int CtbxGL_ShaderProgramList::GetCount() const
{
    return getchildcountbytype("CtbxGL_ShaderProgram");
}

CtbxGL_ShaderProgram* CtbxGL_ShaderProgramList::Get(int i) const
{
    return static_cast<CtbxGL_ShaderProgram*>(getchildbytype("CtbxGL_ShaderProgram", i));
}

// Asks each program without stopping at the first change, so that all are marked; each then
// rebuilds at its own next Use.
int CtbxGL_ShaderProgramList::CheckForFilesChange()
{
    int any = 0;
    for (int i = 0; i < GetCount(); ++i)
        any |= Get(i)->CheckForFilesChange();
    return any;
}
