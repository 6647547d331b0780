/*
 * Holds the open show's playlists and folder lists and finds cues by uid. Look-ups use a map of
 * positions that edits to a playlist do not update: each place is checked on use, a missing uid
 * falls back to a linear search, and a place that fails its check has the whole map rebuilt. A
 * finished load is moved in by adopt, which also points the playlists at their new project.
 */
#include "show/Project.h"

#include <algorithm>

namespace orx {

Project::Project(ShowContext* owner) : context(owner) {}

Project::~Project() { Destroy(); }

bool Project::Create()
{
    ScopeLog scope(this, "Create()");
    // Destroy clears targetFolders, so the defaults have to be added after it.
    Destroy();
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
    cuePlaces.clear();
    cuePlacesStale = true;
}

PlayList* Project::addPlayList(const std::string& listName, std::string uid)
{
    ScopeLog scope(this, "addPlayList()");
    // The vector holds a unique_ptr, so the returned pointer survives later additions. The cue
    // index needs no update: existing places do not shift, and new cues are found by the search on
    // a miss.
    PlayList* list = playlists.emplace_back(std::make_unique<PlayList>(this)).get();
    list->uid = uid.empty() ? std::to_string(context->nextUID()) : std::move(uid);
    list->name = listName;
    return list;
}

PlayListItem* Project::findItemByUID(const std::string& uid) const
{
    // Cues without a uid are not indexed.
    if (uid.empty())
        return searchCue(uid);
    if (cuePlacesStale)
        indexCues();
    auto it = cuePlaces.find(uid);
    if (it == cuePlaces.end()) {
        // A cue added since the index was built, or none at all.
        CuePlace place{};
        PlayListItem* cue = searchCue(uid, &place);
        if (cue)
            cuePlaces.emplace(uid, place);
        return cue;
    }
    if (PlayListItem* cue = cueAt(it->second, uid))
        return cue;
    // Cues were removed or moved since: once for all of them.
    indexCues();
    it = cuePlaces.find(uid);
    return it == cuePlaces.end() ? nullptr : cueAt(it->second, uid);
}

PlayListItem* Project::cueAt(const CuePlace& place, const std::string& uid) const
{
    if (place.list >= playlists.size() || !playlists[place.list])
        return nullptr;
    const auto& items = playlists[place.list]->items;
    // Bounds come first, as the list may have shrunk. After a is removed from a, b, c, the place 1
    // kept for b holds c, which the uid comparison rejects.
    if (place.item >= items.size() || !items[place.item] || items[place.item]->uid != uid)
        return nullptr;
    return items[place.item].get();
}

PlayListItem* Project::searchCue(const std::string& uid, CuePlace* place) const
{
    for (size_t l = 0; l < playlists.size(); ++l) {
        int index = -1;
        if (PlayListItem* item = playlists[l]->findItemByUID(uid, &index)) {
            if (place)
                *place = CuePlace{l, static_cast<size_t>(index)};
            return item;
        }
    }
    return nullptr;
}

void Project::indexCues() const
{
    cuePlaces.clear();
    for (size_t l = 0; l < playlists.size(); ++l) {
        if (!playlists[l])
            continue;
        const auto& items = playlists[l]->items;
        // try_emplace keeps the first place of a uid held twice, in the same list order that
        // searchCue follows.
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] && !items[i]->uid.empty())
                cuePlaces.try_emplace(items[i]->uid, CuePlace{l, i});
    }
    cuePlacesStale = false;
}

bool Project::removeMediaFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    const auto it = std::find(mediaFolders.begin(), mediaFolders.end(), folder);
    // Reported through error(), where removeTargetFolder just returns false.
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
    // `loaded` must be another project, since this empties the receiver before anything is moved.
    // It also marks the index stale, so the next look-up by uid builds it from the adopted lists.
    Destroy();
    target_path = std::move(loaded.target_path);
    target_name = std::move(loaded.target_name);
    name = std::move(loaded.name);
    path = std::move(loaded.path);
    audio_level = std::move(loaded.audio_level);
    mediaFolders = std::move(loaded.mediaFolders);
    targetFolders = std::move(loaded.targetFolders);
    // Only the unique_ptrs move; the playlists stay at their addresses, so pointers to them remain
    // valid.
    playlists = std::move(loaded.playlists);
    dict = std::move(loaded.dict);
    loadNotice = std::move(loaded.loadNotice);
    // A playlist reaches its project for the target it inherits and for
    // fresh uids.
    for (const auto& list : playlists)
        list->project = this;
    // A moved-from string is valid but its contents are unspecified, so the source is cleared
    // explicitly.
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
    // A folder already listed counts as success and gets no second entry.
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
