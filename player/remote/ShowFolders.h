// The folders of the show that remote peers may reach: the media folders
// (of the configuration and of the project) that media are played and
// pictured from, the write folders of config.xml (which no remote request
// changes) for uploads, transfers and deletes, and the project file folders
// (which no remote request changes either) for project files.
#pragma once
#include "engine/ShowAccess.h"
#include "remote/FolderGuard.h"

#include <filesystem>
#include <vector>

namespace orx::route {

// Without the show lock: the media folders, the configuration's first.
inline std::vector<std::filesystem::path> mediaRoots(ShowAccess& host)
{
    const ShowLock held(host.showState(), ShowLock::kReadOnly);
    std::vector<std::filesystem::path> roots = held.config().mediaFolders;
    for (const std::string& folder : held.project().mediaFolders)
        roots.emplace_back(folder);
    return roots;
}

// Without the show lock: the write folders that exist, resolved, the
// first one first.
inline std::vector<std::filesystem::path> writeRoots(ShowAccess& host)
{
    const std::filesystem::path data = host.showDataFolder();
    std::vector<std::filesystem::path> folders;
    {
        const ShowLock held(host.showState(), ShowLock::kReadOnly);
        folders = held.config().writableFolders(data);
    }
    return writableRoots(folders, data);
}

// Without the show lock: where project files are saved and loaded. The
// project file's own folder first (a bare name is taken there), then the
// "project_files" folders of config.xml named by an absolute path; never
// the project folders of the configuration, which a peer sets for
// browsing.
inline std::vector<std::filesystem::path> projectRoots(ShowAccess& host)
{
    std::vector<std::filesystem::path> folders;
    {
        const ShowLock held(host.showState(), ShowLock::kReadOnly);
        folders = held.config().projectFileFolders;
    }
    std::vector<std::filesystem::path> roots{host.projectFileFolder()};
    for (const std::filesystem::path& folder : folders)
        if (folder.is_absolute())
            roots.push_back(folder);
    return roots;
}

// Without the show lock: whether `file` (resolved) lies in a write folder,
// where any peer may have put it.
inline bool inWriteFolder(ShowAccess& host, const std::filesystem::path& file)
{
    return folderInside(file.parent_path().string(), writeRoots(host)).has_value();
}

} // namespace orx::route
