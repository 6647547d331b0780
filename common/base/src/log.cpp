// The module log. All of its state lives in this file, so every module that
// links the library (with hidden visibility) gets a log of its own.
#include "tb/log.h"

#include "LineBuffer.h"
#include "ModuleLog.h"

#include <atomic>
#include <fstream>
#include <mutex>

namespace {

constexpr size_t kStampedLineSize = 8192;
constexpr size_t kLineSize = 2048;

struct ModuleLog {
    std::atomic<int> open{0}; // read without the mutex; set last by log_Open
    std::mutex mutex;         // guards everything below
    double start = 0.0;
    LogCallback callback;
    std::ofstream file;
    tb::log::detail::LineBuffer<kStampedLineSize> line;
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
    if (m.file.is_open())
        m.file.close();
    m.file.clear();
    if (!path.empty())
        m.file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    m.open.store(1, std::memory_order_release);
    return true;
}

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
    m.line.clear();
    m.line.appendf("%12.3f ", tb::syo::clockSeconds() - m.start);
    m.line.append(line);
    if (m.callback)
        m.callback(m.line.c_str());
    if (m.file.is_open()) {
        m.file.write(m.line.c_str(), static_cast<std::streamsize>(m.line.size()));
        m.file.write("\r\n", 2);
        m.file.flush();
    }
}

void log_Print(const char* fmt, ...)
{
    if (!fmt || !tb::log::detail::moduleLogOpen())
        return;
    tb::log::detail::LineBuffer<kLineSize> text;
    va_list ap;
    va_start(ap, fmt);
    text.vappendf(fmt, ap);
    va_end(ap);
    log_Write(text.c_str());
}

void log_PrintError(const char* fmt, ...)
{
    if (!fmt || !tb::log::detail::moduleLogOpen())
        return;
    tb::log::detail::LineBuffer<kLineSize> text;
    text.append("[ERROR] ");
    va_list ap;
    va_start(ap, fmt);
    text.vappendf(fmt, ap);
    va_end(ap);
    log_Write(text.c_str());
}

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
