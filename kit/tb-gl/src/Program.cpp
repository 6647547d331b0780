/*
 * Wraps one OpenGL program object: collects shaders, links them and sets uniforms by name. The Add
 * methods fill `shaders`, Link() compiles them and stores the GL name in `handle` once linking has
 * succeeded, and Use() makes the program current, relinking first on request if a source has
 * changed. The setters find locations through getUniformLocation(), whose cache `uniforms` is
 * emptied by each link. GL writes uniforms into the current program, so Use() comes before the
 * setters. The GL calls need a current context.
 */
#include "tb-gl/Program.h"

#include "ErrorLines.h"
#include "ProgramInterface.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <chrono>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

namespace tb::glsl {

Program::Program() = default;
// Nothing here calls Destroy(), so the owner does, while the context is current, to have the GL
// program deleted.
Program::~Program() = default;

const char* Program::logObjName() const
{
    return "tb::glsl::Program";
}

// --- Sources

bool Program::AttachShader(Shader* shader)
{
    return shaders.Add(shader);
}

bool Program::AddFile(const std::filesystem::path& path, ShaderType type)
{
    // Held until appended: a file query that throws leaves nothing behind.
    std::unique_ptr<Shader> shader(new (std::nothrow) Shader);
    // The nothrow form of new gives null, so lack of memory for the object is reported as false.
    if (!shader)
        return false;
    shader->File(path, type);
    return shaders.Add(shader.release());
}

bool Program::AddResource(int id, ShaderType type, const std::string& resourceType, void* module)
{
    std::unique_ptr<Shader> shader(new (std::nothrow) Shader);
    if (!shader)
        return false;
    shader->Resource(id, type, resourceType, module);
    return shaders.Add(shader.release());
}

bool Program::AddText(const std::string& text, ShaderType type)
{
    std::unique_ptr<Shader> shader(new (std::nothrow) Shader);
    if (!shader)
        return false;
    shader->Text(text, type);
    return shaders.Add(shader.release());
}

Program* Program::CreateFromVertFragFiles(const std::filesystem::path& vertex, const std::filesystem::path& fragment)
{
    auto program = std::make_unique<Program>();
    try {
        program->AddFile(vertex, ShaderType::Vertex);
        program->AddFile(fragment, ShaderType::Fragment);
    } catch (...) {
        // A file query that failed throws to the caller; the program's
        // shaders are ours to free (no GL object exists yet).
        program->Destroy();
        throw;
    }
    // The result is not passed on: the caller gets a program even when linking failed and can ask
    // isLinked(). The returned object is the caller's to delete.
    program->Link(true);
    return program.release();
}

Program* Program::CreateFromVertFragText(const char* vertexText, const char* fragmentText)
{
    // The constructor adds both texts and links, so nothing is left to do here.
    return new VertFrag_Program(vertexText, fragmentText);
}

Program* Program::CreateFromVertFragResources(int vertexId, int fragmentId, std::string resourceType, void* module)
{
    auto* program = new Program;
    program->AddResource(vertexId, ShaderType::Vertex, resourceType, module);
    program->AddResource(fragmentId, ShaderType::Fragment, resourceType, module);
    program->Link(true);
    return program;
}

VertFrag_Program::VertFrag_Program(const char* vertexText, const char* fragmentText)
{
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    AddText(vertexText ? vertexText : "", ShaderType::Vertex);
    AddText(fragmentText ? fragmentText : "", ShaderType::Fragment);
    Link(true);
}

VertFrag_Program::~VertFrag_Program() = default;

// --- Linking and use

bool Program::Link(bool checkCompileLog)
{
    const int n = shaders.GetCount();
    // The previous link is dropped before the new one is tried, so a failed relink leaves no older
    // program to fall back on. Locations belong to one link, hence the cleared cache.
    uniforms.clear();
    errors.Destroy();
    if (handle) {
        // GL puts off deleting a program that is in use until it is no longer current.
        glDeleteProgram(handle);
        handle = 0;
    }
    if (n == 0)
        return false;

    // Every shader is compiled, so one pass reports every broken stage.
    int compiled = 0;
    // Each success has to add 1 for the comparison with `n` to hold.
    for (Shader* s : shaders)
        compiled += s->Compile(checkCompileLog);
    if (compiled < n) {
        appmsg("[ERROR] Program::Link> Not all shaders compiled");
        return false;
    }

    const GLuint program = glCreateProgram();
    if (!program) {
        appmsg("[ERROR] Program::Link> glCreateProgram()");
        return false;
    }
    for (Shader* s : shaders)
        glAttachShader(program, s->handle);
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) {
        // Set before the lookup, since findUniformLocations() does nothing while `handle` is 0.
        handle = program;
        findUniformLocations();
        return true;
    }

