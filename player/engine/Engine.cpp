#include "engine/Engine.h"

namespace orx {

Engine::Engine() : project(this) {}

Engine::~Engine() = default;

bool Engine::saveProject()
{
    std::lock_guard saving(saveMutex);
    std::filesystem::path file;
    {
        std::lock_guard lk(showMutex);
        file = projectFilePath;
    }
    tb::log::Obj::ScopeLog scope(&project, "SaveToFile(%s)", file.string().c_str());
    std::string text;
    {
        std::lock_guard lk(showMutex);
        if (!project.prepareSave(file, text))
            return false;
    }
    if (!project.writeSave(file, text))
        return false;
    std::lock_guard lk(showMutex);
    project.setFile(file);
    return true;
}

} // namespace orx
