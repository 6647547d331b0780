/*
 * Turns GLSL source from a file, a string or a resource into OpenGL shader objects, and turns the
 * driver's info log into a list of messages with source, line and type. A shader keeps its own
 * copy of the source, so loading and compiling can happen at different times; a failed checked
 * compile leaves its messages in the shader's error list. The creating calls first throw away what
 * the shader held. The shader list stores bare pointers, and a flag inside the shader tells
 * whether the list made it and so must free it.
 */
#include "tbxMM/tbxGLSL.h"
#include "KitFail.h"
#include "tbxMM/tbxGL_Shader.h"
#include "tbx_64/CstFile.h"

#include "plat/resources.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {
using tbxmm_internal::kFail;
}

CtbxGLSLErrorList::CtbxGLSLErrorList()
    : tbx("CtbxGLSLShaderError", nullptr), log(nullptr), length(0), entries(nullptr), count(0), lines(nullptr)
{
}

CtbxGLSLErrorList::~CtbxGLSLErrorList()
{
    Destroy();
}

// The entry texts point into lines, so the three buffers are freed together and no text pointer
// may be kept past this call.
void CtbxGLSLErrorList::Destroy()
{
    std::free(log);
    std::free(entries);
    std::free(lines);
    log = lines = nullptr;
    entries = nullptr;
    length = count = 0;
}

int CtbxGLSLErrorList::ParseLine(etbxGLSLError* e)
{
    if (!e || !e->text || !*e->text)
        return kFail;
    e->source = e->line = e->type = 0;
    char text[512];
    std::snprintf(text, sizeof text, "%s", e->text);
    const char* open = std::strchr(text, '(');
    if (!open)
        return 0;
    const char* close = std::strchr(open, ')');
    int source = 0, line = 0;
    if (tbxGL_ParseSourceLineColumn(text, &source, &line)) {
        // "source:line(column):" — the line is before the parentheses.
        e->source = source;
        e->line = line;
    } else {
        e->source = std::atoi(text);
        if (!close)
            return 0;
        e->line = std::atoi(open + 1);
    }
    if (!close)
        return 0;
    // The first match wins, in any letter case: "warning: treated as error" after the parenthesis
    // gives type 2, because the scan meets warning first.
    for (const char* p = close + 1; *p; ++p) {
        if (!::strncasecmp(p, "error", 5)) {
            e->type = 1;
            break;
        }
        if (!::strncasecmp(p, "warning", 7)) {
            e->type = 2;
            break;
        }
    }
    return 0;
}

int CtbxGLSLErrorList::FillFromText(const char* text)
{
    Destroy();
    if (!text)
        return kFail;
    length = static_cast<int32_t>(std::strlen(text));
    log = strdup(text);
    lines = strdup(text);
    if (!log || !lines)
        return 0;
    int n = 0;
    for (const char* p = text; *p; ++p)
        n += *p == '\n';
    entries = static_cast<etbxGLSLError*>(std::calloc(static_cast<size_t>(n) + 10, sizeof *entries));
    if (!entries)
        return 0;
    char* start = lines;
    for (char* p = lines; *p; ++p) {
        if (*p != '\n')
            continue;
        *p = 0;
        // A carriage return before the line feed is no part of the text.
        if (p > start && p[-1] == '\r')
            p[-1] = 0;
        // An empty line makes ParseLine return kFail but still takes an entry with zero position
        // and type, so the list keeps the order of the log's lines.
        entries[count].text = start;
        ParseLine(&entries[count]);
        ++count;
        start = p + 1;
    }
    return 0;
}

int CtbxGLSLErrorList::Fill(uint32_t object, int isProgram)
{
    Destroy();
    if (!object)
        return kFail;
    GLint len = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    // GL counts the terminating zero in this length, so 1 means an empty log.
    if (len <= 1)
        return 0;
    char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(len) * 2, 1));
    if (!buffer)
        return 0;
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(object, len * 2, &written, buffer);
    else
        glGetShaderInfoLog(object, len * 2, &written, buffer);
    // An out-of-range count falls back to an empty string instead of writing outside the buffer.
    buffer[written >= 0 && written < len * 2 ? written : 0] = 0;
    FillFromText(buffer);
    std::free(buffer);
    return 0;
}

