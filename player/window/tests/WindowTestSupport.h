// What the window tests share: the module log's lines, and the calling
// thread's message queue.
#pragma once
#include "plat/messages.h"
#include "tb/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace orx::test {

class LogLines {
public:
    LogLines()
    {
        log_Open({}, [this](const char* line) {
            std::lock_guard lock(m_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { log_Open({}, {}); }

    // How many lines end with `text` (the stamp comes first).
    int count(const std::string& text) const
    {
        std::lock_guard lock(m_);
        int n = 0;
        for (const std::string& l : lines_)
            n += l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(m_);
        lines_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

inline std::vector<plat::Msg> drainQueue()
{
    std::vector<plat::Msg> out;
    plat::Msg m;
    while (plat::peekMessage(&m))
        out.push_back(m);
    return out;
}

} // namespace orx::test
