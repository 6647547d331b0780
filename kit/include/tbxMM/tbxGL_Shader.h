// The older shader interface over the ARB shader objects: shaders built as
// text, programs of one vertex and one fragment shader reloaded when their
// files change, a list of programs keyed by their files, and the parser of
// info logs. One GL thread at a time: the parser's buffers are shared.
#pragma once
#include "tbx.h"
#include "tbx_64/CstFile.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

class TBXMM_API CtbxGL_Shader {
public:
    CtbxGL_Shader();
    virtual ~CtbxGL_Shader();
    CtbxGL_Shader(const CtbxGL_Shader&) = delete;
    CtbxGL_Shader& operator=(const CtbxGL_Shader&) = delete;

    virtual int Create();
    virtual void Destroy();

    void BeginText();
    void EndText();
    int WriteText(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int WriteTextLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int AppendText(const char* text);
    int AppendTextFromFile(const char* path);
    int AppendTextFromResource(uint32_t id, const char* resourceType, void* module);
    int Compile();
    int CreateAndCompileFromFile(const char* path);
    int CreateAndCompileFromResource(uint32_t id, const char* resourceType, void* module);
    int CheckForFileChange();
    int glReloadFromFile();

    uint32_t object;
    CstMemFile text;
    char path[260];
    uint64_t lastWrite;  // nanoseconds since 1970
    int32_t changed;

protected:
    int createOf(uint32_t type);
};

class TBXMM_API CtbxGL_VertexShader : public CtbxGL_Shader {
public:
    int Create() override;
};

class TBXMM_API CtbxGL_FragShader : public CtbxGL_Shader {
public:
    int Create() override;
};

class TBXMM_API CtbxGL_GeometryShader : public CtbxGL_Shader {
public:
    // A geometry shader object (where the older interface made a vertex one).
    int Create() override;
};

class TBXMM_API CtbxGL_ShaderProgram : public tbx {
public:
    CtbxGL_ShaderProgram();

    int Create();
    void Destroy();
    int Link();
    int CreateFromFilePath(const char* vertexPath, const char* fragmentPath);
    int Use();
    void UnUse();
    int CheckForFilesChange();
    int GetUniformPos(const char* name);
    int operator()(const char* name) { return GetUniformPos(name); }
    CtbxGL_VertexShader* GetVertexShader() { return &vertex; }
    CtbxGL_FragShader* GetFragShader() { return &fragment; }

    int varSetUniform1f(const char* name, float a);
    int varSetUniform2f(const char* name, float a, float b);
    int varSetUniform3f(const char* name, float a, float b, float c);
    int varSetUniform4f(const char* name, float a, float b, float c, float d);
    int varSetUniform1i(const char* name, int a);
    int varSetUniform2i(const char* name, int a, int b);
    int varSetUniform3i(const char* name, int a, int b, int c);
    int varSetUniform4i(const char* name, int a, int b, int c, int d);
    int varSetUniform1fv(const char* name, const float* v);
    int varSetUniform2fv(const char* name, const float* v);
    int varSetUniform3fv(const char* name, const float* v);
    int varSetUniform4fv(const char* name, const float* v);
    int varSetUniform1iv(const char* name, const int* v);
    int varSetUniform2iv(const char* name, const int* v);
    int varSetUniform3iv(const char* name, const int* v);
    int varSetUniform4iv(const char* name, const int* v);

    uint32_t program;
    CtbxGL_VertexShader vertex;
    CtbxGL_FragShader fragment;
};

class TBXMM_API CtbxGL_ShaderProgramList : public tbx {
public:
    CtbxGL_ShaderProgramList();

    CtbxGL_ShaderProgram* AddFromFiles(const char* vertexPath, const char* fragmentPath);
    CtbxGL_ShaderProgram* FindFromFileNames(const char* vertexPath, const char* fragmentPath);
    int GetCount() const;
    CtbxGL_ShaderProgram* Get(int i) const;
    int CheckForFilesChange();
};

// Parses the info log of a shader or program object into the application
// log; the number of error lines.
TBXMM_API int tbxGL_ShaderError(uint32_t object);
// The same for a log text (what tbxGL_ShaderError reads from GL).
TBXMM_API int tbxGL_ShaderErrorText(const char* log);
TBXMM_API int tbxGL_ShaderGetErrorLineCount();
TBXMM_API const char* tbxGL_ShaderGetErrorString(int i);
TBXMM_API int tbxGL_ShaderGetErrorLine(int i);

// The line of a log line written "source:line(column): ..." (as Mesa
// writes them); false for every other form.
TBXMM_API bool tbxGL_ParseSourceLineColumn(const char* text, int* source, int* line);
