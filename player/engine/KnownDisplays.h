// The desktop's displays as the main thread last read them. It reads them
// where the X server's notices about them arrive, once a change has settled,
// and hands them here: the GL thread and the network threads look them up
// without a connection of their own to the server (opening one may wait on
// a busy server, and losing it would end the program).
//
// Lock: `mutex` is a leaf, guarding `list` only; it may be taken under the
// show lock.
#pragma once
#include "orx/util.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orx {

class KnownDisplays {
public:
    // Reads the displays on the constructing thread (the main thread's
    // start-up; a test's own thread), so that there is a list before the
    // first change is told.
    KnownDisplays() { list.Fill(); }

    // Main thread: the displays as they are now.
    void set(DisplayList now)
    {
        std::lock_guard lock(mutex);
        list = std::move(now);
    }
    // Any thread.
    DisplayList get() const
    {
        std::lock_guard lock(mutex);
        return list;
    }
    std::optional<DisplayInfo> named(const std::string& name) const
    {
        std::lock_guard lock(mutex);
        for (const DisplayInfo& d : list.displays) {
            if (d.name == name)
                return d;
        }
        return std::nullopt;
    }

private:
    mutable std::mutex mutex;
    DisplayList list; // guarded by mutex
};

} // namespace orx
