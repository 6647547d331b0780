// The module log. All of its state lives in this file, so every module that
// links the library (with hidden visibility) gets a log of its own.
#include "tb/log.h"

#include "LineBuffer.h"
#include "LogBatch.h"
#include "LogEcho.h"
#include "LogCrash.h"
#include "LogFile.h"
#include "ModuleLog.h"

#include "plat/thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr size_t kStampedLineSize = 8192;
constexpr size_t kLineSize = 2048;

// A flood of one line costs one line and a count a second.
constexpr double kFoldSeconds = 1.0;
constexpr uint64_t kDefaultFileLimit = uint64_t{32} << 20;

// Lines that come in a burst (a show of many cues opening) go to the file
// together, at most this long after the first of them: a system call per
// line cost the frame loop more than the work the lines told of. The first
// lines after a quiet moment of this length (what a request or an event
// logs), and every error, still go out at once.
constexpr double kHoldSeconds = 0.010;
constexpr uint64_t kLinesAtOnce = 32;

// How soon the writer tries again to give standard output the lines it did
// not take, while no new line comes.
constexpr std::chrono::milliseconds kEchoRetry{100};

// How long one write of the writer thread's may take before the log counts
// the disk as stalled: a thread that waits for the writer (log_Flush, a
// thread that waits for room) then gives up on the lines it waited for and
// counts them as lost, and waits no longer while that write lasts. A disk
// that stalls must not keep a program that ends from ending, nor any thread
// that logs from going on.
constexpr double kStallSeconds = 5.0;
// How often a thread that waits for the writer looks whether its write has
// stalled.
constexpr std::chrono::milliseconds kStallLook{100};
// How long a flush still waits for a write that has stalled: the disk may
// have just answered, and the writer not yet come back from the write to
// say so; a flush that gave up at once would then count its lines as lost
// and return before the writer, free a moment later, wrote a line.
constexpr double kAnswerSeconds = 0.5;

