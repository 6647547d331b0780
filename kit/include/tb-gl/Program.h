// A GLSL program: its shaders, the GL program linked from them, the parsed
// log of a failed link and a cache of uniform locations by name.
//
// Every operation makes GL calls on the calling thread, which must have the
// context current that the program was (or will be) linked in, with the
// library started there (tb::glsl::initLib). Diagnostics go to the
// application log; nothing is thrown.
#pragma once
#include "tb-gl/ErrorList.h"
#include "tb-gl/Shader.h"
#include "tb-gl/api.h"
#include "tb/log.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tb::glsl {

class TBGL_API Program : public tb::log::Obj {
public:
    Program();
    // Frees the cache and the error list only: the shaders and the GL
    // program are released by Destroy, with the context current.
    virtual ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const char* logObjName() const override;

    // The program takes ownership of the shader; nothing is compiled yet.
    bool AttachShader(Shader* shader);
    // Each appends a new shader even when its source is unusable, so the
    // fault shows at the next Link.
    bool AddFile(const std::filesystem::path& path, ShaderType type);
    bool AddResource(int id, ShaderType type, const std::string& resourceType, void* module);
    bool AddText(const std::string& text, ShaderType type);

    // Vertex stage first, fragment second, then Link(true). Never null; the
    // caller tests isLinked or the result of Use.
    static Program* CreateFromVertFragFiles(const std::filesystem::path& vertex,
                                            const std::filesystem::path& fragment);
    static Program* CreateFromVertFragText(const char* vertexText, const char* fragmentText);
    // A null module is the main program; an empty type is "GLSL".
    static Program* CreateFromVertFragResources(int vertexId, int fragmentId, std::string resourceType,
                                                void* module);

    // Drops the previous GL program first, so a failed relink leaves
    // nothing to draw with.
    bool Link(bool checkCompileLog);
    // With `reload`, relinks first when a source file changed on disk.
    // False when the program has no GL program (nothing is made current).
    bool Use(bool reload);
    void UnUse();
    bool isLinked() const;
    unsigned getHandle() const;
    // Destroys and deletes the shaders and the GL program; the object can
    // be given sources and linked again.
    void Destroy();
    bool validate();
    // These act on the GL program that exists now; the next Link makes a
    // new one without them.
    void bindAttribLocation(unsigned index, const char* name);
    void bindFragDataLocation(unsigned colorNumber, const char* name);

    // -1 when the program has no GL program or GL does not know the name;
    // GL is asked once per link for each name.
    int getUniformLocation(const char* name);
    void findUniformLocations();

    // Each sets the uniform of that name in the program current in the
    // context: Use first.
    void setUniform1f(const char* name, float x);
    void setUniform2f(const char* name, float x, float y);
    void setUniform3f(const char* name, float x, float y, float z);
    void setUniform4f(const char* name, float x, float y, float z, float w);
    void setUniform1i(const char* name, int x);
    void setUniform2i(const char* name, int x, int y);
    void setUniform3i(const char* name, int x, int y, int z);
    void setUniform1bool(const char* name, bool b);
    void setUniform1ui(const char* name, unsigned x);
    void setUniform1iv(const char* name, int* values, int count);
    void setUniform2iv(const char* name, int* values, int count);
    void setUniform3iv(const char* name, int* values, int count);
    void setUniform4iv(const char* name, int* values, int count);
    void setUniform1fv(const char* name, float* values, int count);
    void setUniform2fv(const char* name, float* values, int count);
    void setUniform3fv(const char* name, float* values, int count);
    void setUniform4fv(const char* name, float* values, int count);
    void setUniformMat3fv(const char* name, float* values, int count, int transpose);
    void setUniformMat4fv(const char* name, float* values, int count, int transpose);

    // To the application log, for a person looking at a program.
    void printActiveUniforms();
    void printActiveUniformBlocks();
    void printActiveAttribs();
    // "vec4", "mat4"...; "?" for a type without a name here.
    static const char* getTypeString(unsigned glType);

    ShaderList shaders;  // owned (see Destroy)
    ErrorList errors;    // the last failed link's log
    unsigned handle = 0;
    // Looked up by the caller's text without making a string of it.
    std::map<std::string, int, std::less<>> uniforms;
};

// A program linked from a vertex and a fragment text at construction.
class TBGL_API VertFrag_Program : public Program {
public:
    VertFrag_Program(const char* vertexText, const char* fragmentText);
    ~VertFrag_Program() override;
};

} // namespace tb::glsl