    // Filled while the GL program still exists, because its log goes when it is deleted.
    errors.Fill(program, 1);
#ifdef TBGL_EARLIER
    // The earlier interface reports a failed link without the count of
    // shaders and their paths, one line per log entry.
    appmsg("[ERROR] Program::Link: ");
    appmsgErrorLines(errors, "^:O");
    glDeleteProgram(program);
    appmsg("[ERROR] Link failed");
#else
    appmsg("[ERROR] Program::Link: (%d)", n);
    appmsgErrorLines(errors, "^:O");
    glDeleteProgram(program);
    appmsg("[ERROR] Link failed");
    for (Shader* s : shaders)
        appmsg("        Sh(%s)", s->storage ? s->storage->getSrcPath().c_str() : "<<no-storage>>");
#endif
    return false;
}

bool Program::Use(bool reload)
{
    if (reload) {
        // Every source is asked, so each file's change is noticed now.
        bool changed = false;
        // HasChanged() stands to the left of ||. The other way round, a change in the first of
        // three shaders would skip the call for the other two.
        for (Shader* s : shaders)
            changed = s->HasChanged() || changed;
        if (changed) {
#ifndef TBGL_EARLIER
            // An editor that saved the file may still be writing it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
            // The new program starts with its default uniform values, so the caller sets them
            // again. On failure the method returns without calling glUseProgram().
            if (!Link(true))
                return false;
        }
    }
    if (!handle)
        return false;
    glUseProgram(handle);
    return true;
}

void Program::UnUse()
{
    // Unbinds whichever program is current, even one that another object made current.
    glUseProgram(0);
}

bool Program::isLinked() const
{
    return handle != 0;
}

unsigned Program::getHandle() const
{
    return handle;
}

void Program::Destroy()
{
    shaders.Destroy();
    uniforms.clear();
    errors.Destroy();
    // Resetting `handle` keeps a second call from deleting the same name again.
    if (handle) {
        glDeleteProgram(handle);
        handle = 0;
    }
}

bool Program::validate()
{
    if (!handle)
        return false;
    // GL checks the program against the state of the moment, so the answer counts for a draw made
    // with the same textures and bindings.
    glValidateProgram(handle);
    GLint status = 0;
    glGetProgramiv(handle, GL_VALIDATE_STATUS, &status);
    return status != 0;
}

void Program::bindAttribLocation(unsigned index, const char* name)
{
    glBindAttribLocation(handle, index, name);
}

void Program::bindFragDataLocation(unsigned colorNumber, const char* name)
{
    glBindFragDataLocation(handle, colorNumber, name);
}

// --- Uniforms

int Program::getUniformLocation(const char* name)
{
    // -1, which GL ignores: a setter on a program that failed to link must
    // not write into whichever program happens to be current.
    if (!handle || !name)
        return -1;
    auto it = uniforms.find(std::string_view(name));
    if (it != uniforms.end())
        return it->second;
    // Unknown names are cached too (as -1), so GL is asked once per link.
    const GLint location = glGetUniformLocation(handle, name);
    uniforms.emplace(name, location);
    return location;
}