// Locks: `mutex`, then `fileMutex` (never the reverse). While the writer
// thread runs, it alone writes the file and the echo, holding `fileMutex`
// alone, so that a burst of lines goes on being stamped and held while the
// last of it is written, and no thread that logs waits on a disk behind
// `mutex` (a slow or stalled write would otherwise stall every thread that
// logs, the frame loop's included).
struct ModuleLog {
    std::atomic<int> open{0}; // read without the mutex; set last by log_Open
    std::mutex mutex;         // guards everything below but what fileMutex does
    double start = 0.0;
    LogCallback callback;
    std::function<void()> flushCallback; // set under both locks
    // Guards `file`, `writing`'s lines and the lost counts. Whoever writes
    // takes it before `mutex` is let go of, so the file gets the batches in
    // the order they were held.
    std::mutex fileMutex;
    tb::log::detail::LogEcho echo; // fileMutex's
    // Whether the echo holds lines its output did not take yet: the writer
    // thread then comes back for them while no line comes. Set under
    // fileMutex, read by the writer under `mutex`.
    std::atomic<bool> echoWaiting{false};
    tb::log::detail::LogFile file;
    // Whether log_Open gave the log a file, and whether the echo is on;
    // `mutex`'s, where `file` (which the writer thread may roll over) and
    // `echo` are fileMutex's. Lines are held for either.
    bool hasFile = false;
    bool echoOn = false;
    // Lines held back for the file, and the clock of the last write and of
    // the first line held. The writer thread waits on `held` for lines and
    // writes them once kHoldSeconds passed, or at once when the batch is
    // full. `batch` fills while the writer writes `writing`, the other one.
    tb::log::detail::LogBatch buffers[2];
    tb::log::detail::LogBatch* batch = &buffers[0];
    std::atomic<tb::log::detail::LogBatch*> writing{&buffers[1]};
    // Set when the writer thread is to write `batch` without waiting longer.
    bool handOver = false;
    // Set while the writer thread waits for a first line with no time set:
    // only then does a first line have to wake it. Waking it for each batch
    // of a burst made the logging thread wake it again to take the mutex.
    bool writerIdle = false;
    double lastLine = -1.0;
    uint64_t linesSinceQuiet = 0;
    double firstHeld = 0.0;
    std::condition_variable held;
    // `mutex`'s: how many batches the writer thread took, and how many of
    // them it has written (signalled on `written`), for log_Flush.
    uint64_t batchesTaken = 0;
    uint64_t batchesWritten = 0;
    std::condition_variable written;
    // `mutex`'s: when the writer thread began the write it is in, on the
    // clock of the stamps' base; negative while it writes nothing.
    double writeBegan = -1.0;
    // `mutex`'s: lines not waited for while the writer was still busy with
    // the other batch (a thread that never waits, see
    // log_HandOffThisThread, found the batch full) or stalled in a write (a
    // thread gave up waiting for room, a flush gave up on the held lines);
    // the writer moves them to the file's count of such lines.
    uint64_t droppedLines = 0;
    uint64_t droppedBytes = 0;
    bool writerStarted = false;
    double writerTried = 0.0; // when startWriter last failed, to try again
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
    // What the file missed as the lines were not waited for while the
    // writer was still writing earlier ones (fileMutex's).
    uint64_t behindLines = 0;
    uint64_t behindBytes = 0;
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

namespace {

// Async-signal-safe: the lines held back, after the file's end, as the
// process dies.
void writeHeldOnCrash()
{
    ModuleLog& m = moduleLog();
    const int fd = m.file.descriptor();
    // The lines on their way to the file first (the writer empties them
    // once written), then those held after them.
    const tb::log::detail::LogBatch* out = m.writing.load(std::memory_order_acquire);
    const tb::log::detail::LogBatch* in = out == &m.buffers[0] ? &m.buffers[1] : &m.buffers[0];
    for (const tb::log::detail::LogBatch* b : {out, in}) {
        const size_t n = b->published();
        struct stat st {};
        if (fd < 0 || n == 0 || fstat(fd, &st) != 0)
            continue;
        size_t done = 0;
        while (done < n) {
            const ssize_t w = pwrite(fd, b->data() + done, n - done, st.st_size + static_cast<off_t>(done));
            if (w > 0)
                done += static_cast<size_t>(w);
            else if (w < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }
}

void writeHeld(ModuleLog& m);
void writeBatch(ModuleLog& m, tb::log::detail::LogBatch& b);
void flushHeld(ModuleLog& m, std::unique_lock<std::mutex>& lk);

// Under fileMutex: what standard output takes now of the echo's lines.
void flushEcho(ModuleLog& m)
{
    m.echo.flush();
    m.echoWaiting.store(m.echo.waiting(), std::memory_order_relaxed);
}

// Writes held lines once they have waited kHoldSeconds, or a full batch at
// once, and the count of lines given up on while it wrote (a stalled write)
// as soon as it is free again; sleeps while there is neither. The file is
// written without `mutex`.
void writerLoop(ModuleLog& m)
{
    plat::setCurrentThreadName("log writer");
    std::unique_lock lk(m.mutex);
    const auto due = [&m] { return !m.batch->empty() || m.droppedLines > 0; };
    for (;;) {
        m.writerIdle = true;
        if (m.echoWaiting.load(std::memory_order_relaxed) && !m.held.wait_for(lk, kEchoRetry, due)) {
            // Without the mutex, as every write of the writer's: standard
            // output may be a file on a disk that stalls.
            lk.unlock();
            {
                std::lock_guard fileLock(m.fileMutex);
                flushEcho(m);
            }
            lk.lock();
            continue;
        }
        m.held.wait(lk, due);
        m.writerIdle = false;
        const double wait = m.firstHeld + kHoldSeconds - tb::syo::clockSeconds();
        if (wait > 0.0 && !m.handOver) {
            m.held.wait_for(lk, std::chrono::duration<double>(wait));
            continue;
        }
        m.handOver = false;
        std::unique_lock fileLock(m.fileMutex);
        tb::log::detail::LogBatch* out = m.batch;
        m.batch = m.writing.load(std::memory_order_relaxed);
        m.writing.store(out, std::memory_order_release);
        const uint64_t number = ++m.batchesTaken;
        m.behindLines += m.droppedLines;
        m.behindBytes += m.droppedBytes;
        m.droppedLines = 0;
        m.droppedBytes = 0;
        m.writeBegan = tb::syo::clockSeconds();
        lk.unlock();
        // Threads that wait for room find it now.
        m.written.notify_all();
        writeBatch(m, *out);
        fileLock.unlock();
        lk.lock();
        m.writeBegan = -1.0;
        m.batchesWritten = number;
        m.written.notify_all();
    }
}

// Under the mutex, once a file is open or the echo on: the writer thread,
// and the held lines' ways out at an exit or a crash. Without a writer every
// line is written at once.
void startWriter(ModuleLog& m)
{
    if (m.writerStarted)
        return;
    try {
        std::thread(writerLoop, std::ref(m)).detach();
    } catch (const std::system_error&) {
        return;
    }
    m.writerStarted = true;
    std::atexit(log_Flush);
    tb::log::detail::writeHeldLinesOnCrash(writeHeldOnCrash);
}

} // namespace

bool log_Open(const std::filesystem::path& path, LogCallback callback)
{
    ModuleLog& m = moduleLog();
    std::unique_lock lk(m.mutex);
    flushHeld(m, lk);
    m.start = tb::syo::clockSeconds();
    m.callback = std::move(callback);
    bool opened = false;
    std::string cleared; // what stood at the log's name, for its first line
    {
        std::lock_guard fileLock(m.fileMutex);
        m.file.close();
        m.file.setLimit(m.fileLimit);
        opened = !path.empty() && m.file.open(path);
        cleared = m.file.takeCleared();
        m.lostLines = 0;
        m.lostBytes = 0;
        m.behindLines = 0;
        m.behindBytes = 0;
    }
    m.hasFile = opened;
    if (opened || m.echoOn)
        startWriter(m);
    m.lastLine = -1.0;
    m.linesSinceQuiet = 0;
    m.last.clear();
    m.repeats = 0;
    m.open.store(1, std::memory_order_release);
    lk.unlock();
    log_PrintIfAny(cleared);
    return true;
}

void log_SetFileLimit(uint64_t bytes)
{
    ModuleLog& m = moduleLog();
    std::unique_lock lk(m.mutex);
    flushHeld(m, lk);
    m.fileLimit = bytes;
    std::lock_guard fileLock(m.fileMutex);
    m.file.setLimit(bytes);
    m.echo.setLimit(bytes);
}

void log_Flush()
{
    ModuleLog& m = moduleLog();
    std::unique_lock lk(m.mutex);
    flushHeld(m, lk);
}

namespace {

// Under fileMutex: the note of what the file missed, once it can be
// written again: lines it could not take, and lines not waited for while
// the writer was still writing earlier ones (a burst faster than the
// file, or a stalled write), each told as what they are.
bool writeLostNote(ModuleLog& m, double now)
{
    const struct {
        uint64_t& lines;
        uint64_t& bytes;
        const char* why;
    } counts[] = {
        {m.lostLines, m.lostBytes, "lost while the log file could not be written"},
        {m.behindLines, m.behindBytes, "lost while the log's writer was still writing earlier lines"},
    };
    for (const auto& c : counts) {
        if (c.lines == 0)
            continue;
        tb::log::detail::LineBuffer<256> note;
        note.appendf("%12.3f [ERROR] Log : %llu lines (%llu bytes) %s\r\n", now,
                     static_cast<unsigned long long>(c.lines), static_cast<unsigned long long>(c.bytes), c.why);
        if (!m.file.append(note.c_str(), note.size()))
            return false;
        c.lines = 0;
        c.bytes = 0;
    }
    return true;
}

// Under fileMutex: each line of `b` without its "\r", in as few writes as
// the output takes. A write a line held the writer up long enough for a
// burst of lines to fill the next batch and wait for this one.
void echoBatch(ModuleLog& m, const tb::log::detail::LogBatch& b)
{
    for (size_t i = 0; i < b.lines(); ++i)
        m.echo.add(b.data() + b.begin(i), b.end(i) - b.begin(i) - 2);
    flushEcho(m);
}

// Under the mutex: the held lines go to the file after those the writer
// thread is writing.
void writeHeld(ModuleLog& m)
{
    if (m.batch->empty())
        return;
    std::lock_guard fileLock(m.fileMutex);
    writeBatch(m, *m.batch);
}

// Under the mutex: whether the writer thread's write has lasted
// kStallSeconds (a stalled disk).
bool writerStalled(const ModuleLog& m)
{
    return m.writeBegan >= 0.0 && tb::syo::clockSeconds() - m.writeBegan >= kStallSeconds;
}

// Under the mutex, which `lk` holds: waits, with the mutex let go of, until
// `done` holds or the writer's write has stalled and this thread waited at
// least `grace` seconds; whether `done` holds.
template <class Done>
bool waitForWriter(ModuleLog& m, std::unique_lock<std::mutex>& lk, Done done, double grace = 0.0)
{
    const double since = tb::syo::clockSeconds();
    while (!done()) {
        if (writerStalled(m) && tb::syo::clockSeconds() - since >= grace)
            return false;
        m.written.wait_for(lk, kStallLook);
    }
    return true;
}

// Under the mutex: the held lines are given up on and counted as lost.
void dropHeld(ModuleLog& m)
{
    m.droppedLines += m.batch->lines();
    m.droppedBytes += m.batch->bytes();
    m.batch->clear();
}

// Under the mutex, which `lk` holds: the held lines, and those the writer
// thread is writing, are in the file. Only the writer writes them, while the
// mutex is let go of, so that the threads that log meanwhile do not wait
// for the disk: a write here would hold the mutex, and every thread that
// logs behind it, for as long as the disk takes. While the writer's write
// has stalled, the held lines are given up on and counted as lost: this
// thread never waits on the file (whoever ends the process calls this, and
// must end).
void flushHeld(ModuleLog& m, std::unique_lock<std::mutex>& lk)
{
    if (!m.writerStarted) {
        writeHeld(m);
        return;
    }
    // The lines held as it began, then once more those other threads held
    // while the writer wrote them, which an exit right after would lose.
    for (int round = 0; round < 2; ++round) {
        uint64_t due = m.batchesTaken;
        if (!m.batch->empty() || m.droppedLines > 0) {
            ++due;
            m.handOver = true;
            m.held.notify_one();
        }
        if (!waitForWriter(m, lk, [&m, due] { return m.batchesWritten >= due; }, kAnswerSeconds)) {
            dropHeld(m);
            return;
        }
        if (m.batch->empty())
            return;
    }
}

// Under fileMutex: the lines of `b` go to the file, each write as many whole
// lines as the file takes before it rolls over. Lines the file cannot take
// are counted as lost, as each would have been on its own.
void writeBatch(ModuleLog& m, tb::log::detail::LogBatch& b)
{
    if (b.empty()) {
        // No lines, but maybe a count of lines given up on.
        if (m.file.isOpen())
            writeLostNote(m, tb::syo::clockSeconds() - m.start);
        return;
    }
    if (m.echo.isOn())
        echoBatch(m, b);
    if (m.flushCallback)
        m.flushCallback();
    if (!m.file.isOpen()) {
        b.clear();
        return;
    }
    const double now = tb::syo::clockSeconds();
    for (size_t first = 0; first < b.lines();) {
        const bool noted = writeLostNote(m, now - m.start);
        const uint64_t room = m.file.room(b.end(first) - b.begin(first));
        size_t last = first + 1;
        while (last < b.lines() && b.end(last) - b.begin(first) <= room)
            ++last;
        const size_t bytes = b.end(last - 1) - b.begin(first);
        if (!noted || !m.file.append(b.data() + b.begin(first), bytes)) {
            m.lostLines += last - first;
            m.lostBytes += bytes;
        }
        first = last;
    }
    b.clear();
}

// Whether the calling thread hands every line to the writer thread.
thread_local bool handOffLines = false;

// Under the mutex: a writer thread that could not be started (no thread to
// be had) is tried again once a second. Until one runs, each line is
// written by the thread that logs it, holding the mutex.
void retryWriter(ModuleLog& m, double now)
{
    if (m.writerStarted || now - m.writerTried < 1.0)
        return;
    m.writerTried = now;
    startWriter(m);
}

// Under the mutex, with the stamped line in m.line: holds the line for the
// file and the echo, which get it now or within kHoldSeconds. While the
// writer thread runs, only it writes them: what a thread would have written
// at once (its errors, the first lines after a quiet moment) is handed to
// the writer at once.
void writeFile(ModuleLog& m, double now, bool error)
{
    if (!m.hasFile && !m.echoOn) {
        if (m.flushCallback)
            m.flushCallback();
        return;
    }
    m.line.append("\r\n");
    retryWriter(m, now);
    if (!m.batch->fits(m.line.size())) {
        if (!m.writerStarted) {
            writeHeld(m);
        } else {
            // The writer is still busy with the other batch (log_Write let
            // every other thread wait for room, unless the write stalled):
            // the line is counted, not waited for.
            ++m.droppedLines;
            m.droppedBytes += m.line.size();
            m.handOver = true;
            m.held.notify_one();
            return;
        }
    }
    if (now - m.lastLine >= kHoldSeconds)
        m.linesSinceQuiet = 0;
    m.lastLine = now;
    const bool atOnce = ++m.linesSinceQuiet <= kLinesAtOnce && m.batch->empty();
    if (m.batch->empty())
        m.firstHeld = now;
    m.batch->add(m.line.c_str(), m.line.size());
    if (!m.writerStarted) {
        writeHeld(m);
    } else if (atOnce || error) {
        m.handOver = true;
        m.held.notify_one();
    } else if (m.batch->lines() == 1) {
        if (m.writerIdle)
            m.held.notify_one();
    } else if (!m.handOver && m.batch->halfFull()) {
        // Half full: the writer takes it now, while the other half fills.
        m.handOver = true;
        m.held.notify_one();
    }
}

// Under the mutex: stamps `text` and gives it to the callback and the file.
void writeOut(ModuleLog& m, const char* text, size_t length, double now)
{
    m.line.clear();
    m.line.appendFixed3(now - m.start, 12);
    m.line.append(" ");
    m.line.append(text, length);
    if (m.callback)
        m.callback(m.line.c_str());
    writeFile(m, now, std::strncmp(text, "[ERROR]", 7) == 0);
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
    writeOut(m, text, std::strlen(text), now);
}

} // namespace

void log_SetCallback(LogCallback callback)
{
    ModuleLog& m = moduleLog();
    std::lock_guard lk(m.mutex);
    m.callback = std::move(callback);
}

void log_SetEcho(std::FILE* stream)
{
    ModuleLog& m = moduleLog();
    std::unique_lock lk(m.mutex);
    flushHeld(m, lk);
    {
        std::lock_guard fileLock(m.fileMutex);
        m.echo.set(stream);
        m.echo.setLimit(m.fileLimit);
        m.echoWaiting.store(false, std::memory_order_relaxed);
        m.echoOn = m.echo.isOn();
    }
    if (m.echoOn)
        startWriter(m);
}

void log_SetFlushCallback(std::function<void()> flush)
{
    ModuleLog& m = moduleLog();
    std::lock_guard lk(m.mutex);
    // The writer thread calls it holding fileMutex alone.
    std::lock_guard fileLock(m.fileMutex);
    m.flushCallback = std::move(flush);
}

namespace {

// The calling thread's QuietLines alive.
thread_local int quietDepth = 0;

bool isError(const char* line) { return std::strncmp(line, "[ERROR]", 7) == 0; }

} // namespace

void log_Write(const char* line)
{
    ModuleLog& m = moduleLog();
    if (!line || m.open.load(std::memory_order_acquire) == 0)
        return;
    if (quietDepth > 0 && !isError(line))
        return;
    // Measured once, outside the lock, for the comparison, the copy and the
    // stamped line; a line as long as a stamped one is compared whole.
    const size_t length = strnlen(line, kStampedLineSize);
    std::unique_lock lk(m.mutex);
    if (!handOffLines && m.writerStarted) {
        // Room for the line and a count of repeats before it: a thread
        // that may wait does so here, with the mutex let go of, while the
        // writer thread takes the full batch.
        const auto room = [&m] {
            return m.batch->lines() + 2 < tb::log::detail::LogBatch::kLines &&
                   m.batch->fits(2 * (kStampedLineSize + 2));
        };
        if (!room()) {
            m.handOver = true;
            m.held.notify_one();
            // A stalled write: the line is counted below, not waited for.
            waitForWriter(m, lk, room);
        }
    }
    const double now = tb::syo::clockSeconds();
    const bool again = length < kStampedLineSize ? std::string_view(m.last) == std::string_view(line, length)
                                                 : m.last == line;
    if (!m.last.empty() && again) {
        ++m.repeats;
        if (now - m.lastOut >= kFoldSeconds)
            writeRepeats(m, now);
        return;
    }
    writeRepeats(m, now);
    m.last.assign(line, length);
    m.lastOut = now;
    writeOut(m, line, length, now);
}

void log_HandOffThisThread() { handOffLines = true; }

namespace tb::log {

QuietLines::QuietLines() { ++quietDepth; }

QuietLines::~QuietLines() { --quietDepth; }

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
