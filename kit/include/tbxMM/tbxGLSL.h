// The GLSL program framework: shaders of any stage from files, texts or
// resources, programs compiled lazily at link time and relinked when a
// source file changes, parsed compiler and linker logs, and the active
// uniforms and uniform blocks of a linked program.
#pragma once
#include "tbx.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

// One message of a compiler or linker log. `type` is what the list's count helpers filter on:
// GetErrorCount asks for 1 and GetWarningCount for 2, so a 0 entry shows up only in GetCount.
struct etbxGLSLError {
    char* text;
    int32_t source;
    int32_t line;
    int32_t type;  // 0 other, 1 error, 2 warning
};

// Holds one log at a time through raw pointers, which is why copying is deleted: a memberwise copy
// would leave two lists pointing at the same memory.
class TBXMM_API CtbxGLSLErrorList : public tbx {
public:
    CtbxGLSLErrorList();
    ~CtbxGLSLErrorList();
    CtbxGLSLErrorList(const CtbxGLSLErrorList&) = delete;
    CtbxGLSLErrorList& operator=(const CtbxGLSLErrorList&) = delete;

    int Fill(uint32_t object, int isProgram);
    // The entries of a log text (what Fill reads from GL).
    int FillFromText(const char* log);
    // Static, so it sees neither the log nor the other entries; whatever it works out has to come
    // from the entry passed in.
    static int ParseLine(etbxGLSLError* entry);
    void Destroy();
    int GetCount() const { return count; }
    // Points into `entries` itself, so the result lasts only as long as that array. With three
    // entries 0 to 2 are valid; -1 and 3 give null.
    etbxGLSLError* Get(int i) const { return i >= 0 && i < count ? &entries[i] : nullptr; }
    const char* GetText(int i) const { return i >= 0 && i < count ? entries[i].text : nullptr; }
    int GetCountByType(int type) const;
    etbxGLSLError* GetByType(int i, int type) const;
    // Counts type 1 alone, unlike the methods of the same name in the shader and program classes,
    // which count every entry.
    int GetErrorCount() const { return GetCountByType(1); }
    int GetWarningCount() const { return GetCountByType(2); }

    char* log;
    int32_t length;
    etbxGLSLError* entries;
    int32_t count;
    char* lines;
};

class TBXMM_API CtbxGLSLShader : public tbx {
public:
    CtbxGLSLShader();
    ~CtbxGLSLShader();
    CtbxGLSLShader(const CtbxGLSLShader&) = delete;
    CtbxGLSLShader& operator=(const CtbxGLSLShader&) = delete;

    int CreateFromFile(const char* path, uint32_t stage, int compileFlag);
    int CreateFromTextString(const char* text, uint32_t stage, int compileFlag);
    int CreateFromRes(uint32_t id, const char* resourceType, void* module, uint32_t stage, int compileFlag);
    int glCompile(int checkFlag);
    void Destroy();
    int CheckForFileChange();
    int Reload();
    // The length of the whole log: one error and two warnings give 3, where
    // errors->GetErrorCount() gives 1. It is also 0 while no list exists, so 0 alone does not show
    // that a compile took place.
    int GetErrorCount() const { return errors ? errors->GetCount() : 0; }
    // The index runs over entries of every type, matching GetErrorCount above; null without a list
    // or out of range.
    const char* GetErrorText(int i) const { return errors ? errors->GetText(i) : nullptr; }

    // A GL object number, not text; GL never hands out 0 for a shader it created.
    uint32_t name;
    uint32_t stage;
    char* path;
    uint64_t lastWrite;  // nanoseconds since 1970
    char* source;
    CtbxGLSLErrorList* errors;
    int32_t ownedByList;

private:
    // Frees what this object holds without touching GL.
    void release();
};

class TBXMM_API CtbxGLSLShaderList : public tbx {
public:
    CtbxGLSLShaderList();
    ~CtbxGLSLShaderList();
    CtbxGLSLShaderList(const CtbxGLSLShaderList&) = delete;
    CtbxGLSLShaderList& operator=(const CtbxGLSLShaderList&) = delete;

    CtbxGLSLShader* Add();
    int Add(CtbxGLSLShader* shader);
    int Remove(CtbxGLSLShader* shader);
    void Clear();
    int GetCount() const { return static_cast<int>(shaders.count); }
    CtbxGLSLShader* Get(int i) const;

    CstmLinearArray shaders;  // CtbxGLSLShader*
};

class TBXMM_API CtbxGLSLProgram : public tbx {
public:
    CtbxGLSLProgram();
    ~CtbxGLSLProgram();
    CtbxGLSLProgram(const CtbxGLSLProgram&) = delete;
    CtbxGLSLProgram& operator=(const CtbxGLSLProgram&) = delete;

