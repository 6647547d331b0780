// The NotchLC handler: the probe by codec tag, the program "norm" and the
// decoder's programs.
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
    // Built here, as the GL side starts and before any show plays: built
    // by a clip, they would hold the picture on show while they compile.
    if (!gpu_programs) {
        auto built = std::make_shared<const notchlc::NotchLCPrograms>(
            [this](const std::string& text) { error("%s", text.c_str()); });
        if (built->ready())
            gpu_programs = std::move(built);
        else
            error("Cannot build the programs of the GPU decoder: NotchLC clips show nothing");
    }
    return true;
}

void NotchLC_EMediaHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
    gpu_programs.reset();
}

tb::glsl::Program* NotchLC_EMediaHandler::normProgram() const
{
    const auto it = programs.find("norm");
    return it == programs.end() ? nullptr : it->second;
}

} // namespace mh
