// Where a shader's GLSL text comes from: a file on disk (watched for
// rewrites, for hot reload), a module resource, or text in memory.
#pragma once
#include "tb-gl/api.h"
#include "tb/log.h"

#include <filesystem>
#include <string>

namespace tb::glsl {

// The values are the GL shader-type constants.
enum class ShaderType : unsigned {
    None = 0,
    Vertex = 0x8B31,
    Fragment = 0x8B30,
    Geometry = 0x8DD9,
    TessControl = 0x8E88,
    TessEvaluation = 0x8E87,
    Compute = 0x91B9,
};

// "Vertex", "Tessellation Control"...; "None" for any other value.
TBGL_API std::string GetShaderTypeStringName(ShaderType type);

class TBGL_API ShaderStorage : public tb::log::Obj {
public:
    ShaderStorage();
    virtual ~ShaderStorage();
    ShaderStorage(const ShaderStorage&) = delete;
    ShaderStorage& operator=(const ShaderStorage&) = delete;

    const char* logObjName() const override;
    virtual bool HasChanged();
    virtual void Destroy();
    // The source text and its length; null (length 0) when there is none.
    virtual const char* GetContent(int* length);
    virtual const std::string& getSrcPath() const;
    const std::string& getSrcCode() const;

    std::string srcCode;
    std::string srcPath;  // the file of a file source, else empty
};

#ifdef TBGL_EARLIER
} // namespace tb::glsl
#include "tb-gl/earlier/ShaderFile.h"
namespace tb::glsl {
#else
class TBGL_API ShaderFile : public ShaderStorage {
public:
    explicit ShaderFile(const std::filesystem::path& path);
    ~ShaderFile() override;

    const char* logObjName() const override;
    // True while the file's last-write time differs from the one of the
    // last read. A file that cannot be queried (other than by being
    // missing) counts as unchanged.
    bool HasChanged() override;
    void Destroy() override;
    // Rereads the file first.
    const char* GetContent(int* length) override;

    // False, with a line in the application log, for an empty or missing
    // path. A failing existence query other than "not found" throws.
    bool Open(const std::filesystem::path& path);
    bool UpdateContent();

    // The lower-cased suffix that names the shader type: ".vert",
    // ".vert.glsl", "_vert.glsl"...; "" without extension.
    static std::string GetExtension(const std::filesystem::path& path);
    static ShaderType GetTypeByFilePath(const std::filesystem::path& path);

    std::filesystem::path path;
    std::filesystem::file_time_type lastWriteTime{};  // {} = none
};
#endif

class TBGL_API ShaderResource : public ShaderStorage {
public:
    // A null module is the main program; an empty type is "GLSL".
    ShaderResource(int id, const std::string& resourceType, void* module);
    ~ShaderResource() override;

    const char* logObjName() const override;
    const char* GetContent(int* length) override;
};

class TBGL_API ShaderText : public ShaderStorage {
public:
    explicit ShaderText(const std::string& text);
    ~ShaderText() override;

    const char* logObjName() const override;
    const char* GetContent(int* length) override;
};

} // namespace tb::glsl
