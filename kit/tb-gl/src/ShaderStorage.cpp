/*
 * Supplies shader source text from a disk file, a module resource or a plain string behind one
 * interface, and maps file suffixes to shader types. The base class stands for a source with
 * nothing in it: no change and null content. The derived classes keep their text in srcCode and
 * hand out a pointer into it. The file source reads the disk again on every GetContent and
 * compares write times in HasChanged, so fetching the content is also what settles a reported
 * change. With TBGL_EARLIER defined, the file source and its helpers are not compiled here.
 */
#include "tb-gl/ShaderStorage.h"

#include "ShaderSuffix.h"
#include "tb-gl/File.h"
#include "tbxMM/stmmGeneral.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cctype>
#include <map>
#include <optional>
#include <system_error>

namespace tb::glsl {

// Shader::Compile casts a ShaderType straight to GLenum for glCreateShader, so the values must be
// equal. A mismatch stops the build here.
static_assert(static_cast<unsigned>(ShaderType::Vertex) == GL_VERTEX_SHADER);
static_assert(static_cast<unsigned>(ShaderType::Fragment) == GL_FRAGMENT_SHADER);
static_assert(static_cast<unsigned>(ShaderType::Geometry) == GL_GEOMETRY_SHADER);
static_assert(static_cast<unsigned>(ShaderType::TessControl) == GL_TESS_CONTROL_SHADER);
static_assert(static_cast<unsigned>(ShaderType::TessEvaluation) == GL_TESS_EVALUATION_SHADER);
static_assert(static_cast<unsigned>(ShaderType::Compute) == GL_COMPUTE_SHADER);

namespace {

namespace fs = std::filesystem;

const std::map<ShaderType, std::string> typeNames = {
    {ShaderType::None, "None"},
    {ShaderType::Vertex, "Vertex"},
    {ShaderType::Fragment, "Fragment"},
    {ShaderType::Geometry, "Geometry"},
    {ShaderType::TessControl, "Tessellation Control"},
    {ShaderType::TessEvaluation, "Tessellation Evaluation"},
    {ShaderType::Compute, "Compute"},
};

// Keys are lower case and include their leading dot or underscore, because lookups compare the
// whole string. Two-part suffixes need entries of their own: ".vert.glsl" is not found through
// ".vert".
const std::map<std::string, ShaderType> suffixTypes = {
    {".vs", ShaderType::Vertex},          {".vs.glsl", ShaderType::Vertex},
    {"_vs.glsl", ShaderType::Vertex},     {".vert", ShaderType::Vertex},
    {".vert.glsl", ShaderType::Vertex},   {"_vert.glsl", ShaderType::Vertex},
    {".gs", ShaderType::Geometry},        {".gs.glsl", ShaderType::Geometry},
    {"_gs.glsl", ShaderType::Geometry},   {".geom", ShaderType::Geometry},
    {".geom.glsl", ShaderType::Geometry}, {"_geom.glsl", ShaderType::Geometry},
    {".tcs", ShaderType::TessControl},    {".tcs.glsl", ShaderType::TessControl},
    {"_tcs.glsl", ShaderType::TessControl},
    {".tes", ShaderType::TessEvaluation}, {".tes.glsl", ShaderType::TessEvaluation},
    {"_tes.glsl", ShaderType::TessEvaluation},
    {".fs", ShaderType::Fragment},        {".fs.glsl", ShaderType::Fragment},
    {"_fs.glsl", ShaderType::Fragment},   {".frag", ShaderType::Fragment},
    {".frag.glsl", ShaderType::Fragment}, {"_frag.glsl", ShaderType::Fragment},
    {".cs", ShaderType::Compute},         {".cs.glsl", ShaderType::Compute},
    {"_cs.glsl", ShaderType::Compute},
};

#ifndef TBGL_EARLIER
// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up can be where char is signed.
std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file's last-write time: {} for an empty path or a missing file, and
// nothing when the query fails otherwise. Hot reload runs on the GL thread,
// where a file-system exception must never arrive.
std::optional<fs::file_time_type> lastWriteTimeOf(const fs::path& path)
{
    if (path.empty())
        return fs::file_time_type{};
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(path, ec);
    if (!ec)
        return t;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return fs::file_time_type{};
    return std::nullopt;
}

#endif

// The pointer belongs to `text` and holds until that string changes or dies. The length leaves out
// the terminating zero, and a null `length` is allowed.
const char* contentOf(const std::string& text, int* length)
{
    if (length)
        *length = static_cast<int>(text.size());
    return text.c_str();
}

} // namespace

// A value outside the table reads as "None".
std::string GetShaderTypeStringName(ShaderType type)
{
    auto it = typeNames.find(type);
    return it != typeNames.end() ? it->second : "None";
}

// --- ShaderStorage

ShaderStorage::ShaderStorage() = default;
ShaderStorage::~ShaderStorage() = default;

const char* ShaderStorage::logObjName() const
{
    return "tb::glsl::Storage";
}

bool ShaderStorage::HasChanged()
{
    return false;
}

void ShaderStorage::Destroy() {}

// Null tells Shader::Compile that there is no source, which differs from an empty text.
const char* ShaderStorage::GetContent(int* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

const std::string& ShaderStorage::getSrcPath() const
{
    return srcPath;
}

const std::string& ShaderStorage::getSrcCode() const
{
    return srcCode;
}

ShaderType typeOfSuffix(const std::string& suffix)
{
    auto it = suffixTypes.find(suffix);
    return it != suffixTypes.end() ? it->second : ShaderType::None;
}

#ifndef TBGL_EARLIER
// --- ShaderFile

ShaderFile::ShaderFile(const fs::path& p)
{
    Open(p);
}

ShaderFile::~ShaderFile() = default;

const char* ShaderFile::logObjName() const
{
    return "tb::glsl::ShaderFile";
}

// A failed query counts as unchanged, so a passing file-system error triggers no reload. A deleted
// file differs from its stored time and reports a change until the content is fetched again; after
// that it stays quiet until the file returns.
bool ShaderFile::HasChanged()
{
    const std::optional<fs::file_time_type> now = lastWriteTimeOf(path);
    return now && *now != lastWriteTime;
}

// Clears only the path; srcPath and srcCode keep their last values.
void ShaderFile::Destroy()
{
    path.clear();
}

// Rereads the file each time, so a compile after an edit sees the new text. This also stores the
// new write time. The returned pointer is good only until the next call.
const char* ShaderFile::GetContent(int* length)
{
    UpdateContent();
    return contentOf(srcCode, length);
}

bool ShaderFile::Open(const fs::path& p)
{
    // Clearing first means that a rejected path leaves this object without a file.
    Destroy();
    if (p.empty()) {
        appmsg("[ERROR] ShaderFile::Open() / File empty");
        return false;
    }
    if (!fs::exists(p)) {
        appmsg("[ERROR] ShaderFile::Open() / File not found (%s)", p.c_str());
        return false;
    }
    path = p;
    srcPath = p.string();
    UpdateContent();
    return true;
}

bool ShaderFile::UpdateContent()
{
    // The time is taken before the read: a rewrite in between then shows as
    // one more change instead of being missed. A time that cannot be read
    // is stored as none, so the file reloads once it can be read again.
    lastWriteTime = lastWriteTimeOf(path).value_or(fs::file_time_type{});
    srcCode = tb::win::readTextFile(path);
    return true;
}

// Returns the lower-case suffix in the form the table uses. "sky.Frag.GLSL" has the stem
// "sky.Frag", so ".frag" and ".glsl" join to ".frag.glsl"; "sky_fs.glsl" gives "_fs.glsl";
// "sky.glsl" stays ".glsl", which names no type.
std::string ShaderFile::GetExtension(const fs::path& p)
{
    const std::string ext = lowered(p.extension().string());
    if (ext != ".glsl")
        return ext;
    // Two-part suffixes such as ".frag.glsl" and "_fs.glsl" name the stage.
    const std::string stem = p.stem().string();
    // A dot takes precedence over an underscore; the underscore is tried only when the stem has no
    // dot.
    size_t at = stem.rfind('.');
    if (at == std::string::npos)
        at = stem.rfind('_');
    return at == std::string::npos ? ext : lowered(stem.substr(at)) + ext;
}

ShaderType ShaderFile::GetTypeByFilePath(const fs::path& p)
{
    auto it = suffixTypes.find(GetExtension(p));
    return it != suffixTypes.end() ? it->second : ShaderType::None;
}

#endif

// --- ShaderResource

ShaderResource::ShaderResource(int id, const std::string& resourceType, void* module)
{
    // An empty type name selects the default "GLSL".
    const std::string type = resourceType.empty() ? "GLSL" : resourceType;
    int length = 0;
    const unsigned char* bytes = stmmGeneralGetResourceVector(module, static_cast<unsigned>(id), type.c_str(), &length);
    // Copied with its explicit length, since resource data need not end in a zero. If no data is
    // found the text stays empty, and GetContent returns an empty string rather than null.
    if (bytes)
        srcCode.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

ShaderResource::~ShaderResource() = default;

const char* ShaderResource::logObjName() const
{
    return "tb::glsl::Resource";
}

const char* ShaderResource::GetContent(int* length)
{
    return contentOf(srcCode, length);
}

// --- ShaderText

ShaderText::ShaderText(const std::string& text)
{
    // Keeps its own copy, so the caller's string may go away.
    srcCode = text;
}

ShaderText::~ShaderText() = default;

const char* ShaderText::logObjName() const
{
    return "tb::glsl::Text";
}

const char* ShaderText::GetContent(int* length)
{
    return contentOf(srcCode, length);
}

} // namespace tb::glsl
