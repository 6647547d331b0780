/*
 * Links shaders into a GL program, relinks it when a source file changes, and lists the program's
 * active uniforms. The Add calls load source only; Link compiles what has no GL object yet, then
 * attaches and links. Link leaves program nonzero only on success, and Use, GetUniformPos and the
 * uniform list depend on that. The uniform list is a snapshot taken by Process, so it must be
 * processed again after a relink.
 */
#include "tbxMM/tbxGLSL.h"
#include "KitFail.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using tbxmm_internal::kFail;
// Upper limit of shaders Link compiles and attaches; with 300 in the list, the first 256 are used.
constexpr int kMaxAttached = 256;

// Editors write a file in more than one step; a short wait lets the save end.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

CtbxGLSLProgram::CtbxGLSLProgram() : tbx("CtbxGLSLProgram", nullptr), program(0), unUseCount(0), linked(0) {}

CtbxGLSLProgram::~CtbxGLSLProgram()
{
    // The shaders the list made are freed here (their GL objects belong to
    // the context and are left to it); caller-owned shaders stay.
    for (int i = 0; i < shaders.GetCount(); ++i)
        if (CtbxGLSLShader* s = shaders.Get(i); s->ownedByList)
            delete s;
}

// Completes the adding of a shader: made is the result of its CreateFrom call, and anything but 0
// takes the shader off the list before it is deleted, so no slot points to freed memory.
CtbxGLSLShader* CtbxGLSLProgram::adopt(CtbxGLSLShader* s, int made)
{
    if (made == 0)
        return s;
    shaders.Remove(s);
    delete s;
    return nullptr;
}

// The compile flag is 0, so a non-null result means the text was loaded; GLSL errors first appear
// in Link.
CtbxGLSLShader* CtbxGLSLProgram::AddFromFile(const char* path, uint32_t stage)
{
    if (!path || !stage)
        return nullptr;
    CtbxGLSLShader* s = shaders.Add();
    return s ? adopt(s, s->CreateFromFile(path, stage, 0)) : nullptr;
}

CtbxGLSLShader* CtbxGLSLProgram::AddFromTextString(const char* text, uint32_t stage)
{
    if (!text || !stage)
        return nullptr;
    CtbxGLSLShader* s = shaders.Add();
    return s ? adopt(s, s->CreateFromTextString(text, stage, 0)) : nullptr;
}

CtbxGLSLShader* CtbxGLSLProgram::AddFromResource(uint32_t id, const char* type, void* module, uint32_t stage)
{
    if (!type || !stage)
        return nullptr;
    CtbxGLSLShader* s = shaders.Add();
    return s ? adopt(s, s->CreateFromRes(id, type, module, stage, 0)) : nullptr;
}

