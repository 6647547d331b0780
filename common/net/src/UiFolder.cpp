// The interface folder's handle and the watch over its top level.
#include "UiFolder.h"

#include "plat/files.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace orx::net::http {

namespace {

// What changes the names at the folder's top level.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
// What may make a missing folder appear (or become readable) below.
constexpr uint32_t kAncestorEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isWatchableHead(const std::string& head)
{
    return !head.empty() && head != "." && head != "..";
}

std::string_view firstSegment(std::string_view path)
{
    return path.substr(0, path.find('/'));
}

} // namespace

UiFolder::UiFolder() : events_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

UiFolder::~UiFolder()
{
    plat::closeFolder(folderFd_.exchange(-1));
    if (events_ >= 0)
        ::close(events_);
}

void UiFolder::set(const std::string& folder)
{
    std::lock_guard lk(mutex_);
    path_ = folder;
    plat::closeFolder(folderFd_.exchange(-1));
    refresh();
}

int UiFolder::handle()
{
    const int fd = folderFd_.load(std::memory_order_acquire);
    if (fd >= 0 || watching())
        return fd;
    // Unwatched: the first request to find the folder keeps it.
    std::lock_guard lk(mutex_);
    openFolder();
    return folderFd_.load(std::memory_order_acquire);
}

void UiFolder::changed()
{
    drain();
    std::lock_guard lk(mutex_);
    refresh();
}

void UiFolder::takeReported()
{
    if (events_ < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    if (::read(events_, buffer, sizeof buffer) > 0)
        changed();
}

void UiFolder::setRouteHeads(const std::vector<std::string>& heads)
{
    std::vector<std::string> kept;
    for (const std::string& h : heads)
        if (isWatchableHead(h) && std::find(kept.begin(), kept.end(), h) == kept.end())
            kept.push_back(h);
    std::lock_guard lk(mutex_);
    heads_ = std::make_unique<Head[]>(kept.size());
    headCount_ = kept.size();
    for (size_t i = 0; i < kept.size(); ++i)
        heads_[i].name = kept[i];
    lookAtHeads();
}

bool UiFolder::mayHold(std::string_view path) const
{
    if (!watching())
        return true;
    const std::string_view segment = firstSegment(path);
    for (size_t i = 0; i < headCount_; ++i)
        if (heads_[i].name == segment)
            return heads_[i].present.load(std::memory_order_acquire);
    return true;
}

void UiFolder::refresh()
{
    // The folder, or one on the way to it, may be made between the look and
    // the watch: a watch left above it would then never hear of the folder.
    // Look again until the watch sits on the deepest folder that exists (a
    // few rounds; a folder made and removed faster than that is looked at
    // by the next change).
    for (int round = 0; round < 8; ++round) {
        if (folderFd_.load(std::memory_order_acquire) < 0)
            openFolder();
        const std::filesystem::path ancestor = watchFolderOrAncestor();
        if (ancestor.empty() || !nextOnTheWayExists(ancestor))
            break;
    }
    lookAtHeads();
}

bool UiFolder::nextOnTheWayExists(const std::filesystem::path& ancestor) const
{
    const std::filesystem::path folder = std::filesystem::path(path_).lexically_normal();
    const std::filesystem::path rest = folder.lexically_relative(ancestor);
    if (rest.empty() || rest.begin() == rest.end() || *rest.begin() == "..")
        return false;
    std::error_code ec;
    return std::filesystem::is_directory(ancestor / *rest.begin(), ec);
}

bool UiFolder::openFolder()
{
    if (folderFd_.load(std::memory_order_acquire) >= 0)
        return true;
    const int opened = path_.empty() ? -1 : plat::openFolder(path_);
    folderFd_.store(opened, std::memory_order_release);
    return opened >= 0;
}

// Adding a watch to what is watched already gives its number back; only a
// watch that moved to another folder lets the old one go, so the report of
// its going (which comes here again) settles at once.
std::filesystem::path UiFolder::watchFolderOrAncestor()
{
    if (events_ < 0)
        return {};
    const int fd = folderFd_.load(std::memory_order_acquire);
    int added = -1;
    std::filesystem::path ancestor;
    if (fd >= 0) {
        added = inotify_add_watch(events_, ("/proc/self/fd/" + std::to_string(fd)).c_str(), kFolderEvents);
    } else if (!path_.empty()) {
        std::filesystem::path p = std::filesystem::path(path_).lexically_normal();
        if (!p.has_filename())
            p = p.parent_path();
        while (added < 0) {
            p = p.has_parent_path() && p.parent_path() != p ? p.parent_path() : std::filesystem::path(".");
            added = inotify_add_watch(events_, p.c_str(), kAncestorEvents);
            if (added < 0 && ((errno != ENOENT && errno != ENOTDIR) || p == "." || p == p.root_path()))
                break;
        }
        if (added >= 0)
            ancestor = p;
    }
    if (watch_ >= 0 && watch_ != added)
        inotify_rm_watch(events_, watch_);
    watch_ = added;
    watched_.store(added >= 0, std::memory_order_release);
    return ancestor;
}

// A name that cannot be looked at counts as present: its request looks.
void UiFolder::lookAtHeads()
{
    const int fd = folderFd_.load(std::memory_order_acquire);
    for (size_t i = 0; i < headCount_; ++i) {
        struct stat st{};
        const bool absent = fd < 0 || (::fstatat(fd, heads_[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                                       (errno == ENOENT || errno == ENOTDIR));
        heads_[i].present.store(!absent, std::memory_order_release);
    }
}

void UiFolder::drain()
{
    alignas(inotify_event) char buffer[4096];
    while (::read(events_, buffer, sizeof buffer) > 0) {
    }
}

} // namespace orx::net::http
