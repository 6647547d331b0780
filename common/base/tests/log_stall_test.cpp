// A write of the log that the disk holds up (network storage, a dying card)
// holds up no thread that hands its lines off, whoever else logs, flushes
// or echoes meanwhile. Writes are held here by this program's own
// pwrite/write, which wait on a gate while it is shut for the one file a
// case names.
#include "LogCapture.h"

#include "tb/log.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The file whose writes wait, and the gate they wait on.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool shut = false;
    // Only the writes of threads other than the log's writer wait.
    bool othersOnly = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int held = 0; // writes waiting now
};

Gate& gate()
{
    static Gate& g = *new Gate;
    return g;
}

void holdIfGated(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    Gate& g = gate();
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const bool writer = std::strcmp(name, "log writer") == 0;
    std::unique_lock lk(g.mutex);
    if (!g.shut || st.st_dev != g.dev || st.st_ino != g.ino || (g.othersOnly && writer))
        return;
    ++g.held;
    g.changed.notify_all();
    g.changed.wait(lk, [&g] { return !g.shut; });
    --g.held;
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    holdIfGated(fd);
    return real(fd, bytes, n, at);
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    holdIfGated(fd);
    return real(fd, bytes, n, at);
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t n)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    holdIfGated(fd);
    return real(fd, bytes, n);
}

namespace {

using Clock = std::chrono::steady_clock;

// Writes to `path` wait from now until open() is called (or the case ends).
class ShutGate {
public:
    explicit ShutGate(const std::filesystem::path& path, bool othersOnly = false)
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        std::lock_guard lk(gate().mutex);
        gate().dev = st.st_dev;
        gate().ino = st.st_ino;
        gate().othersOnly = othersOnly;
        gate().shut = true;
    }
    ~ShutGate() { open(); }
    // Whether a write waits at the gate within `seconds`.
    bool writeHeld(int seconds)
    {
        std::unique_lock lk(gate().mutex);
        return gate().changed.wait_for(lk, std::chrono::seconds(seconds), [] { return gate().held > 0; });
    }
    void open()
    {
        std::lock_guard lk(gate().mutex);
        gate().shut = false;
        gate().changed.notify_all();
    }
};

constexpr int kFrameLines = 6000; // more than a batch holds

// The frame loop's logging: a burst longer than a batch, then an error
// (and a flush, for `flushing`). Whether it was done within `seconds` while
// the disk held a write; `handsOff`: the thread never waits for the log.
bool frameLogsWithin(int seconds, bool handsOff = true, bool flushing = false)
{
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with a frame that is still waiting when this gives up on it.
    const auto state = std::make_shared<Done>();
    std::thread([state, handsOff, flushing] {
        if (handsOff)
            log_HandOffThisThread();
        for (int i = 0; i < kFrameLines; ++i)
            log_Print("frame line %d", i);
        log_PrintError("frame error");
        if (flushing)
            log_Flush();
        std::lock_guard lk(state->m);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lk(state->m);
    return state->cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return state->done; });
}

// The file's lines of the frame, and how many lines the file says it lost.
void countFrameLines(const std::string& text, int& present, unsigned long long& lost)
{
    present = 0;
    lost = 0;
    for (size_t at = text.find(" frame line "); at != std::string::npos; at = text.find(" frame line ", at + 1))
        ++present;
    for (size_t at = text.find("[ERROR] Log : "); at != std::string::npos; at = text.find("[ERROR] Log : ", at + 1)) {
        unsigned long long n = 0;
        if (std::sscanf(text.c_str() + at, "[ERROR] Log : %llu lines", &n) == 1)
            lost += n;
    }
}

} // namespace