    // The general form, taking the stage as an argument. The helpers below name their stage
    // instead; none exists for tessellation control, so such a shader comes in through one of
    // these three.
    CtbxGLSLShader* AddFromFile(const char* path, uint32_t stage);
    CtbxGLSLShader* AddFromTextString(const char* text, uint32_t stage);
    CtbxGLSLShader* AddFromResource(uint32_t id, const char* resourceType, void* module, uint32_t stage);
    CtbxGLSLShader* AddVertFile(const char* p);
    CtbxGLSLShader* AddVertTextString(const char* t);
    CtbxGLSLShader* AddVertRes(uint32_t id, const char* type, void* module);
    CtbxGLSLShader* AddFragFile(const char* p);
    CtbxGLSLShader* AddFragTextString(const char* t);
    CtbxGLSLShader* AddFragRes(uint32_t id, const char* type, void* module);
    CtbxGLSLShader* AddGeometryFile(const char* p);
    CtbxGLSLShader* AddGeometryTextString(const char* t);
    CtbxGLSLShader* AddGeometryRes(uint32_t id, const char* type, void* module);
    CtbxGLSLShader* AddTessEvalFile(const char* p);
    CtbxGLSLShader* AddTessEvalTextString(const char* t);
    CtbxGLSLShader* AddTessEvalRes(uint32_t id, const char* type, void* module);
    CtbxGLSLShader* AddComputeFile(const char* p);
    CtbxGLSLShader* AddComputeTextString(const char* t);
    CtbxGLSLShader* AddComputeRes(uint32_t id, const char* type, void* module);
    int CreateFromVertFragFiles(const char* vertexPath, const char* fragmentPath);
    int CreateFromVertFragTextStrings(const char* vertexText, const char* fragmentText);
    int CreateFromVertFragRes(uint32_t vertexId, uint32_t fragmentId, const char* type, void* module);
    // Compute stands alone here because GL does not link a compute shader together with shaders of
    // other stages.
    int CreateFromComputeFile(const char* path);
    int CreateFromComputeRes(uint32_t id, const char* type, void* module);
    int Link(int flag);
    int Use(int checkFlag);
    int UnUse();
    // Tests only that a GL program object exists. GL keeps the object when linking fails, so this
    // is no proof of a usable program; `linked` is a separate field.
    int isLoaded() const { return program != 0; }
    int CheckForFileChanges();
    int debugLog();
    // Covers the link log only, with warnings and other lines included. Compile messages stay in
    // the `errors` list of each shader.
    int GetErrorCount() const { return linkLog.GetCount(); }
    const char* GetErrorText(int i) const { return linkLog.GetText(i); }
    int GetUniformPos(const char* name) const;

    uint32_t program;
    int32_t unUseCount;
    CtbxGLSLShaderList shaders;
    CtbxGLSLErrorList linkLog;
    int32_t linked;

private:
    CtbxGLSLShader* adopt(CtbxGLSLShader* s, int made);
};

// For a block member, array element i and matrix column c (column-major) start at offset + i ×
// arrayStride + c × matrixStride. With offset 64 and strides 64 and 16, column 1 of element 2 lies
// at 64 + 128 + 16 = 208.
struct etbxGLSLUNIFORM {
    char name[256];
    int32_t nameLength;
    int32_t arraySize;
    uint32_t type;
    int32_t location;  // default block; the active-uniform index for block members
    int32_t offset;
    int32_t arrayStride;
    int32_t matrixStride;
};

// Variable length: sizeof covers a single uniform (548 bytes, 284 of them the uniform), so three
// need 548 + 2 × 284 = 1116. Copying the struct by value would keep only the first uniform.
struct etbxGLSLUNIFORMBLOCK {
    char name[256];
    int32_t dataSize;
    int32_t count;
    etbxGLSLUNIFORM uniforms[1];  // `count` of them, in one allocation
};

class TBXMM_API CtbxGLSLUniformList : public tbx {
public:
    CtbxGLSLUniformList();
    virtual ~CtbxGLSLUniformList();
    CtbxGLSLUniformList(const CtbxGLSLUniformList&) = delete;
    CtbxGLSLUniformList& operator=(const CtbxGLSLUniformList&) = delete;

    int Process(CtbxGLSLProgram* program);
    etbxGLSLUNIFORMBLOCK* AllocBlock(int count);
    void Destroy();
    // Uniform records live inside their block's allocation, so a pointer to one must not outlive
    // that block.
    etbxGLSLUNIFORM* FindUniformByName(const char* name, etbxGLSLUNIFORMBLOCK** blockOut);
    // Includes the default block, so indices of named blocks here are not GL's own block indices.
    int GetBlockCount() const { return static_cast<int>(blocks.count); }
    etbxGLSLUNIFORMBLOCK* GetBlock(int i) const;
    static int GetUniformByteSize(uint32_t type);
    static const char* GetUniformTypeText(uint32_t type);

    CstmLinearArray blocks;  // etbxGLSLUNIFORMBLOCK*, the default block first
};