int CtbxGLSLErrorList::GetCountByType(int type) const
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += entries[i].type == type;
    return n;
}

// i counts only entries of the wanted type, since the decrement runs after the type matches. With
// types 1, 2, 1, GetByType(1, 1) passes over the first entry and returns the third; too large an
// index gives null.
etbxGLSLError* CtbxGLSLErrorList::GetByType(int i, int type) const
{
    for (int k = 0; k < count; ++k)
        if (entries[k].type == type && i-- == 0)
            return &entries[k];
    return nullptr;
}

CtbxGLSLShader::CtbxGLSLShader()
    : tbx("CtbxGLSLShader", nullptr), name(0), stage(0), path(nullptr), lastWrite(0), source(nullptr),
      errors(nullptr), ownedByList(0)
{
    setbasecontext("%s", "CtbxGLSLShader");
}

CtbxGLSLShader::~CtbxGLSLShader()
{
    release();
}

// Leaves name alone, so the destructor makes no GL call; Destroy is what deletes the GL object,
// and it needs a current context for that.
void CtbxGLSLShader::release()
{
    std::free(path);
    std::free(source);
    delete errors;
    path = source = nullptr;
    errors = nullptr;
    stage = 0;
}

void CtbxGLSLShader::Destroy()
{
    if (name)
        glDeleteShader(name);
    name = 0;
    release();
}

// p must not be the shader's own path, because Destroy frees that before p is copied; Reload makes
// a copy for this reason. compileFlag 0 only loads the text and leaves name at 0 for a later
// glCompile.
int CtbxGLSLShader::CreateFromFile(const char* p, uint32_t stage_, int compileFlag)
{
    Destroy();
    if (!p || !stage_)
        return kFail;
    path = strdup(p);
    stage = stage_;
    CstosFile f;
    if (f.OpenReadOnly(p) != 0) {
        log(3, "Cannot open srcfile [%s]", p);
        Destroy();
        return kFail;
    }
    const uint64_t size = f.GetSize();
    if (size == 0) {
        log("Src file is empty [%s]", p);
        source = static_cast<char*>(std::calloc(1, 1));
        return kFail;
    }
    source = static_cast<char*>(std::malloc(size + 1));
    if (!source) {
        log("Cannot allocate memory for source code [%s]", p);
        return kFail;
    }
    // The terminator goes after the bytes Read reports, so a short read still ends the string; the
    // extra byte allocated covers a full one.
    source[f.Read(source, size)] = 0;
    lastWrite = stosGetFileLastWriteTime(f.GetHandle());
    return compileFlag ? glCompile(1) : 0;
}

int CtbxGLSLShader::CreateFromTextString(const char* text, uint32_t stage_, int compileFlag)
{
    Destroy();
    if (!text || !stage_)
        return kFail;
    stage = stage_;
    source = strdup(text);
    if (!source) {
        log("Cannot allocate memory for source code [%p]", static_cast<const void*>(text));
        return kFail;
    }
    return compileFlag ? glCompile(1) : 0;
}

int CtbxGLSLShader::CreateFromRes(uint32_t id, const char* resourceType, void* module, uint32_t stage_,
                                  int compileFlag)
{
    Destroy();
    if (!resourceType || !stage_)
        return kFail;
    plat::Resource res = plat::findResource(module, id, resourceType);
    if (!res.data)
        return kFail;
    stage = stage_;
    source = static_cast<char*>(std::malloc(res.size + 1));
    if (!source) {
        log("Cannot allocate memory for source code [len=%d]", static_cast<int>(res.size));
        return kFail;
    }
    std::memcpy(source, res.data, res.size);
    source[res.size] = 0;
    return compileFlag ? glCompile(1) : 0;
}

