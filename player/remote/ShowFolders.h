// The folders of the show that remote peers may write into: the media
// folders of the configuration and of the project, and the project folder.
#pragma once
#include "engine/ShowHost.h"

#include <filesystem>
#include <vector>

namespace orx::route {

// Without the show lock; the configuration's first.
inline std::vector<std::filesystem::path> mediaRoots(ShowHost& host)
{
    ShowState& show = host.showState();
    const ShowLock held(show);
    std::vector<std::filesystem::path> roots = show.config.mediaFolders;
    for (const std::string& folder : show.project.mediaFolders)
        roots.emplace_back(folder);
    return roots;
}

// Without the show lock: the project file's folder, then the configured one.
inline std::vector<std::filesystem::path> projectRoots(ShowHost& host)
{
    std::vector<std::filesystem::path> roots{host.projectFileFolder()};
    ShowState& show = host.showState();
    const ShowLock held(show);
    roots.insert(roots.end(), show.config.projectFolders.begin(), show.config.projectFolders.end());
    return roots;
}

} // namespace orx::route
