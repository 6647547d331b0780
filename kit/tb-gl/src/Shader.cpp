/*
 * Turns shader source into a GL shader object and keeps such shaders in a list. File, Resource and
 * Text each drop the previous source and install a new storage object; Compile then pulls the text
 * from that storage and replaces the GL handle. HasChanged passes the question on to the storage,
 * so a caller can decide when to compile again. The list holds raw pointers and deletes them in
 * its Destroy.
 */
#include "tb-gl/Shader.h"

#include "ErrorLines.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

namespace tb::glsl {

Shader::Shader() = default;

Shader::~Shader()
{
    Destroy();
}

const char* Shader::logObjName() const
{
    return "tb::glsl::Shader";
}

unsigned Shader::GetHandle() const
{
    return handle;
}

bool Shader::File(const std::filesystem::path& path, ShaderType t)
{
    Destroy();
    if (path.empty())
        return false;
    name = path.string();
    storage = new ShaderFile(path);
    // An explicit type wins over the one derived from the path. If neither names a stage the type
    // stays None, and Compile refuses it later although this call returns true.
    type = t != ShaderType::None ? t : ShaderFile::GetTypeByFilePath(path);
    return true;
}

bool Shader::Resource(int id, ShaderType t, const std::string& resourceType, void* module)
{
    Destroy();
    name = "resource:";
    type = t;
    // Without a type no storage is made, so a following Compile returns false.
    if (t == ShaderType::None)
        return false;
    storage = new ShaderResource(id, resourceType, module);
    return true;
}

bool Shader::Text(const std::string& text, ShaderType t)
{
    Destroy();
    name = text;
    type = t;
    if (t == ShaderType::None)
        return false;
    storage = new ShaderText(text);
    return true;
}

bool Shader::HasChanged()
{
    return storage && storage->HasChanged();
}

// The old errors and GL object go first, so after a failure the handle is 0. Without `checkLog`
// the status is not queried, and true only means that the compile was issued.
bool Shader::Compile(bool checkLog)
{
    delete errors;
    errors = nullptr;
    if (handle) {
        glDeleteShader(handle);
        handle = 0;
    }
    if (!storage || type == ShaderType::None)
        return false;
    int length = 0;
    const char* text = storage->GetContent(&length);
    if (!text)
        return false;
    const GLuint shader = glCreateShader(static_cast<GLenum>(type));
    if (!shader)
        return false;
    // With null lengths GL reads up to the terminating zero.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    if (checkLog) {
        GLint status = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (!status) {
            // The log has to be collected while the shader object still exists.
            errors = new ErrorList;
            errors->Fill(shader, 0);
#ifdef TBGL_EARLIER
            appmsg("[ERROR] Compile (%s)", GetShaderTypeStringName(type).c_str());
#else
            appmsg("[ERROR] Compile (%s) (file=%s)", GetShaderTypeStringName(type).c_str(),
                   storage->getSrcPath().c_str());
#endif
            appmsgErrorLines(*errors, "");
            glDeleteShader(shader);
            return false;
        }
    }
    handle = shader;
    return true;
}

void Shader::Destroy()
{
    if (storage)
        storage->Destroy();
    delete storage;
    storage = nullptr;
    delete errors;
    errors = nullptr;
}

// --- ShaderList

ShaderList::ShaderList() = default;
ShaderList::~ShaderList() = default;

int ShaderList::GetCount() const
{
    return static_cast<int>(size());
}

Shader* ShaderList::Get(int i) const
{
    return i >= 0 && i < GetCount() ? (*this)[static_cast<size_t>(i)] : nullptr;
}

Shader* ShaderList::operator()(int i) const
{
    return Get(i);
}

// Destroy deletes what is added here, so a shader must come from new and be added only once.
bool ShaderList::Add(Shader* shader)
{
    if (!shader)
        return false;
    push_back(shader);
    return true;
}

int ShaderList::CheckForChanges()
{
    int n = 0;
    // Adds 1 for each changed shader and skips null entries.
    for (Shader* s : *this)
        n += s && s->HasChanged();
    return n;
}

void ShaderList::Destroy()
{
    for (Shader* s : *this) {
        if (s)
            s->Destroy();
        delete s;
    }
    clear();
}

} // namespace tb::glsl
