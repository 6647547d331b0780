/*
 * Keeps log lines in one string and hands the output as much of it as it accepts. add() only
 * queues and flush() alone writes; sent_ marks how far the output has got, so a line may go out in
 * parts. Nothing is locked here: log.cpp makes these calls under its fileMutex.
 */
#include "LogEcho.h"

#include <algorithm>

namespace tb::log::detail {

void LogEcho::set(std::FILE* stream)
{
    out_.close();
    queue_.clear();
    sent_ = 0;
    dropped_ = 0;
    carried_ = 0;
    full_ = false;
    if (stream)
        out_.open(fileno(stream));
}

void LogEcho::queue(const char* line, size_t n)
{
    queue_.append(line, n);
    queue_.push_back('\n');
    carried_ += n + 1;
}

void LogEcho::add(const char* line, size_t n)
{
    if (!out_.isOpen() || full_)
        return;
    char note[192];
    // carried_ counts queued bytes with their line ends, notes included, but not dropped lines.
    // With a limit of 100 and 90 carried, a 10-byte line makes 101 and ends the echo.
    if (limit_ > 0 && carried_ + n + 1 > limit_) {
        // The last line it gives: the rest is in the log file only.
        const int m = std::snprintf(note, sizeof note,
                                    "[ERROR] Log : standard output stops here, after %llu bytes; the log file goes on",
                                    static_cast<unsigned long long>(carried_));
        full_ = true;
        if (queue_.size() - sent_ + static_cast<size_t>(m) < kQueueBytes)
            queue(note, static_cast<size_t>(m));
        return;
    }
    const size_t held = queue_.size() - sent_;
    // After a drop the note needs room too, so that it goes in ahead of the line: with 262000
    // bytes held a 100-byte line fits, but not with a drop still untold (262293 against 262144).
    if (held + n + 1 + (dropped_ > 0 ? sizeof note : 0) > kQueueBytes) {
        ++dropped_;
        return;
    }
    if (dropped_ > 0) {
        const int m = std::snprintf(note, sizeof note,
                                    "[ERROR] Log : %llu lines dropped while standard output took none",
                                    static_cast<unsigned long long>(dropped_));
        queue(note, static_cast<size_t>(m));
        dropped_ = 0;
    }
    queue(line, n);
}

void LogEcho::flush()
{
    while (out_.isOpen() && sent_ < queue_.size()) {
        const ssize_t w = out_.write(queue_.data() + sent_, queue_.size() - sent_);
        if (w < 0) {
            stop();
            return;
        }
        if (w == 0)
            break;
        sent_ += static_cast<size_t>(w);
    }
    if (sent_ == queue_.size()) {
        queue_.clear();
        sent_ = 0;
    } else if (sent_ >= kQueueBytes / 2) {
        // Sent bytes are cut off only from 128 KiB on, so a slow reader does not cost a move of
        // the queue at each flush.
        queue_.erase(0, sent_);
        sent_ = 0;
    }
}

// Nobody reads any more: nothing more is queued for good.
void LogEcho::stop()
{
    out_.close();
    queue_.clear();
    queue_.shrink_to_fit();
    sent_ = 0;
}

} // namespace tb::log::detail
