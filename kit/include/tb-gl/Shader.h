// One GLSL stage of a program: its type, its source and the GL shader
// object compiled from it; and the program's list of them.
#pragma once
#include "tb-gl/ErrorList.h"
#include "tb-gl/ShaderStorage.h"
#include "tb-gl/api.h"
#include "tb/log.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tb::glsl {

class TBGL_API Shader : public tb::log::Obj {
public:
    Shader();
    // Frees the source and the error list; the GL shader object is left to
    // its context.
    virtual ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    const char* logObjName() const override;
    unsigned GetHandle() const;

    // Each drops the previous source first. A file of type None takes its
    // type from the file name's suffix; a missing file still gives a source
    // (that fails to compile). Resource and text sources refuse None.
    bool File(const std::filesystem::path& path, ShaderType type);
    bool Resource(int id, ShaderType type, const std::string& resourceType, void* module);
    bool Text(const std::string& text, ShaderType type);

    bool HasChanged();
    // Makes a new GL shader object from the current source. With `checkLog`
    // a failed compile is logged, its log kept in `errors`, and false
    // returned; without it the object is kept whatever the driver said.
    bool Compile(bool checkLog);
    void Destroy();

    unsigned handle = 0;
    ShaderType type = ShaderType::None;
    ShaderStorage* storage = nullptr;  // owned
    ErrorList* errors = nullptr;       // owned; after a failed checked compile
    std::string name;
};

// The shaders of a program in attachment order. Destroy destroys and
// deletes every shader; the destructor deletes none.
class TBGL_API ShaderList : public std::vector<Shader*> {
public:
    ShaderList();
    ~ShaderList();
    ShaderList(const ShaderList&) = delete;
    ShaderList& operator=(const ShaderList&) = delete;

    int GetCount() const;
    Shader* Get(int i) const;
    Shader* operator()(int i) const;
    bool Add(Shader* shader);
    // How many shaders report a changed source.
    int CheckForChanges();
    void Destroy();
};

} // namespace tb::glsl
