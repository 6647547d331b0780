// Change detection of a resource folder and its compilation into an archive.
// The checks run on the resource watcher thread, the apply passes and
// Compile on the GL worker; watchMutex keeps them from overlapping. No
// file-system error may leave a pass: the watcher's thread would end the
// process.
#include "tb-ui/res/Instance.h"

#include "core/Util.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace tbui::res {

namespace {

// False when the entry cannot be said to be there or gone (an error other
// than a missing file or folder).
bool stillThere(const fs::path& p, bool& gone)
{
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    gone = st.type() == fs::file_type::not_found;
    return !ec || gone;
}

} // namespace

std::string Instance::relativeName(const fs::path& p) const
{
    std::string s = p.string();
    std::replace(s.begin(), s.end(), '\\', '/');
    return s.size() >= folder.size() ? s.substr(folder.size()) : std::string();
}

void Instance::addNewFolderEntries()
{
    if (folder.empty())
        return;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (folderFiles.count(p))
            continue;
        std::error_code tec, sec;
        FileRec rec;
        rec.time = fs::last_write_time(p, tec);
        if (tec)
            rec.time = {};
        rec.regular = it->is_regular_file(sec) && !sec;
        folderFiles.emplace(p, rec);
    }
}

void Instance::populateFolderFiles()
{
    if (usingComp())
        return;
    std::lock_guard lock(watchMutex);
    addNewFolderEntries();
}

bool Instance::checkForResSourceChange()
{
    if (usingComp() || loadState != 100)
        return false;
    std::lock_guard lock(watchMutex);
    std::error_code ec;
    fs::file_time_type t = fs::last_write_time(sourcePath, ec);
    return !ec && t != sourceTime;
}

bool Instance::checkForChangesInFolderFiles()
{
    if (usingComp() || loadState != 100)
        return false;
    std::lock_guard lock(watchMutex);
    addNewFolderEntries();
    bool changed = false;
    for (const auto& [p, rec] : folderFiles) {
        bool gone = false;
        if (!stillThere(p, gone))
            continue;
        if (gone)
            return true;
        std::error_code ec;
        fs::file_time_type t = fs::last_write_time(p, ec);
        // An entry whose time cannot be read now keeps its last good time.
        if (!ec && t != rec.time)
            changed = true;
    }
    return changed;
}

void Instance::CallResSourceChange()
{
    if (usingComp() || loadState != 100)
        return;
    std::lock_guard lock(watchMutex);
    std::error_code ec;
    fs::file_time_type t = fs::last_write_time(sourcePath, ec);
    if (ec || t == sourceTime)
        return;
    sourceTime = t;
    Node* fresh = new Node("root");
    fresh->setInstance(this);
    std::vector<uint8_t> text;
    loadResource(nullptr, text, sourceName, true);
    text.push_back('\n');
    if (buildTree(fresh, text, false) && fresh->errors.empty()) {
        std::swap(root, fresh);
    }
    delete fresh;
}

void Instance::CallForChangesInFolderFiles()
{
    if (usingComp() || loadState != 100)
        return;
    std::lock_guard lock(watchMutex);
    addNewFolderEntries();
    for (auto it = folderFiles.begin(); it != folderFiles.end();) {
        bool gone = false;
        if (!stillThere(it->first, gone)) {
            ++it;
            continue;
        }
        if (gone) {
            it = folderFiles.erase(it);
            continue;
        }
        std::error_code ec;
        fs::file_time_type t = fs::last_write_time(it->first, ec);
        if (!ec && t != it->second.time) {
            it->second.time = t;
            PropagateFileChange(false, relativeName(it->first));
        }
        ++it;
    }
}

void Instance::PropagateFileChange(bool flag, const std::string& name)
{
    if (usingComp() || !root)
        return;
    for (size_t i = 0; i < resUsers.size(); ++i) {
        // Copied: a node that loads again may record a new pair.
        std::pair<std::string, std::string> use = resUsers[i];
        if (use.second != name)
            continue;
        if (Node* n = root->findNode(use.first))
            n->OnResourceChange(flag, name);
    }
}

bool Instance::Compile(fs::path archivePath)
{
    if (usingComp())
        return false;
    ResFile out;
    if (!out.BeginCreate(archivePath))
        return false;
    std::lock_guard lock(watchMutex);
    for (const auto& [p, rec] : folderFiles) {
        if (!rec.regular)
            continue;
        std::vector<uint8_t> bytes;
        readWholeFile(bytes, p);
        out.Feed(bytes, relativeName(p));
    }
    return out.Finish();
}

} // namespace tbui::res