// With checkFlag 0 the compile status is ignored and a failed object keeps its name. Otherwise a
// failure stores the messages, deletes the object and resets name, so a nonzero name then means
// compiled.
int CtbxGLSLShader::glCompile(int checkFlag)
{
    if (!source) {
        log(3, "srcCode is NULL");
        return kFail;
    }
    name = glCreateShader(stage);
    if (!name) {
        log(3, "Cannot compile");
        return kFail;
    }
    const char* src = source;
    glShaderSource(name, 1, &src, nullptr);
    glCompileShader(name);
    GLint ok = 0;
    glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
    if (checkFlag && ok != 1) {
        delete errors;
        errors = new CtbxGLSLErrorList;
        errors->Fill(name, 0);
        log(3, "Compile [%s] %d errors", path ? path : "--mem--", errors->GetCount());
        for (int i = 0; i < errors->GetCount(); ++i) {
            const etbxGLSLError* e = errors->Get(i);
            log(3, "     (%3d) [%d:%4d] \"%s\"", i + 1, e->source, e->line, e->text);
        }
        glDeleteShader(name);
        name = 0;
    }
    return name ? 0 : kFail;
}

int CtbxGLSLShader::CheckForFileChange()
{
    CstosFile f;
    if (!path || f.OpenReadOnly(path) != 0)
        return 0;
    if (stosGetFileLastWriteTime(f.GetHandle()) == lastWrite)
        return 0;
    log("Shader(%s) CHANGED ", path);
    return 1;
}

int CtbxGLSLShader::Reload()
{
    if (!path)
        return kFail;
    char copy[272];
    std::snprintf(copy, sizeof copy, "%s", path);
    return CreateFromFile(copy, stage, 1);
}

CtbxGLSLShaderList::CtbxGLSLShaderList() : tbx("CtbxGLSLShaderList", nullptr), shaders(sizeof(CtbxGLSLShader*), 0) {}

CtbxGLSLShaderList::~CtbxGLSLShaderList()
{
    shaders.laDeleteAll();
}

CtbxGLSLShader* CtbxGLSLShaderList::Get(int i) const
{
    void* slot = i >= 0 ? shaders.laGetAddress(static_cast<size_t>(i)) : nullptr;
    return slot ? *static_cast<CtbxGLSLShader**>(slot) : nullptr;
}

CtbxGLSLShader* CtbxGLSLShaderList::Add()
{
    auto* s = new CtbxGLSLShader;
    s->ownedByList = 1;
    void* slot = shaders.laAdd(1, 1);
    if (!slot) {
        delete s;
        return nullptr;
    }
    *static_cast<CtbxGLSLShader**>(slot) = s;
    return s;
}

// The caller keeps ownership. The flag lives in the shader, not in the slot, so adding a shader
// that another list made also takes it out of that list's cleanup.
int CtbxGLSLShaderList::Add(CtbxGLSLShader* s)
{
    void* slot = s ? shaders.laAdd(1, 1) : nullptr;
    if (!slot)
        return kFail;
    s->ownedByList = 0;
    *static_cast<CtbxGLSLShader**>(slot) = s;
    return 0;
}

// Drops only the slot of the first match; the shader itself stays alive for the caller to free.
int CtbxGLSLShaderList::Remove(CtbxGLSLShader* s)
{
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i) == s)
            return shaders.laDelete(static_cast<size_t>(i));
    return kFail;
}

// Owned shaders lose their GL object and their memory, so a context must be current; for the
// caller's shaders only the slots go.
void CtbxGLSLShaderList::Clear()
{
    for (int i = 0; i < GetCount(); ++i) {
        CtbxGLSLShader* s = Get(i);
        if (s->ownedByList) {
            s->Destroy();
            delete s;
        }
    }
    shaders.laDeleteAll();
}
