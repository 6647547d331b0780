// The NotchLC handler: the probe by codec tag and the program "norm".
#include "media/notchlc/NotchLC_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

namespace mh {

std::unique_ptr<orx::EMedia> NotchLC_EMediaHandler::newMedia() const { return std::make_unique<NotchLC_EMedia>(); }

orx::EMedia* NotchLC_EMediaHandler::OnLoadFile(const std::string& uid, const std::string& path,
                                               const std::string& audioPath, int)
{
    ScopeLog scope(this, "OnLoadFile(%s,%s)", uid.c_str(), path.c_str());
    return loadAs<NotchLC_EMedia>(uid, path, audioPath, false);
}

bool NotchLC_EMediaHandler::OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info)
{
    return probePooledVideo(path, "nclc", shortName(), info, max_texture_size);
}

bool NotchLC_EMediaHandler::OnGLStart()
{
    ScopeLog scope(this, "OnGLStart()");
    makeQuadArrays();
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    max_texture_size = side;
    if (!programs.count("norm"))
        programs["norm"] = orx::norm::createProgram();
    return true;
}

void NotchLC_EMediaHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
}

tb::glsl::Program* NotchLC_EMediaHandler::normProgram() const
{
    const auto it = programs.find("norm");
    return it == programs.end() ? nullptr : it->second;
}

} // namespace mh
