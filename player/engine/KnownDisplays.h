// The desktop's displays as the main thread last read them. It reads them
// where the X server's notices about them arrive, once a change has settled,
// and hands them here: the GL thread and the network threads look them up
// without a connection of their own to the server (opening one may wait on
// a busy server, and losing it would end the program).
//
// A display keeps its name (DISPLAYn) for the player's life, so that a cue
// stays on the projector its target named: the displays there at the start
// are numbered in the platform's order; one that goes keeps its number, and
// takes it back when it comes again (the same monitor, known by the
// platform's name of it); one never seen before takes the next number. The
// list is in the order of the numbers.
//
// Lock: `mutex` is a leaf, guarding `list` and `seen`; it may be taken under
// the show lock.
#pragma once
#include "orx/util.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orx {

class KnownDisplays {
public:
    // Reads the displays on the constructing thread (the main thread's
    // start-up; a test's own thread), so that there is a list before the
    // first change is told.
    KnownDisplays()
    {
        DisplayList first;
        first.Fill();
        set(std::move(first));
    }
    explicit KnownDisplays(DisplayList first) { set(std::move(first)); }

    // Main thread: the displays as they are now, in the platform's order.
    void set(DisplayList now)
    {
        std::lock_guard lock(mutex);
        // Each number once, were the platform to give two monitors one name.
        std::vector<size_t> numbers;
        for (DisplayInfo& d : now.displays) {
            size_t n = 0;
            while (n < seen.size() &&
                   (seen[n] != d.monitorName || std::find(numbers.begin(), numbers.end(), n) != numbers.end()))
                ++n;
            if (n == seen.size())
                seen.push_back(d.monitorName);
            numbers.push_back(n);
            d.name = "DISPLAY" + std::to_string(n + 1);
        }
        std::stable_sort(now.displays.begin(), now.displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
            return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
        });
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
    DisplayList list;              // guarded by mutex
    std::vector<std::string> seen; // guarded by mutex: the monitor named DISPLAYn at n-1
};

} // namespace orx
