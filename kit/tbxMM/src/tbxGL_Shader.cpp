/*
 * Builds OpenGL shader objects from text and makes the driver's log readable line by line. Source
 * is gathered between BeginText and EndText from formatted text, files or resources, then handed
 * to GL by Compile, which needs an object made by Create first. Compile judges success by the
 * number of error lines found in the log. The parsed log is one buffer for the whole process, so
 * each new check replaces the previous messages. A shader read from a file remembers its path and
 * write time, which lets it notice changes and reload.
 */
#include "tbxMM/tbxGL_Shader.h"
#include "KitFail.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include "plat/resources.h"

#include <GL/glew.h>

#include <cctype>
#include <new>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

using tbxmm_internal::kFail;
constexpr size_t kLogBytes = 65536;
constexpr int kMaxLines = 512;

// The parser's state is one per process, as the interface makes it.
struct ParsedLog {
    // Parsing cuts this text in place and strings points into it, so returned messages last only
    // until the next log. lines[i] and strings[i] belong together.
    char text[kLogBytes];
    int lines[kMaxLines];
    const char* strings[1024];
    int count = 0;
};

ParsedLog* parsed()
{
    // Allocated at the first call and kept for the life of the process. It is null if that
    // allocation fails, which the callers test for.
    static ParsedLog* p = new (std::nothrow) ParsedLog;
    return p;
}

// Cuts the log at control characters, stores the pieces that carry a line number and returns how
// many of those contain "error". Pieces without a number are only passed to appmsg.
int parseInto(ParsedLog& s)
{
    s.count = 0;
    appmsg("Shader has errors or warnings ...");
    int errors = 0;
    char* p = s.text;
    while (*p) {
        char* start = p;
        while (static_cast<unsigned char>(*p) >= ' ')
            ++p;
        // Noted before the cut, since the zero written next would look like the end of the log.
        const bool more = *p != 0;
        *p = 0;
        if (*start) {
            int source = 0, lineNo = -1;
            bool numbered = tbxGL_ParseSourceLineColumn(start, &source, &lineNo);
            if (!numbered) {
                const char* open = std::strchr(start, '(');
                const char* close = open ? std::strchr(open + 1, ')') : nullptr;
                // Second form, with the line number in brackets: "0(12) : error" gives 12. The
                // length limit keeps longer bracketed text from being taken for a number.
                if (open && close && close - open <= 14) {
                    numbered = true;
                    lineNo = std::atoi(open + 1);
                }
            }
            if (numbered && lineNo != -1) {
                // When the table is full, further messages are still reported and counted as
                // errors, just not stored.
                if (s.count < kMaxLines) {
                    s.lines[s.count] = lineNo;
                    s.strings[s.count] = start;
                    ++s.count;
                }
                if (std::strstr(start, "error"))
                    appmsg("[SHADER ERROR] (#%d) > %s", errors++, start);
                else if (std::strstr(start, "warning"))
                    appmsg("[SHADER WARNING] > %s", start);
                else
                    appmsg("[SHADER MSG] > %s", start);
            } else {
                appmsg("%s", start);
            }
        }
        if (!more)
            break;
        p = p + 1;
    }
    return errors;
}

thread_local char gWriteTextBuffer[65536];

} // namespace

