// The module log. All of its state lives in this file, so every module that
// links the library (with hidden visibility) gets a log of its own.
#include "tb/log.h"

#include "LineBuffer.h"
#include "LogFile.h"
#include "ModuleLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

constexpr size_t kStampedLineSize = 8192;
constexpr size_t kLineSize = 2048;

// A flood of one line costs one line and a count a second.
constexpr double kFoldSeconds = 1.0;
constexpr uint64_t kDefaultFileLimit = uint64_t{32} << 20;

struct ModuleLog {
    std::atomic<int> open{0}; // read without the mutex; set last by log_Open
    std::mutex mutex;         // guards everything below
    double start = 0.0;
    LogCallback callback;
    tb::log::detail::LogFile file;
    uint64_t fileLimit = kDefaultFileLimit;
    tb::log::detail::LineBuffer<kStampedLineSize> line;
    // The last line given out, how often it came again since, and when it
    // (or the last count of it) went out.
    std::string last;
    uint64_t repeats = 0;
    double lastOut = 0.0;
    // What the file missed while it could not be written.
    uint64_t lostLines = 0;
    uint64_t lostBytes = 0;
};

// Never destroyed: threads that still log while the process ends must not
// find it gone.
ModuleLog& moduleLog()
{
    static ModuleLog& log = *new ModuleLog;
    return log;
}

} // namespace

namespace tb::log::detail {

bool moduleLogOpen()
{
    return moduleLog().open.load(std::memory_order_acquire) != 0;
}

} // namespace tb::log::detail

bool log_Open(const std::filesystem::path& path, LogCallback callback)
{
    ModuleLog& m = moduleLog();
    std::lock_guard lk(m.mutex);
    m.start = tb::syo::clockSeconds();
    m.callback = std::move(callback);
    m.file.close();
    m.file.setLimit(m.fileLimit);
    if (!path.empty())
        m.file.open(path);
    m.last.clear();
    m.repeats = 0;
    m.lostLines = 0;
    m.lostBytes = 0;
    m.open.store(1, std::memory_order_release);
    return true;
}

void log_SetFileLimit(uint64_t bytes)
{
    ModuleLog& m = moduleLog();
    std::lock_guard lk(m.mutex);
    m.fileLimit = bytes;
    m.file.setLimit(bytes);
}

namespace {

// Under the mutex, with the stamped line in m.line: the line goes to the
// file after a note of what the file missed, once it can be written again.
void writeFile(ModuleLog& m, double now)
{
    if (!m.file.isOpen())
        return;
    if (m.lostLines > 0) {
        tb::log::detail::LineBuffer<256> note;
        note.appendf("%12.3f [ERROR] Log : %llu lines (%llu bytes) lost while the log file could not be written\r\n",
                     now, static_cast<unsigned long long>(m.lostLines), static_cast<unsigned long long>(m.lostBytes));
        if (m.file.append(note.c_str(), note.size())) {
            m.lostLines = 0;
            m.lostBytes = 0;
        }
    }
    m.line.append("\r\n");
    if (m.lostLines > 0 || !m.file.append(m.line.c_str(), m.line.size())) {
        ++m.lostLines;
        m.lostBytes += m.line.size();
    }
}

// Under the mutex: stamps `text` and gives it to the callback and the file.
void writeOut(ModuleLog& m, const char* text, double now)
{
    m.line.clear();
    m.line.appendf("%12.3f ", now - m.start);
    m.line.append(text);
    if (m.callback)
        m.callback(m.line.c_str());
    writeFile(m, now - m.start);
}

// Under the mutex: gives out how often the last line came again.
void writeRepeats(ModuleLog& m, double now)
{
    if (m.repeats == 0)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "... repeated %llu times", static_cast<unsigned long long>(m.repeats));
    m.repeats = 0;
    m.lastOut = now;
    writeOut(m, text, now);
}

} // namespace

void log_SetCallback(LogCallback callback)
{
    ModuleLog& m = moduleLog();
    std::lock_guard lk(m.mutex);
    m.callback = std::move(callback);
}

void log_Write(const char* line)
{
    ModuleLog& m = moduleLog();
    if (!line || m.open.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard lk(m.mutex);
    const double now = tb::syo::clockSeconds();
    if (!m.last.empty() && m.last == line) {
        ++m.repeats;
        if (now - m.lastOut >= kFoldSeconds)
            writeRepeats(m, now);
        return;
    }
    writeRepeats(m, now);
    m.last.assign(line, strnlen(line, kStampedLineSize));
    m.lastOut = now;
    writeOut(m, line, now);
}

namespace tb::log {

bool LineRate::allow()
{
    const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    int64_t seen = window_.load(std::memory_order_relaxed);
    if (seen != second && window_.compare_exchange_strong(seen, second, std::memory_order_relaxed))
        count_.store(0, std::memory_order_relaxed);
    return count_.fetch_add(1, std::memory_order_relaxed) < perSecond_;
}

} // namespace tb::log

int log_sprintf8192(char* buffer, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = tb::log::detail::boundedFormat(buffer, kStampedLineSize, fmt, ap);
    va_end(ap);
    return n;
}

int log_sprintf2048(char* buffer, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = tb::log::detail::boundedFormat(buffer, kLineSize, fmt, ap);
    va_end(ap);
    return n;
}
