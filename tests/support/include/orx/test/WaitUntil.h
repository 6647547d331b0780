// Tests wait for conditions, not for times: a condition polled until it
// holds, or until a generous bound runs out, so that a fault shows as a
// failure rather than a hang. This is the tests' one polling loop; a test
// that must pump messages or step frames between looks does so in `cond`.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orx::test {

// Whether `cond` holds within `limit`, asked every `every` (a condition that
// asks a server over the network wants a longer pause than a flag does).
inline bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(1))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace orx::test