// What another thread does while the file's write is held: each case once
// held the frame loop's thread behind that write.
TEST(LogStall, AHeldWriteOfTheLogHoldsUpNoThreadThatHandsItsLinesOff)
{
    struct Case {
        const char* what;
        bool echoOnly; // the echo to a regular file, no log file
        void (*other)();
    };
    const Case cases[] = {
        {"another thread logs an error", false, [] { log_PrintError("other error"); }},
        {"the writer writes a batch while the frame fills the next", false,
         [] {
             log_HandOffThisThread();
             log_Print("other line");
         }},
        {"another thread logs with the echo on a regular file", true, [] { log_PrintError("other error"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture cap("stall");
        const std::filesystem::path echoPath = cap.path().string() + ".echo";
        std::FILE* echo = nullptr;
        if (c.echoOnly) {
            log_Open({}, {});
            echo = std::fopen(echoPath.c_str(), "w");
            ASSERT_NE(echo, nullptr);
            log_SetEcho(echo);
        }
        const std::filesystem::path held = c.echoOnly ? echoPath : cap.path();
        {
            ShutGate shut(held);
            std::thread other(c.other);
            if (shut.writeHeld(30))
                EXPECT_TRUE(frameLogsWithin(30));
            else
                ADD_FAILURE() << "no write reached the disk";
            shut.open();
            other.join();
        }
        log_Print("after the stall");
        log_Flush();
        std::string text;
        {
            std::ifstream in(held, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Every line of the frame is in the file or counted as lost.
        int present = 0;
        unsigned long long lost = 0;
        countFrameLines(text, present, lost);
        if (!c.echoOnly) {
            const bool error = text.find(" [ERROR] frame error\r\n") != std::string::npos;
            EXPECT_EQ(present + (error ? 1 : 0) + lost, static_cast<unsigned long long>(kFrameLines + 1))
                << present << " + " << lost;
        }
        EXPECT_NE(text.find("after the stall"), std::string::npos);
        if (c.echoOnly) {
            log_SetEcho(nullptr);
            std::fclose(echo);
            std::filesystem::remove(echoPath);
        }
    }
}

// A thread that waits for the log (room in a full batch, a flush, as a
// program that ends does) waits for a stalled write only a few seconds,
// then gives up on its lines and counts them; once the disk answers again
// the file says how many it missed.
TEST(LogStall, AStalledWriteOfTheLogHoldsUpAThreadThatWaitsOnlyAFewSeconds)
{
    LogCapture cap("stalled");
    {
        ShutGate shut(cap.path());
        log_PrintError("first error"); // goes to the writer at once
        ASSERT_TRUE(shut.writeHeld(30)) << "no write reached the disk";
        EXPECT_TRUE(frameLogsWithin(60, false, true)) << "a thread waits for the stalled write";
        // Once given up on, the stalled write holds up no later flush.
        const auto begin = Clock::now();
        log_Print("held line");
        log_Flush();
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
        shut.open();
    }
    const auto fileText = [&cap] {
        std::ifstream in(cap.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The count of the lines given up on reaches the file with no later line.
    log_Flush();
    EXPECT_NE(fileText().find("lost while the log's writer was still writing earlier lines"), std::string::npos);
    log_Print("after the stall");
    log_Flush();
    const std::string text = fileText();
    int present = 0;
    unsigned long long lost = 0;
    countFrameLines(text, present, lost);
    const bool error = text.find(" [ERROR] frame error\r\n") != std::string::npos;
    const bool held = text.find(" held line\r\n") != std::string::npos;
    EXPECT_EQ(present + (error ? 1 : 0) + (held ? 1 : 0) + lost, static_cast<unsigned long long>(kFrameLines + 2))
        << present << " + " << lost;
    EXPECT_NE(text.find("lost while the log's writer was still writing earlier lines"), std::string::npos);
    EXPECT_NE(text.find("after the stall"), std::string::npos);
}

// A flush while another thread logs a steady stream of lines (a large show
// opening as the program ends): the lines held while the writer wrote are
// written by the writer too, never by the flushing thread, which would hold
// the log's lock across the write; a disk that stalls there would hold that
// thread, every thread that logs and the end of the program for good. Here
// every write but the writer's waits for good: the flushes end all the same.
TEST(LogStall, AFlushLeavesTheWritesToTheWriter)
{
    LogCapture cap("flush");
    log_Print("first line");
    log_Flush();
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    const auto flushes = std::make_shared<Done>();
    const auto streaming = std::make_shared<std::atomic<bool>>(true);
    std::thread stream;
    {
        ShutGate shut(cap.path(), true);
        stream = std::thread([streaming] {
            log_HandOffThisThread();
            for (int i = 0; streaming->load(); ++i) {
                log_Print("stream line %d", i);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
        std::thread([flushes] {
            for (int i = 0; i < 300; ++i) {
                log_Flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::lock_guard lk(flushes->m);
            flushes->done = true;
            flushes->cv.notify_all();
        }).detach();
        std::unique_lock lk(flushes->m);
        EXPECT_TRUE(flushes->cv.wait_for(lk, std::chrono::seconds(30), [&] { return flushes->done; }))
            << "a flush waits for its own write of the log";
        lk.unlock();
        EXPECT_FALSE(shut.writeHeld(0)) << "a thread other than the writer wrote the log";
        streaming->store(false);
        shut.open();
    }
    stream.join();
    std::unique_lock lk(flushes->m);
    flushes->cv.wait(lk, [&] { return flushes->done; });
    log_Print("after the stream");
    EXPECT_NE(cap.fileText().find("after the stream"), std::string::npos);
}
