// The server's interface folder: its handle, and which of the routes' first
// path segments name something at its top level.
//
// Files are served before routes and hide a route of the same path, so every
// routed request would look for a file first, and find none nearly always.
// Instead the folder is watched (or, while it is missing, its nearest
// folder that exists, for it to appear): a request whose first segment is a
// route's and names nothing in the folder cannot find a file there and skips
// the look. Any change the watch reports is taken in on the reading thread
// before the requests that arrived with it, so a file made before a request
// is sent hides its route as it always did. Without a watch (the system
// refused one) every request looks, as before.
//
// set and setRouteHeads come before the serving starts (setRouteHeads only
// once); handle, mayHold and changed may run on any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orx::net::http {

class UiFolder {
public:
    UiFolder();
    ~UiFolder();
    UiFolder(const UiFolder&) = delete;
    UiFolder& operator=(const UiFolder&) = delete;

    // The folder, opened now if it exists and otherwise when it appears.
    void set(const std::string& folder);
    // The open folder; -1 while it cannot be opened.
    int handle();
    // Readable when the watch has something to report (-1 without a watch).
    int eventHandle() const { return events_; }
    // Takes in what the watch reports.
    void changed();
    // Takes in what the watch has reported by now, if anything: a request
    // read after a change in the folder is answered as the change left it,
    // even when it came in before the change's report was looked at.
    void takeReported();
    // The first segments of the routes' paths, the only ones mayHold knows.
    void setRouteHeads(const std::vector<std::string>& heads);
    // False only when no file can be found at `path` beneath the folder.
    bool mayHold(std::string_view path) const;

private:
    struct Head {
        std::string name;
        std::atomic<bool> present{true};
    };

    bool watching() const { return watched_.load(std::memory_order_acquire); }
    // Under mutex_: opens the folder if it is not yet, watches it or its
    // nearest folder that exists, and looks at each head again.
    void refresh();
    bool openFolder();
    // The folder watched when it is an ancestor of the folder; empty when
    // the watch is on the folder itself, or there is none.
    std::filesystem::path watchFolderOrAncestor();
    // Whether the folder on the way from `ancestor` to the folder exists:
    // then a watch on `ancestor` would never hear of what is made below it.
    bool nextOnTheWayExists(const std::filesystem::path& ancestor) const;
    void lookAtHeads();
    void drain();

    int events_ = -1;
    std::atomic<int> folderFd_{-1};
    std::atomic<bool> watched_{false};
    std::unique_ptr<Head[]> heads_;
    size_t headCount_ = 0;
    std::mutex mutex_;
    std::string path_;  // guarded by mutex_
    int watch_ = -1;    // guarded by mutex_
    bool onFolder_ = false; // guarded by mutex_: the watch is on the folder itself
};

} // namespace orx::net::http
