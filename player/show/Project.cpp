#include "show/Project.h"

#include "orx/Config.h"

#include <algorithm>

namespace orx {

Project::Project(ShowContext* owner) : context(owner) {}

Project::~Project() { Destroy(); }

bool Project::Create()
{
    ScopeLog scope(this, "Create()");
    Destroy();
    context->showConfig().LoadFromFile({});
    targetFolders.push_back("$[kalx]");
    targetFolders.push_back("$[custom_targets]");
    return true;
}

void Project::Destroy()
{
    ScopeLog scope(this, "Destroy()");
    mediaFolders.clear();
    targetFolders.clear();
    playlists.clear();
    path.clear();
    name.clear();
}

PlayList* Project::addPlayList(const std::string& listName)
{
    ScopeLog scope(this, "addPlayList()");
    PlayList* list = playlists.emplace_back(std::make_unique<PlayList>(this)).get();
    list->uid = std::to_string(context->nextUID());
    list->name = listName;
    return list;
}

PlayListItem* Project::findItemByUID(const std::string& uid) const
{
    for (const auto& list : playlists) {
        if (PlayListItem* item = list->findItemByUID(uid))
            return item;
    }
    return nullptr;
}

bool Project::removeMediaFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    const auto it = std::find(mediaFolders.begin(), mediaFolders.end(), folder);
    if (it == mediaFolders.end())
        return error("Media folder (%s) not found", folder.c_str());
    mediaFolders.erase(it);
    return true;
}

void Project::keepFrom(const Project& open)
{
    target_path = open.target_path;
    target_name = open.target_name;
    audio_level = open.audio_level;
    dict = open.dict;
}

void Project::adopt(Project& loaded)
{
    Destroy();
    target_path = std::move(loaded.target_path);
    target_name = std::move(loaded.target_name);
    name = std::move(loaded.name);
    path = std::move(loaded.path);
    audio_level = std::move(loaded.audio_level);
    mediaFolders = std::move(loaded.mediaFolders);
    targetFolders = std::move(loaded.targetFolders);
    playlists = std::move(loaded.playlists);
    dict = std::move(loaded.dict);
    // A playlist reaches its project for the target it inherits and for
    // fresh uids.
    for (const auto& list : playlists)
        list->project = this;
    loaded.Destroy();
    loaded.target_path.clear();
    loaded.target_name.clear();
    loaded.audio_level.clear();
    loaded.dict.clear();
}

bool Project::addTargetFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    if (std::find(targetFolders.begin(), targetFolders.end(), folder) == targetFolders.end())
        targetFolders.push_back(folder);
    return true;
}

bool Project::removeTargetFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    const auto it = std::find(targetFolders.begin(), targetFolders.end(), folder);
    if (it == targetFolders.end())
        return false;
    targetFolders.erase(it);
    return true;
}

} // namespace orx
