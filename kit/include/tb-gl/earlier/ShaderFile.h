// The file source of a shader in the earlier interface: read again at every
// compile, and changed whenever its last-write time differs from the one of
// the last read or it cannot be opened. Included by tb-gl/ShaderStorage.h.
#pragma once
#include "tb-gl/ShaderStorage.h"

#include <cstdint>
#include <string>

namespace tb::glsl {

class TBGL_API ShaderFile : public ShaderStorage {
public:
    // Opens the path; a file missing now keeps an empty path for good.
    explicit ShaderFile(const std::string& path);
    ~ShaderFile() override;

    const char* logObjName() const override;
    // Reports and answers true when the file cannot be opened, so that a
    // file being replaced relinks once it is back.
    bool HasChanged() override;
    // Forgets the path and the recorded time; the text read last stays.
    void Destroy() override;
    // Rereads the file first; an empty file leaves the text read last.
    const char* GetContent(int* length) override;
    const std::string& getSrcPath() const override;

    bool Open(const std::string& path);
    bool UpdateContent();

    // ".vert", ".vert.glsl", "_vert.glsl" ... as written (no case folding);
    // "" without a suffix or for a bare ".glsl".
    static std::string GetExtension(const std::string& path);
    static ShaderType GetTypeByFilePath(const std::string& path);

    std::string path;           // empty unless the file existed when opened
    int64_t lastWriteTime = 0;  // nanoseconds since the epoch at the last read; 0 = none
};

} // namespace tb::glsl
