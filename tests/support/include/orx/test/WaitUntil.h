// Tests wait for conditions, not for times: a condition polled until it
// holds, or until a generous bound runs out, so that a fault shows as a
// failure rather than a hang.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orx::test {

// Whether `cond` holds within `limit`, asked every millisecond.
inline bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace orx::test
