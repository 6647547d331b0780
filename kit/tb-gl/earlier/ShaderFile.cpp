#include "tb-gl/ShaderStorage.h"

#include "OsFile.h"
#include "ShaderSuffix.h"
#include "tbx_64/appmsg.h"

namespace tb::glsl {

namespace {

// The file's last-write time, read on its open handle.
int64_t writeTimeOf(const tbgl_local::CstosFile& file)
{
    int64_t time = 0;
    int error = 0;
    if (!tbgl_local::getFileWriteTime(file.handle, time, error))
        appmsg("[ERROR] GetFileTime - err=%d", error);
    return time;
}

// Out of line: inlined, the compiler takes the open's refusal of a null
// path to mean the path's text may be null here.
__attribute__((noinline)) void cannotOpen(const std::string& path)
{
    appmsg("Change> ShaderFile(%s) : Cannot open file", path.c_str());
}

} // namespace

ShaderFile::ShaderFile(const std::string& p)
{
    Open(p);
}

ShaderFile::~ShaderFile() = default;

const char* ShaderFile::logObjName() const
{
    return "tb::glsl::ShaderFile";
}

const std::string& ShaderFile::getSrcPath() const
{
    return path;
}

bool ShaderFile::Open(const std::string& p)
{
    Destroy();
    if (p.empty() || !tbgl_local::stosFileExists(p.c_str()))
        return false;
    path = p;
    UpdateContent();
    return true;
}

void ShaderFile::Destroy()
{
    lastWriteTime = 0;
    path.clear();
}

bool ShaderFile::UpdateContent()
{
    if (path.empty())
        return false;
    tbgl_local::CstosFile file;
    if (file.OpenReadOnly(path.c_str()) != 0)
        return false;
    lastWriteTime = writeTimeOf(file);
    const uint64_t size = file.GetSize();
    if (size > 0) {
        srcCode.resize(size);
        // A file cut short since its size was taken keeps what was read.
        srcCode.resize(file.Read(srcCode.data(), size));
    }
    return true;
}

const char* ShaderFile::GetContent(int* length)
{
    UpdateContent();
    if (length)
        *length = static_cast<int>(srcCode.size());
    return srcCode.c_str();
}

bool ShaderFile::HasChanged()
{
    tbgl_local::CstosFile file;
    if (file.OpenReadOnly(path.c_str()) != 0) {
        cannotOpen(path);
        return true;
    }
    const int64_t now = writeTimeOf(file);
    if (now == lastWriteTime)
        return false;
    appmsg("Change> ShaderFile(%s) has changed", path.c_str());
    return true;
}

std::string ShaderFile::GetExtension(const std::string& p)
{
    const size_t dot = p.rfind('.');
    if (p.empty() || dot == std::string::npos)
        return "";
    std::string candidate = p.substr(dot);
    if (candidate != ".glsl")
        return candidate;
    // Two-part suffixes name the stage: ".vert.glsl", "_vert.glsl". An
    // earlier "." anywhere in the path wins over "_".
    if (dot == 0)
        return "";
    const size_t before = p.rfind('.', dot - 1);
    if (before != std::string::npos)
        return p.substr(before);
    const size_t underscore = p.rfind('_', dot - 1);
    if (underscore != std::string::npos)
        return p.substr(underscore);
    return "";
}

ShaderType ShaderFile::GetTypeByFilePath(const std::string& p)
{
    return typeOfSuffix(GetExtension(p));
}

} // namespace tb::glsl
