// The module log's lines while the object lives: it opens the log on a
// callback (and on a file, when given one) and closes it at the end. Lines
// are kept as written, behind their "%12.3f " seconds stamp; the queries
// compare the text after the stamp. Any thread may log while a test asks.
#pragma once

#include "tb/log.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orx::test {

class LogLines {
public:
    explicit LogLines(const std::filesystem::path& file = {})
    {
        log_Open(file, [this](const char* line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { log_Open({}, {}); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // What a stamped line says: the text after its stamp.
    static std::string text(const std::string& stamped)
    {
        return stamped.size() < kStampSize ? std::string() : stamped.substr(kStampSize);
    }

    // The texts of all lines so far, in the order they were written.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.reserve(lines_.size());
        for (const std::string& l : lines_)
            out.push_back(text(l));
        return out;
    }
    bool has(const std::string& line) const { return count(line) > 0; }
    size_t count(const std::string& line) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return text(l) == line; }));
    }
    // The texts that start with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix) const
    {
        std::vector<std::string> found = lines();
        std::erase_if(found, [&](const std::string& l) { return l.rfind(prefix, 0) != 0; });
        return found;
    }
    // How many lines end with `tail`, stamp included: a tail longer than
    // the text reaches into the stamp.
    size_t countEndingWith(const std::string& tail) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        }));
    }
    // The seconds stamp of the first line that is `line`; -1 when none is.
    double stampOf(const std::string& line) const
    {
        std::lock_guard lock(mutex_);
        for (const std::string& l : lines_)
            if (text(l) == line)
                return std::stod(l.substr(0, kStampSize - 1));
        return -1;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // The texts so far, as lines() gives them, leaving none behind: each
    // step of a test then sees only what it caused.
    std::vector<std::string> take()
    {
        std::vector<std::string> stamped;
        {
            std::lock_guard lock(mutex_);
            stamped.swap(lines_);
        }
        for (std::string& l : stamped)
            l = text(l);
        return stamped;
    }

private:
    static constexpr size_t kStampSize = 13; // "%12.3f "

    // Guards lines_. The callback takes it inside the log's own mutex (log,
    // then this); nothing here logs while holding it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace orx::test