bool tbxGL_ParseSourceLineColumn(const char* text, int* source, int* line)
{
    const char* p = text;
    if (!p || !std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    int s = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        s = s * 10 + (*p++ - '0');
    if (*p++ != ':' || !std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    int l = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        l = l * 10 + (*p++ - '0');
    if (*p != '(')
        return false;
    const char* close = std::strchr(p, ')');
    if (!close || close[1] != ':')
        return false;
    *source = s;
    *line = l;
    return true;
}

// Parses a copy, since parsing writes into the text. The count is reset first, so a null or empty
// log leaves no old messages behind.
int tbxGL_ShaderErrorText(const char* log)
{
    ParsedLog* s = parsed();
    if (!s)
        return 0;
    s->count = 0;
    if (!log || !*log)
        return 0;
    std::snprintf(s->text, sizeof s->text, "%s", log);
    return parseInto(*s);
}

// Serves both shader and program objects; Compile and Link base their result on its error count.
int tbxGL_ShaderError(uint32_t object)
{
    ParsedLog* s = parsed();
    if (!s)
        return 0;
    s->count = 0;
    GLint length = 0;
    glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 0)
        return 0;
    GLsizei written = 0;
    glGetInfoLogARB(object, static_cast<GLsizei>(kLogBytes - 1), &written, s->text);
    s->text[written >= 0 && static_cast<size_t>(written) < kLogBytes ? written : 0] = 0;
    return parseInto(*s);
}

int tbxGL_ShaderGetErrorLineCount()
{
    ParsedLog* s = parsed();
    return s ? s->count : 0;
}

const char* tbxGL_ShaderGetErrorString(int i)
{
    ParsedLog* s = parsed();
    return s && i >= 0 && i < s->count ? s->strings[i] : nullptr;
}

int tbxGL_ShaderGetErrorLine(int i)
{
    ParsedLog* s = parsed();
    return s && i >= 0 && i < s->count ? s->lines[i] : 0;
}

CtbxGL_Shader::CtbxGL_Shader() : object(0), path{}, lastWrite(0), changed(0) {}

CtbxGL_Shader::~CtbxGL_Shader()
{
    // The GL object goes with the context; only the text is ours to free.
    text.Close();
}

// The base class has no shader type to create, so it fails; the derived classes pass theirs to
// createOf.
int CtbxGL_Shader::Create()
{
    Destroy();
    return kFail;
}

// path, lastWrite and text stay, so the shader can be rebuilt from the same file.
void CtbxGL_Shader::Destroy()
{
    if (object)
        glDeleteObjectARB(object);
    object = 0;
}

int CtbxGL_Shader::createOf(uint32_t type)
{
    Destroy();
    object = glCreateShaderObjectARB(type);
    return object ? 0 : kFail;
}

int CtbxGL_VertexShader::Create()
{
    return createOf(GL_VERTEX_SHADER_ARB);
}

int CtbxGL_FragShader::Create()
{
    return createOf(GL_FRAGMENT_SHADER_ARB);
}

int CtbxGL_GeometryShader::Create()
{
    return createOf(GL_GEOMETRY_SHADER_ARB);
}

void CtbxGL_Shader::BeginText()
{
    text.Close();
}

// Compile passes GL no lengths, so the source must end with a zero. Text added after this would
// lie behind it and go unseen.
void CtbxGL_Shader::EndText()
{
    const char nul = 0;
    text.Write(&nul, 1);
}

int CtbxGL_Shader::WriteText(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (!fmt || std::vsnprintf(gWriteTextBuffer, sizeof gWriteTextBuffer, fmt, ap) < 0)
        gWriteTextBuffer[0] = 0;
    va_end(ap);
    text.Write(gWriteTextBuffer, std::strlen(gWriteTextBuffer));
    return 0;
}

int CtbxGL_Shader::WriteTextLine(const char* fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    // Limit 1022 leaves at most 1021 characters plus a zero, so the line break still fits into the
    // 1024 bytes.
    if (!fmt || std::vsnprintf(line, 1022, fmt, ap) < 0)
        line[0] = 0;
    va_end(ap);
    std::strcat(line, "\r\n");
    text.Write(line, std::strlen(line));
    return 0;
}

int CtbxGL_Shader::AppendText(const char* t)
{
    if (t)
        text.Write(t, std::strlen(t));
    return 0;
}

// Besides adding the text, makes this the watched file: after several appends, the last one read
// counts. A file that cannot be opened changes nothing.
int CtbxGL_Shader::AppendTextFromFile(const char* p)
{
    CstosFile f;
    if (!p || f.OpenReadOnly(p) != 0)
        return kFail;
    std::vector<char> all(f.GetSize());
    all.resize(f.Read(all.data(), all.size()));
    text.Write(all.data(), all.size());
    // path itself may be passed in, and snprintf must not copy a buffer onto itself.
    if (p != path)
        std::snprintf(path, sizeof path, "%s", p);
    lastWrite = stosGetFileLastWriteTime(f.GetHandle());
    changed = 0;
    appmsg("Append from %s", p);
    return 0;
}

int CtbxGL_Shader::AppendTextFromResource(uint32_t id, const char* resourceType, void* module)
{
    plat::Resource res = resourceType ? plat::findResource(module, id, resourceType) : plat::Resource{};
    if (!res.data)
        return kFail;
    text.Write(res.data, res.size);
    return 0;
}

// Warnings do not fail the compile; only numbered log lines containing "error" do.
int CtbxGL_Shader::Compile()
{
    if (!object)
        return kFail;
    appmsg("Compiling Shader");
    const char* src = text.GetBuffer();
    const GLcharARB* sources[1] = {src};
    glShaderSourceARB(object, 1, sources, nullptr);
    glCompileShaderARB(object);
    return tbxGL_ShaderError(object) > 0 ? kFail : 0;
}

int CtbxGL_Shader::CreateAndCompileFromFile(const char* p)
{
    Create();
    BeginText();
    AppendTextFromFile(p);
    EndText();
    return Compile();
}

int CtbxGL_Shader::CreateAndCompileFromResource(uint32_t id, const char* resourceType, void* module)
{
    Create();
    BeginText();
    AppendTextFromResource(id, resourceType, module);
    EndText();
    return Compile();
}

// Any difference in write time counts, an older one too. lastWrite is not updated here, so the
// change is reported again until the file is read anew.
int CtbxGL_Shader::CheckForFileChange()
{
    CstosFile f;
    if (!path[0] || f.OpenReadOnly(path) != 0)
        return 0;
    const uint64_t now = stosGetFileLastWriteTime(f.GetHandle());
    if (now == lastWrite) {
        changed = 0;
    } else {
        changed = 1;
        appmsg("FILE[%s] CHANGED", path);
    }
    return changed;
}

// Fails only when no file was ever read. Compile errors do not show in the result; they are found
// through the parsed log.
int CtbxGL_Shader::glReloadFromFile()
{
    if (!path[0])
        return kFail;
    char copy[260];
    std::memcpy(copy, path, sizeof copy);
    CreateAndCompileFromFile(copy);
    return 0;
}
