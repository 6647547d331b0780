// The module log and the logging base of the system's classes.
//
// Every module (program or library) that links this code keeps its own log
// state: nothing is written until that module calls log_Open, which the
// programs do once at start-up. Any thread may log at any time; a line is
// formatted on the caller's stack and stamped under the log's mutex, so
// lines never interleave. The file and the echo are written by the log's
// writer thread alone, so no thread that logs waits on a disk.
#pragma once

#include "tb/syo/Stopwatch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#define TB_LOG_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Receives every stamped line, without a line end. It runs with the log's
// mutex held and must not log itself.
using LogCallback = std::function<void(const char*)>;

// Starts the seconds count of the stamps, installs `callback` (may be empty)
// and, when `path` is not empty, truncates or creates the log file. A file
// that cannot be opened is not reported; lines still reach the callback.
// A later call replaces the callback and the file. Always true.
bool log_Open(const std::filesystem::path& path, LogCallback callback);
void log_SetCallback(LogCallback callback);
// Every stamped line also goes to what `stream` writes to (standard output,
// say), with a line end, when it goes to the file: the lines of a burst
// leave together, from the log's writer thread. The echo writes past the
// stream's buffer and never waits: lines the output does not take are held
// up to a bound, then dropped and counted (a line says how many once it
// takes lines again); an output whose reader has gone ends the echo; the
// echo stops once it carried the file's size bound (log_SetFileLimit).
// Without a file the lines go out as they would to one. Null for none.
void log_SetEcho(std::FILE* stream);
// Runs, with the log's mutex held, whenever the lines given to the callback
// so far are due out as the file's are (see log_Flush): a callback that
// holds lines back itself (a buffered standard output) gives them out then.
void log_SetFlushCallback(std::function<void()> flush);
// The size the log file may reach before it rolls over to the one older
// file (its name + ".1", replaced each time); 32 MiB unless set, 0 for none.
void log_SetFileLimit(uint64_t bytes);
// Writes the lines held back for the file now, and returns once they are
// written. While a write of the file has lasted a few seconds (a stalled
// disk) it gives up on them instead, counts them as lost, and never waits
// for that write: whoever ends the process ends. The first few lines after
// a quiet moment and every "[ERROR]" line go to the writer thread at once;
// the rest of a burst is held and written together, within a hundredth of
// a second of the first line held. A normal exit, a crash of the program's
// own and log_Open write what is held; whoever ends the process with _exit
// calls this first.
void log_Flush();
// From now on the calling thread never waits for the log: where another
// thread would wait for room while the writer thread is still busy writing
// (a slow disk and a burst of lines), its line is dropped and counted; the
// file says how many it missed so. Another thread waits for room only
// until that write has lasted a few seconds (a stalled disk). For a thread
// whose every moment counts (the GL thread's frames).
void log_HandOffThisThread();
// The one writer: stamps `line` with "%12.3f " seconds since log_Open and
// hands it to the callback and the file (with "\r\n"). Nothing while the log
// is not open or for a null line.
//
// A line equal to the one before is not written again: the count of such
// lines follows as "... repeated N times" once a second while they come,
// and before the next other line. A line the file cannot take (a full disk)
// is counted, and the file says how many it missed once writes succeed.
void log_Write(const char* line);
void log_Print(const char* fmt, ...) TB_LOG_PRINTF(1, 2);
void log_PrintError(const char* fmt, ...) TB_LOG_PRINTF(1, 2);
// Logs `text` as it stands (what stood at a program's own file name and
// where it went), when there is any.
inline void log_PrintIfAny(const std::string& text)
{
    if (!text.empty())
        log_Print("%s", text.c_str());
}
// Formatting into a caller's buffer of exactly 8192 or 2048 bytes, cut to fit:
// the number of characters in the buffer, or -1 when formatting fails.
int log_sprintf8192(char* buffer, const char* fmt, ...) TB_LOG_PRINTF(2, 3);
int log_sprintf2048(char* buffer, const char* fmt, ...) TB_LOG_PRINTF(2, 3);

namespace tb::log {

// While one lives, the calling thread's lines are not written, but for its
// "[ERROR]" lines: a long run of alike work (a show of many cues opening)
// tells of itself in lines of its own, a line a batch, rather than in the
// lines of each of its steps. Other threads' lines go out as ever. Nests.
class QuietLines {
public:
    QuietLines();
    ~QuietLines();
    QuietLines(const QuietLines&) = delete;
    QuietLines& operator=(const QuietLines&) = delete;
};

// Lets at most `perSecond` lines a second through, of something that may
// happen at any rate (a refusal in a flood of requests). Any thread.
class LineRate {
public:
    explicit LineRate(int perSecond) : perSecond_(perSecond) {}
    bool allow();

private:
    const int perSecond_;
    std::atomic<int64_t> window_{0};
    std::atomic<int> count_{0};
};

// Lines of an object carry its logObjName. Each line holds at most 2047
// characters; longer texts are cut.
class Obj {
public:
    class ScopeLog;

    virtual const char* logObjName() const;
    // "name : text"
    virtual void log(const char* fmt, ...) const TB_LOG_PRINTF(2, 3);
#ifdef TB_LOG_SEVEN_SLOTS
    // The older base, which the UI toolkit's modules were built against,
    // has this seventh operation in this slot: "[ERROR] <code> name : text",
    // the code left out when it is 0; false.
    virtual bool error(int code, const char* fmt, ...) const TB_LOG_PRINTF(3, 4);
#endif
    // "[ERROR] name : text"; false, so a failing operation can end with it.
    virtual bool error(const char* fmt, ...) const TB_LOG_PRINTF(2, 3);
    // "[OK] name : text"; true.
    virtual bool ok(const char* fmt, ...) const TB_LOG_PRINTF(2, 3);
    virtual void begin(const char* fmt, ...) const TB_LOG_PRINTF(2, 3);
    virtual void end(const char* fmt, ...) const TB_LOG_PRINTF(2, 3);
};

// Brackets an operation: "[BEGIN] name : text" when made, and
// "[END  ] name : text (dt=%.3f ms)" when it goes out of scope.
class Obj::ScopeLog {
public:
    ScopeLog(const Obj* owner, const char* fmt, ...) TB_LOG_PRINTF(3, 4);
    virtual ~ScopeLog();
    ScopeLog(const ScopeLog&) = delete;
    ScopeLog& operator=(const ScopeLog&) = delete;

    static constexpr size_t kLineSize = 2048;

private:
    char text[kLineSize];
    const Obj* owner;
    tb::syo::Stopwatch clock;
};

} // namespace tb::log