CtbxGLSLShader* CtbxGLSLProgram::AddVertFile(const char* p) { return AddFromFile(p, GL_VERTEX_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddVertTextString(const char* t) { return AddFromTextString(t, GL_VERTEX_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddVertRes(uint32_t id, const char* type, void* m) { return AddFromResource(id, type, m, GL_VERTEX_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddFragFile(const char* p) { return AddFromFile(p, GL_FRAGMENT_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddFragTextString(const char* t) { return AddFromTextString(t, GL_FRAGMENT_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddFragRes(uint32_t id, const char* type, void* m) { return AddFromResource(id, type, m, GL_FRAGMENT_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddGeometryFile(const char* p) { return AddFromFile(p, GL_GEOMETRY_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddGeometryTextString(const char* t) { return AddFromTextString(t, GL_GEOMETRY_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddGeometryRes(uint32_t id, const char* type, void* m) { return AddFromResource(id, type, m, GL_GEOMETRY_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddTessEvalFile(const char* p) { return AddFromFile(p, GL_TESS_EVALUATION_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddTessEvalTextString(const char* t) { return AddFromTextString(t, GL_TESS_EVALUATION_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddTessEvalRes(uint32_t id, const char* type, void* m) { return AddFromResource(id, type, m, GL_TESS_EVALUATION_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddComputeFile(const char* p) { return AddFromFile(p, GL_COMPUTE_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddComputeTextString(const char* t) { return AddFromTextString(t, GL_COMPUTE_SHADER); }
CtbxGLSLShader* CtbxGLSLProgram::AddComputeRes(uint32_t id, const char* type, void* m) { return AddFromResource(id, type, m, GL_COMPUTE_SHADER); }

// Load failures show up only through Link: a stage that did not load is no longer in the list, and
// Link works with the remaining shaders or returns kFail when there are none. Shaders added
// earlier take part too.
int CtbxGLSLProgram::CreateFromVertFragFiles(const char* v, const char* f)
{
    AddVertFile(v);
    AddFragFile(f);
    return Link(1);
}

int CtbxGLSLProgram::CreateFromVertFragTextStrings(const char* v, const char* f)
{
    AddVertTextString(v);
    AddFragTextString(f);
    return Link(1);
}

int CtbxGLSLProgram::CreateFromVertFragRes(uint32_t v, uint32_t f, const char* type, void* module)
{
    AddVertRes(v, type, module);
    AddFragRes(f, type, module);
    return Link(1);
}

int CtbxGLSLProgram::CreateFromComputeFile(const char* p)
{
    AddComputeFile(p);
    return Link(1);
}

int CtbxGLSLProgram::CreateFromComputeRes(uint32_t id, const char* type, void* module)
{
    AddComputeRes(id, type, module);
    return Link(1);
}

// The old program goes first, so any failure leaves program and linked at 0. Shaders keep their GL
// objects after linking, which lets a relink compile just those whose name is 0.
int CtbxGLSLProgram::Link(int)
{
    linked = 0;
    linkLog.Destroy();
    if (program)
        glDeleteProgram(program);
    program = 0;
    if (shaders.GetCount() == 0) {
        log(3, "LINK() PASS2 - NO SHADERS");
        return kFail;
    }
    const int n = std::min(shaders.GetCount(), kMaxAttached);
    for (int i = 0; i < n; ++i) {
        CtbxGLSLShader* s = shaders.Get(i);
        if (!s->name && s->glCompile(1) != 0) {
            log(3, "Error compiling shader [%s]", s->path ? s->path : "--mem--");
            return kFail;
        }
    }
    program = glCreateProgram();
    if (!program) {
        log(3, "Error creating program");
        return kFail;
    }
    for (int i = 0; i < n; ++i)
        glAttachShader(program, shaders.Get(i)->name);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != 1) {
        // The info log is lost with the program, so it is copied before the delete.
        linkLog.Fill(program, 1);
        glDeleteProgram(program);
        program = 0;
        return kFail;
    }
    linked = 1;
    return 0;
}

// With checkFlag set, the call looks at the write times of the shader files and may relink. A
// relink makes a new program object, so uniform locations fetched before must be looked up again
// and values set again; a failed one makes Use return kFail.
int CtbxGLSLProgram::Use(int checkFlag)
{
    if (checkFlag)
        CheckForFileChanges();
    if (!program)
        return kFail;
    glUseProgram(program);
    return 0;
}

int CtbxGLSLProgram::UnUse()
{
    glUseProgram(0);
    ++unUseCount;
    return 0;
}

// Returns how many shaders changed, whether or not the reload and relink succeeded. The waits
// block the caller: two changed files cost 30 ms each plus 30 ms before Link, 90 ms at least.
int CtbxGLSLProgram::CheckForFileChanges()
{
    int reloaded = 0;
    for (int i = 0; i < shaders.GetCount(); ++i) {
        CtbxGLSLShader* s = shaders.Get(i);
        if (s->CheckForFileChange()) {
            settle();
            s->Reload();
            ++reloaded;
        }
    }
    if (!reloaded)
        return 0;
    log("CHANGES... relink...");
    settle();
    Link(1);
    return reloaded;
}

int CtbxGLSLProgram::debugLog()
{
    for (int i = 0; i < linkLog.GetCount(); ++i)
        log("[ERROR] [%3d] = %s", i + 1, linkLog.GetText(i));
    return linkLog.GetCount();
}

// -1 stands for no program, no name or no such active uniform; glUniform calls ignore location -1
// without an error.
int CtbxGLSLProgram::GetUniformPos(const char* name) const
{
    return program && name ? glGetUniformLocation(program, name) : -1;
}

CtbxGLSLUniformList::CtbxGLSLUniformList()
    : tbx("CtbxGLSLUniformList", nullptr), blocks(sizeof(etbxGLSLUNIFORMBLOCK*), 0)
{
}

CtbxGLSLUniformList::~CtbxGLSLUniformList()
{
    Destroy();
}

// A block is one allocation with its uniforms behind it, so one free releases both; pointers from
// GetBlock or FindUniformByName end here.
void CtbxGLSLUniformList::Destroy()
{
    for (int i = 0; i < GetBlockCount(); ++i)
        std::free(GetBlock(i));
    blocks.laDeleteAll();
}

etbxGLSLUNIFORMBLOCK* CtbxGLSLUniformList::GetBlock(int i) const
{
    void* slot = i >= 0 ? blocks.laGetAddress(static_cast<size_t>(i)) : nullptr;
    return slot ? *static_cast<etbxGLSLUNIFORMBLOCK**>(slot) : nullptr;
}

// n may be 0, which gives a block with no uniforms. The memory is zeroed, so fields that Process
// does not set read as 0.
etbxGLSLUNIFORMBLOCK* CtbxGLSLUniformList::AllocBlock(int n)
{
    if (n < 0)
        return nullptr;
    const size_t bytes = sizeof(etbxGLSLUNIFORMBLOCK) + sizeof(etbxGLSLUNIFORM) * static_cast<size_t>(n);
    auto* b = static_cast<etbxGLSLUNIFORMBLOCK*>(std::calloc(1, bytes));
    void* slot = b ? blocks.laAdd(1, 1) : nullptr;
    if (!slot) {
        std::free(b);
        return nullptr;
    }
    b->count = n;
    *static_cast<etbxGLSLUNIFORMBLOCK**>(slot) = b;
    return b;
}

// Block 0 holds the program's active uniforms and the named blocks follow, block bi at position bi
// + 1 as long as the allocations work. Destroy runs first, so a null or unlinked program still
// empties the list.
int CtbxGLSLUniformList::Process(CtbxGLSLProgram* p)
{
    Destroy();
    if (!p || !p->program)
        return 0;
    const GLuint prog = p->program;
    GLint active = 0;
    glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &active);
    if (etbxGLSLUNIFORMBLOCK* def = AllocBlock(active)) {
        for (GLint i = 0; i < active; ++i) {
            etbxGLSLUNIFORM& u = def->uniforms[i];
            GLsizei len = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(prog, static_cast<GLuint>(i), sizeof u.name, &len, &size, &type, u.name);
            u.nameLength = len, u.arraySize = size, u.type = type;
            // GL counts members of named blocks among the active uniforms, so they appear here
            // too; their location is -1, as they take their values from a buffer.
            u.location = glGetUniformLocation(prog, u.name);
        }
    }
    GLint blockCount = 0;
    glGetProgramiv(prog, GL_ACTIVE_UNIFORM_BLOCKS, &blockCount);
    for (GLint bi = 0; bi < blockCount; ++bi) {
        GLint members = 0, dataSize = 0;
        glGetActiveUniformBlockiv(prog, static_cast<GLuint>(bi), GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &members);
        glGetActiveUniformBlockiv(prog, static_cast<GLuint>(bi), GL_UNIFORM_BLOCK_DATA_SIZE, &dataSize);
        etbxGLSLUNIFORMBLOCK* b = AllocBlock(members);
        if (!b)
            continue;
        glGetActiveUniformBlockName(prog, static_cast<GLuint>(bi), sizeof b->name, nullptr, b->name);
        b->dataSize = dataSize;
        std::vector<GLint> indices(static_cast<size_t>(members));
        glGetActiveUniformBlockiv(prog, static_cast<GLuint>(bi), GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES,
                                  indices.data());
        for (GLint k = 0; k < members; ++k) {
            etbxGLSLUNIFORM& u = b->uniforms[k];
            const GLuint index = static_cast<GLuint>(indices[static_cast<size_t>(k)]);
            GLsizei len = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(prog, index, sizeof u.name, &len, &size, &type, u.name);
            u.nameLength = len, u.arraySize = size, u.type = type;
            // Offset and strides are in bytes. In a std140 block a float array has stride 16, so
            // element 2 lies 32 bytes after the array's offset.
            glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_OFFSET, &u.offset);
            glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &u.arrayStride);
            glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &u.matrixStride);
            // For block members this field carries the uniform's index, so it must not go to
            // glUniform calls.
            u.location = static_cast<int32_t>(index);
        }
    }
    return GetBlockCount();
}

// An exact compare in block order, so the first block with the name wins. blockOut is written only
// on a match.
etbxGLSLUNIFORM* CtbxGLSLUniformList::FindUniformByName(const char* name, etbxGLSLUNIFORMBLOCK** blockOut)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < GetBlockCount(); ++i) {
        etbxGLSLUNIFORMBLOCK* b = GetBlock(i);
        for (int k = 0; k < b->count; ++k)
            if (!std::strcmp(b->uniforms[k].name, name)) {
                if (blockOut)
                    *blockOut = b;
                return &b->uniforms[k];
            }
    }
    return nullptr;
}

namespace {

struct TypeRow {
    uint32_t type;
    const char* text;
    int bytes;
};

// For float and integer types, bytes is the tightly packed size, without the padding a uniform
// block may add: a mat3 is 9 floats, 36 bytes here, but takes 48 in std140.
constexpr TypeRow kTypes[] = {
    {0x1404, "GL_INT", 4}, {0x1405, "GL_UNSIGNED_INT", 4}, {0x1406, "GL_FLOAT", 4},
    {0x8B50, "GL_FLOAT_VEC2", 8}, {0x8B51, "GL_FLOAT_VEC3", 12}, {0x8B52, "GL_FLOAT_VEC4", 16},
    {0x8B53, "GL_INT_VEC2", 8}, {0x8B54, "GL_INT_VEC3", 12}, {0x8B55, "GL_INT_VEC4", 16},
    {0x8B56, "GL_BOOL", 1}, {0x8B57, "GL_BOOL_VEC2", 2}, {0x8B58, "GL_BOOL_VEC3", 3}, {0x8B59, "GL_BOOL_VEC4", 4},
    {0x8B5A, "GL_FLOAT_MAT2", 16}, {0x8B5B, "GL_FLOAT_MAT3", 36}, {0x8B5C, "GL_FLOAT_MAT4", 64},
    {0x8B65, "GL_FLOAT_MAT2x3", 24}, {0x8B66, "GL_FLOAT_MAT2x4", 32}, {0x8B67, "GL_FLOAT_MAT3x2", 24},
    {0x8B68, "GL_FLOAT_MAT3x4", 48}, {0x8B69, "GL_FLOAT_MAT4x2", 32}, {0x8B6A, "GL_FLOAT_MAT4x3", 48},
    {0x8DC6, "GL_UNSIGNED_INT_VEC2", 8}, {0x8DC7, "GL_UNSIGNED_INT_VEC3", 12}, {0x8DC8, "GL_UNSIGNED_INT_VEC4", 16},
};

const TypeRow* row(uint32_t type)
{
    for (const TypeRow& r : kTypes)
        if (r.type == type)
            return &r;
    return nullptr;
}

} // namespace

// Types without a row, such as samplers, give 0, so check the result before using it as a divisor
// or a stride.
int CtbxGLSLUniformList::GetUniformByteSize(uint32_t type)
{
    const TypeRow* r = row(type);
    return r ? r->bytes : 0;
}

const char* CtbxGLSLUniformList::GetUniformTypeText(uint32_t type)
{
    const TypeRow* r = row(type);
    return r ? r->text : "Unknown";
}