void Program::findUniformLocations()
{
    uniforms.clear();
    // Without the query the cache starts empty, and getUniformLocation() fills it name by name.
    if (!handle || !hasProgramInterfaceQuery())
        return;
    forEachUniform(handle, [this](const UniformInfo& u) {
        // Members of uniform blocks have no location.
        if (u.blockIndex == -1)
            uniforms.emplace(u.name, u.location);
    });
}

void Program::setUniform1f(const char* name, float x)
{
    // The location comes from this program but the value goes to the current one. If this name is
    // at 3 while another program is current, that program's location 3 is written.
    glUniform1f(getUniformLocation(name), x);
}

void Program::setUniform2f(const char* name, float x, float y)
{
    glUniform2f(getUniformLocation(name), x, y);
}

void Program::setUniform3f(const char* name, float x, float y, float z)
{
    glUniform3f(getUniformLocation(name), x, y, z);
}

void Program::setUniform4f(const char* name, float x, float y, float z, float w)
{
    glUniform4f(getUniformLocation(name), x, y, z, w);
}

void Program::setUniform1i(const char* name, int x)
{
    // Serves samplers too; the value is then the texture unit, not the texture's name.
    glUniform1i(getUniformLocation(name), x);
}

void Program::setUniform2i(const char* name, int x, int y)
{
    glUniform2i(getUniformLocation(name), x, y);
}

void Program::setUniform3i(const char* name, int x, int y, int z)
{
    glUniform3i(getUniformLocation(name), x, y, z);
}

void Program::setUniform1bool(const char* name, bool b)
{
    // GL has no setter of its own for bool; 0 means false and other values true.
    glUniform1i(getUniformLocation(name), b ? 1 : 0);
}

void Program::setUniform1ui(const char* name, unsigned x)
{
    // A uint uniform needs this call; setting it through setUniform1i() is a GL error.
    glUniform1ui(getUniformLocation(name), x);
}

void Program::setUniform1iv(const char* name, int* values, int count)
{
    glUniform1iv(getUniformLocation(name), count, values);
}

void Program::setUniform2iv(const char* name, int* values, int count)
{
    // `count` is in vectors, not ints: 3 reads 6 ints from `values`.
    glUniform2iv(getUniformLocation(name), count, values);
}

void Program::setUniform3iv(const char* name, int* values, int count)
{
    glUniform3iv(getUniformLocation(name), count, values);
}

void Program::setUniform4iv(const char* name, int* values, int count)
{
    glUniform4iv(getUniformLocation(name), count, values);
}

void Program::setUniform1fv(const char* name, float* values, int count)
{
    glUniform1fv(getUniformLocation(name), count, values);
}

void Program::setUniform2fv(const char* name, float* values, int count)
{
    glUniform2fv(getUniformLocation(name), count, values);
}

void Program::setUniform3fv(const char* name, float* values, int count)
{
    // A count of 2 reads 6 floats.
    glUniform3fv(getUniformLocation(name), count, values);
}

void Program::setUniform4fv(const char* name, float* values, int count)
{
    glUniform4fv(getUniformLocation(name), count, values);
}

void Program::setUniformMat3fv(const char* name, float* values, int count, int transpose)
{
    // Nine floats per matrix, column by column unless `transpose` is set. Only its low byte is
    // passed on, so 1 transposes and 256 does not.
    glUniformMatrix3fv(getUniformLocation(name), count, static_cast<GLboolean>(transpose & 0xFF), values);
}

void Program::setUniformMat4fv(const char* name, float* values, int count, int transpose)
{
    // Sixteen floats per matrix, so a count of 2 reads 32; `transpose` is cut to its low byte here
    // too.
    glUniformMatrix4fv(getUniformLocation(name), count, static_cast<GLboolean>(transpose & 0xFF), values);
}

} // namespace tb::glsl
