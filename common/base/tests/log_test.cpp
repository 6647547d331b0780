/*
 * Exercises the logger from outside. Most tests open a log through LogCapture, write lines with
 * the free functions or the Obj methods, then compare what the callback received and what the file
 * holds, usually with the time stamp stripped. The remaining tests look at how lines reach the
 * disk: by the writer thread, at a crash, after failed writes, at the size limit and through an
 * echo stream. The callback, echo, flush callback, file limit and process limits are set through
 * global calls, so a test that changes one has to put it back or detach it before its own locals
 * go away.
 */
#include "LogCapture.h"
#include "../src/LineBuffer.h"

#include "tb/log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps the pointer it is given, not a copy, so the text must outlive the object.
struct Named : tb::log::Obj {
    explicit Named(const char* n) : name(n) {}
    const char* logObjName() const override { return name; }
    const char* name;
};

// A format the caller computed and found missing.
const char* const kNullFormat = nullptr;

// "[END  ] " + `expected` + " (dt=%.3f ms)"; the milliseconds go to `ms`.
bool parseEndLine(const std::string& line, const std::string& expected, double& ms)
{
    // For "Engine : x" the head is "[END  ] Engine : x (dt=", and what lies between it and " ms)"
    // must be the number.
    const std::string head = "[END  ] " + expected + " (dt=";
    // The size test comes before the tail comparison so that head and tail cannot overlap; without
    // it the length computed for the number below could wrap around.
    if (line.rfind(head, 0) != 0 || line.size() < head.size() + 4 || line.compare(line.size() - 4, 4, " ms)") != 0)
        return false;
    const std::string num = line.substr(head.size(), line.size() - 4 - head.size());
    const size_t dot = num.find('.');
    // Exactly three decimals are required: in "15.123" the dot is at 2 and the size is 6, which
    // leaves 4 for the dot and its digits.
    if (dot == std::string::npos || dot == 0 || num.size() - dot != 4 ||
        num.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    // Printing the value back catches what the checks above let through: "015.123" comes back as
    // "15.123", and "1.23." as "1.230", so both are refused.
    char again[64];
    ms = std::strtod(num.c_str(), nullptr);
    std::snprintf(again, sizeof again, "%.3f", ms);
    return num == again;
}

} // namespace

TEST(ModuleLog, ObjectLinesCarryTagNameAndText)
{
    const Named engine("Engine");
    // A plain Obj has an empty name, yet its lines keep the separator, hence the expected " : x".
    const tb::log::Obj base;
    struct Case {
        const tb::log::Obj* obj;
        std::function<void(const tb::log::Obj&)> write;
        const char* expected;
    };
    // The lambdas also check the return values: error() gives false and ok() gives true. In
    // "[ERROR]  : x" one blank follows the tag and the other belongs to the separator after an
    // empty name.
    const Case cases[] = {
        {&engine, [](const tb::log::Obj& o) { o.log("x=%d", 1); }, "Engine : x=1"},
        {&engine, [](const tb::log::Obj& o) { EXPECT_FALSE(o.error("x")); }, "[ERROR] Engine : x"},
        {&engine, [](const tb::log::Obj& o) { EXPECT_TRUE(o.ok("x")); }, "[OK] Engine : x"},
        {&engine, [](const tb::log::Obj& o) { o.begin("x"); }, "[BEGIN] Engine : x"},
        {&engine, [](const tb::log::Obj& o) { o.end("x"); }, "[END] Engine : x"},
        {&base, [](const tb::log::Obj& o) { o.log("x"); }, " : x"},
        {&base, [](const tb::log::Obj& o) { EXPECT_FALSE(o.error("x")); }, "[ERROR]  : x"},
        {nullptr, [](const tb::log::Obj&) { log_Print("free %s", "line"); }, "free line"},
        {nullptr, [](const tb::log::Obj&) { log_PrintError("code %d", 7); }, "[ERROR] code 7"},
    };
    LogCapture cap("tags");
    // Cases for the free functions carry no object; they get `base`, which their lambdas ignore.
    for (const Case& c : cases)
        c.write(c.obj ? *c.obj : base);

    const auto& seen = cap.callbackLines();
    // Fatal on a mismatch, because the loop below uses the line's index to pick its case.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(unstamped(seen[i]), cases[i].expected) << "case " << i;
}

TEST(ModuleLog, FileHoldsTheCallbackLinesStampedAndEndedWithCrLf)
{
    LogCapture cap("file");
    Named("Engine").log("first");
    // Puts a known gap between the first two stamps, which the last check of this test relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log_Print("second");
    log_Write("third");

    std::vector<std::string> fileLines;
    // The capture reports false for a line without CR LF, so the lines compared below were all
    // properly ended.
    ASSERT_TRUE(cap.fileLines(fileLines)) << "a line without CR LF";
    ASSERT_EQ(fileLines, cap.callbackLines());
    ASSERT_EQ(fileLines.size(), 3u);
    double prev = 0.0;
    for (const std::string& l : fileLines) {
        EXPECT_TRUE(hasStamp(l)) << '"' << l << '"';
        EXPECT_EQ(l.find('\r'), std::string::npos);
        // strtod reads the number at the front of the line and stops at the text behind it.
        const double s = std::strtod(l.c_str(), nullptr);
        EXPECT_GE(s, prev);
        prev = s;
    }
    // Seconds count from log_Open, not from some other origin.
    EXPECT_LT(std::strtod(fileLines[0].c_str(), nullptr), 5.0);
    // The log was open before the 20 ms sleep, so a stamp counted from log_Open cannot be smaller
    // than 0.020 here.
    EXPECT_GE(std::strtod(fileLines[1].c_str(), nullptr), 0.020);
}

TEST(ModuleLog, OpenAgainTruncatesTheFileAndReplacesTheCallback)
{
    LogCapture cap("reopen");
    log_Print("old");
    int oldCalls = 0;
    // From here on the capture's own callback no longer receives lines; the counter does.
    log_SetCallback([&](const char*) { ++oldCalls; });
    log_Print("seen by the new callback");
    EXPECT_EQ(oldCalls, 1);

    std::vector<std::string> got;
    // Opens the same path a second time. The counter staying at 1 shows the earlier callback is
    // gone, and the file holding just "new" shows it was cut to nothing first.
    log_Open(cap.path(), [&](const char* l) { got.emplace_back(l); });
    log_Print("new");
    EXPECT_EQ(oldCalls, 1);
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> fileLines;
    ASSERT_TRUE(cap.fileLines(fileLines));
    EXPECT_EQ(fileLines, got);
}

TEST(ModuleLog, UnopenableFileStillFeedsTheCallback)
{
    std::vector<std::string> got;
    const auto missing = std::filesystem::temp_directory_path() / "orx_base_no_such_dir" / "x" / "a.log";
    // The parent folders do not exist, so the file cannot be created; log_Open still returns true
    // and installs the callback.
    EXPECT_TRUE(log_Open(missing, [&](const char* l) { got.emplace_back(l); }));
    log_Print("still here");
    // The callback refers to `got`, a local, so it is dropped before the test ends.
    log_Open({}, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(unstamped(got[0]), "still here");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(ModuleLog, NullTextsWriteNothing)
{
    LogCapture cap("null");
    log_Print(kNullFormat);
    log_PrintError(kNullFormat);
    log_Write(nullptr);
    // Not even a stamped empty line may appear, neither in the callback nor in the file.
    EXPECT_TRUE(cap.callbackLines().empty());
    EXPECT_EQ(cap.fileText(), "");
    char buf[2048];
    EXPECT_EQ(log_sprintf2048(buf, kNullFormat), -1);
}

TEST(ModuleLog, AQuietThreadWritesOnlyItsErrorsWhileOtherThreadsWriteAll)
{
    LogCapture cap("quiet");
    const Named media("Media");
    {
        const tb::log::QuietLines quiet;
        {
            // Quiet scopes nest: the end of this inner one must not lift the outer one, which
            // "plain" below would reveal by showing up.
            const tb::log::QuietLines nested;
            media.log("nested");
        }
        media.log("plain");
        media.ok("done");
        { const tb::log::Obj::ScopeLog scope(&media, "open"); }
        media.error("cannot open (a.png)");
        log_PrintError("printed error");
        // The quiet state belongs to the thread that made it, so a new thread logs normally.
        // Joining at once fixes this line's place ahead of "after".
        std::thread([&] { media.log("another thread"); }).join();
    }
    media.log("after");
    std::vector<std::string> seen;
    for (const std::string& line : cap.callbackLines())
        seen.push_back(unstamped(line));
    EXPECT_EQ(seen, (std::vector<std::string>{"[ERROR] Media : cannot open (a.png)", "[ERROR] printed error",
                                              "Media : another thread", "Media : after"}));
}

TEST(ModuleLog, ScopeLogBracketsTheOperationWithItsElapsedTime)
{
    LogCapture cap("scope");
    const Named engine("Engine");
    {
        // The constructor writes the [BEGIN] line and the destructor the [END] line, so the inner
        // block sets the time measured.
        tb::log::Obj::ScopeLog sl(&engine, "create(%d,%d,%d)", 10, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    {
        // Without an object the name is empty, as for a plain Obj.
        tb::log::Obj::ScopeLog sl(nullptr, "free");
    }
    {
        // A missing format gives an empty text, but both lines are still written, unlike
        // log_Print, which writes nothing.
        tb::log::Obj::ScopeLog sl(&engine, kNullFormat);
    }
    const auto& l = cap.callbackLines();
    // Three scopes give two lines each: begins at even indexes, ends at odd ones.
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(unstamped(l[0]), "[BEGIN] Engine : create(10,0,0)");
    EXPECT_EQ(unstamped(l[2]), "[BEGIN]  : free");
    EXPECT_EQ(unstamped(l[4]), "[BEGIN] Engine : ");

    const char* expectedName[] = {"Engine : create(10,0,0)", " : free", "Engine : "};
    for (int i = 0; i < 3; ++i) {
        // The end line of scope i: for i = 1 that is index 3, right after its begin line at 2.
        const std::string rest = unstamped(l[2 * i + 1]);
        double ms = -1.0;
        ASSERT_TRUE(parseEndLine(rest, expectedName[i], ms)) << '"' << rest << '"';
        // Just the first scope slept, so it alone has a lower bound on its time.
        if (i == 0) {
            EXPECT_GE(ms, 15.0);
        }
    }
}

TEST(ModuleLog, OverlongTextsAreCutToTheirBuffers)
{
    const std::string big(10000, 'x');
    const std::string longName(3000, 'n');
    const Named huge(longName.c_str());
    const Named engine("Engine");
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* prefix;
        size_t length; // unstamped
    };
    // 2047 is a 2048 byte buffer less its terminator, and the stamp comes on top of it. log_Write
    // differs: its 8191 characters include the 13 of the stamp, which leaves 8178 for the text.
    const Case cases[] = {
        {"log", [&] { engine.log("%s", big.c_str()); }, "Engine : xxx", 2047},
        {"error, long name", [&] { huge.error("%s", "x"); }, "[ERROR] nnn", 2047},
        {"log_Print", [&] { log_Print("%s", big.c_str()); }, "xxx", 2047},
        {"log_PrintError", [&] { log_PrintError("%s", big.c_str()); }, "[ERROR] xxx", 2047},
        {"log_Write", [&] { log_Write(big.c_str()); }, "xxx", 8191 - 13},
        {"scope begin and end", [&] { tb::log::Obj::ScopeLog sl(&engine, "%s", big.c_str()); }, "[BEGIN] Engine : xxx", 2047},
    };
    LogCapture cap("long");
    for (const Case& c : cases) {
        // A case may write more than one line (the scope writes two), so every line from this
        // index on is checked for length and stamp.
        const size_t before = cap.callbackLines().size();
        c.write();
        const auto& l = cap.callbackLines();
        ASSERT_GT(l.size(), before) << c.what;
        for (size_t i = before; i < l.size(); ++i) {
            EXPECT_EQ(unstamped(l[i]).size(), c.length) << c.what;
            EXPECT_TRUE(hasStamp(l[i])) << c.what;
        }
        EXPECT_EQ(unstamped(l[before]).rfind(c.prefix, 0), 0u) << c.what;
    }
    // The scope case is last in the table, so the last line is its [END]. It was cut to 2047 as
    // well, so its text fills the line and no elapsed time follows.
    const std::string& scopeEnd = cap.callbackLines().back();
    EXPECT_EQ(unstamped(scopeEnd).rfind("[END  ] Engine : xxx", 0), 0u);

    // Formatting into a caller's buffer stops at its end, however long the text.
    struct Guarded {
        // Two char arrays need no padding between them, so a write past the end of `buf` lands in
        // `canary` and changes its pattern.
        char buf[8192];
        char canary[32];
    } g;
    std::memset(g.canary, 0x5A, sizeof g.canary);
    // The result is the number of characters stored, not the 10000 the text would have needed as
    // snprintf reports. The limit holds although `buf` has room for 8192.
    EXPECT_EQ(log_sprintf2048(g.buf, "%s", big.c_str()), 2047);
    EXPECT_EQ(std::strlen(g.buf), 2047u);
    EXPECT_EQ(log_sprintf8192(g.buf, "%s", big.c_str()), 8191);
    EXPECT_EQ(std::strlen(g.buf), 8191u);
    // A short text over the long one left in the buffer: the comparison below fails unless a
    // terminator is written after the fifth character.
    EXPECT_EQ(log_sprintf2048(g.buf, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(g.buf, "12-ab");
    for (char c : g.canary)
        ASSERT_EQ(c, 0x5A);
}

TEST(ModuleLog, LinesFromManyThreadsNeverInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    const std::string payload(100, 'p');
    {
        LogCapture cap("threads");
        const Named obj("T");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // The thread and line numbers make each line different, so none is folded into a
                // repeat count and the total stays exact.
                for (int i = 0; i < kLines; ++i)
                    obj.log("thread %d line %05d %s", t, i, payload.c_str());
            });
        // Every writer must have finished before the capture is read and the lines are counted.
        for (auto& th : threads)
            th.join();

        std::vector<std::string> fileLines;
        ASSERT_TRUE(cap.fileLines(fileLines));
        ASSERT_EQ(fileLines.size(), size_t(kThreads) * kLines);
        // Compared inside EXPECT_TRUE, so a failure prints the message and not two lists of 80000
        // lines.
        EXPECT_TRUE(fileLines == cap.callbackLines()) << "file and callback saw different lines or order";

        // The next line number expected from each thread. Threads may mix in any order, but the
        // lines of one thread must keep theirs.
        int next[kThreads] = {};
        double prev = 0.0;
        for (const std::string& l : fileLines) {
            ASSERT_TRUE(hasStamp(l)) << l;
            const double s = std::strtod(l.c_str(), nullptr);
            ASSERT_GE(s, prev);
            prev = s;
            // `used` receives the offset of the payload: %n stores the characters read so far and
            // is not counted in sscanf's result, hence the 2. The blank before it skips the space
            // ahead of the payload.
            int t = -1, i = -1, used = 0;
            const std::string rest = unstamped(l);
            ASSERT_EQ(std::sscanf(rest.c_str(), "T : thread %d line %d %n", &t, &i, &used), 2) << l;
            // Must hold before `t` is used as an index into `next`.
            ASSERT_TRUE(t >= 0 && t < kThreads) << l;
            ASSERT_EQ(i, next[t]++) << l;
            ASSERT_EQ(rest.substr(size_t(used)), payload) << l;
        }
        for (int n : next)
            EXPECT_EQ(n, kLines);
    }
}

namespace {

std::vector<std::string> unstampedAll(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        out.push_back(unstamped(l));
    return out;
}

} // namespace

TEST(ModuleLog, RepeatedLinesAreFoldedIntoACount)
{
    LogCapture cap("fold");
    for (const char* text : {"a", "a", "a", "b", "a", "a", "c", "c"})
        log_Print("%s", text);
    // A repeat is held back until a different line arrives: three "a" give "a", and the count of 2
    // is written when "b" comes. The second "c" is still pending, so the list ends in a plain "c".
    const std::vector<std::string> expected = {"a", "... repeated 2 times", "b", "a", "... repeated 1 times", "c"};
    EXPECT_EQ(unstampedAll(cap.callbackLines()), expected);
    std::vector<std::string> fileLines;
    ASSERT_TRUE(cap.fileLines(fileLines));
    EXPECT_EQ(fileLines, cap.callbackLines());

    // A flood that goes on is counted once a second, not only at its end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    // Carries on the run of "c" for a little over a second, long enough for one periodic count and
    // too short for a second one.
    while (std::chrono::steady_clock::now() < until)
        log_Print("c");
    const std::vector<std::string>& l = cap.callbackLines();
    ASSERT_EQ(l.size(), expected.size() + 1);
    // Only the start is compared, since the number depends on how fast the loop ran.
    EXPECT_EQ(unstamped(l.back()).rfind("... repeated ", 0), 0u) << l.back();
}

TEST(ModuleLog, AFileAtItsBoundRollsOverToOneOlderFile)
{
    constexpr uint64_t kLimit = 4096;
    LogCapture cap("roll");
    log_SetFileLimit(kLimit);
    std::filesystem::path older = cap.path();
    // += appends to the file name itself, where /= would add a path component: "a.log" becomes
    // "a.log.1".
    older += ".1";
    // A line takes 13 + 40 + 2 = 55 bytes, so at most 74 fit into 4096. The 300 lines therefore
    // force several roll-overs, and the older file is replaced along the way.
    for (int i = 0; i < 300; ++i)
        log_Print("line %03d of some length to fill the file", i);
    // Sets a limit of 32 MiB, so that the tests after this one do not roll over at 4096 bytes.
    log_SetFileLimit(uint64_t{32} << 20);

    std::vector<std::string> fileLines;
    ASSERT_TRUE(cap.fileLines(fileLines));
    EXPECT_LE(std::filesystem::file_size(cap.path()), kLimit);
    EXPECT_EQ(unstamped(fileLines.back()), "line 299 of some length to fill the file");
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_LE(std::filesystem::file_size(older), kLimit);
    // The older file holds the lines just before the current file's first.
    std::ifstream in(older, std::ios::binary);
    const std::string olderText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The +5 skips "line ". With at most 74 lines in the current file `first` is 226 or more, so
    // `first - 1` has three digits and needs no zero padding to match.
    const int first = std::atoi(unstamped(fileLines.front()).c_str() + 5);
    EXPECT_NE(olderText.find("line " + std::to_string(first - 1) + " of"), std::string::npos);
    std::filesystem::remove(older);
}

// A file size limit makes writes fail as a full disk does; raising it again
// is the disk freed.
TEST(ModuleLog, LoggingResumesAfterAFullDiskAndSaysWhatWasLost)
{
    LogCapture cap("full");
    log_Print("before");
    // Puts "before" on disk, so that the size taken next includes it and the limit can be set
    // relative to it.
    log_Flush();
    const uint64_t size = std::filesystem::file_size(cap.path());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default; when it is ignored
    // the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Leaves room for 10 bytes, less than one line, so a write can get part of a line out before
    // it fails. Only the soft limit is lowered, which a process may raise again up to the hard
    // one.
    tight.rlim_cur = size + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    for (int i = 0; i < 3; ++i)
        log_Print("lost %d", i);
    log_Flush(); // while the disk is full
    // The limit goes back before the signal handler does; the other way round, a write still over
    // the limit could end the process.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(std::filesystem::file_size(cap.path()), size) << "no part of a line stays";
    log_Print("after");

    std::vector<std::string> fileLines;
    ASSERT_TRUE(cap.fileLines(fileLines));
    // Three lines of stamp, text and CR LF: 3 * (13 + 6 + 2) = 63 bytes.
    const size_t lostBytes = 3 * (13 + std::strlen("lost 0") + 2);
    const std::vector<std::string> expected = {
        "before",
        "[ERROR] Log : 3 lines (" + std::to_string(lostBytes) + " bytes) lost while the log file could not be written",
        "after"};
    EXPECT_EQ(unstampedAll(fileLines), expected);
    // "before", three lost lines and "after" make five: the callback got the lines the file
    // missed, while the report of the loss went to the file alone.
    EXPECT_EQ(cap.callbackLines().size(), 5u) << "standard output missed nothing";
}

namespace {

// Write calls of this process so far.
long writeCalls()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    long value = 0;
    // The file consists of "name: value" pairs, and the system counts write calls under "syscw:".
    // If the file is missing or lacks that entry the result is -1, which the caller checks.
    while (in >> key >> value) {
        if (key == "syscw:")
            return value;
    }
    return -1;
}

} // namespace

TEST(ModuleLog, ABurstOfLinesCostsFewWritesAndReachesTheFileOnItsOwn)
{
    constexpr int kLines = 2000;
    LogCapture cap("burst");
    const long before = writeCalls();
    ASSERT_GE(before, 0);
    for (int i = 0; i < kLines; ++i)
        log_Print("cue %d opened", i);
    // The count covers every thread of the process, so the writer thread's calls are included.
    // 2000 lines may cost fewer than 100 writes.
    EXPECT_LT(writeCalls() - before, kLines / 20);

    // Nothing more is logged: the held lines still go out within moments.
    std::string text;
    // Waits up to 200 * 5 ms, one second, reading the file afresh each time without calling
    // log_Flush, which would push the lines out and prove nothing.
    for (int i = 0; i < 200 && text.find("cue 1999 opened") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(cap.path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(text.find("cue 1999 opened\r\n"), std::string::npos);

    // An error reaches the file on its own, with all before it: the
    // writer thread takes it at once (the thread that logged it does not
    // wait for the disk).
    log_Print("held");
    log_PrintError("went wrong");
    text.clear();
    // Up to five seconds here; the loop ends as soon as the error line is complete with its line
    // end.
    for (int i = 0; i < 1000 && text.find("[ERROR] went wrong\r\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(cap.path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(text.find("held\r\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR] went wrong\r\n"), std::string::npos);
}

namespace {

// Reads the stream from its start and leaves it positioned at the end, so later writes append.
std::string streamText(std::FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    // `c` is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(stream)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

} // namespace

TEST(ModuleLog, TheEchoGetsTheFilesLinesInTheirOrderEachWithAPlainLineEnd)
{
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    {
        LogCapture cap("echo");
        log_SetEcho(echo);
        // Several batches' worth, handed to the writer thread while the
        // next lines are held, with errors written at once among them.
        for (int i = 0; i < 5000; ++i) {
            // Errors fall on 999, 1999 and so on up to 4999, so the last line of the run is an
            // error too.
            if (i % 1000 == 999)
                log_PrintError("cue %d failed", i);
            else
                log_Print("cue %d opened", i);
        }
        std::vector<std::string> lines;
        ASSERT_TRUE(cap.fileLines(lines));
        ASSERT_EQ(lines.size(), 5000u);
        std::string expected;
        // The captured lines come without their CR LF; the echo must hold the same lines, stamps
        // included, with a bare "\n".
        for (const std::string& l : lines)
            expected += l + "\n";
        EXPECT_EQ(streamText(echo), expected);
        // The logger must let go of the stream before it is closed at the end of the test.
        log_SetEcho(nullptr);
    }
    // Without a file, the lines go out as they would with one, from the
    // writer thread.
    std::FILE* alone = std::tmpfile();
    ASSERT_NE(alone, nullptr);
    log_Open({}, {});
    log_SetEcho(alone);
    log_Print("no file");
    // The line is written by another thread, so it has to be flushed before the stream is read.
    log_Flush();
    EXPECT_NE(streamText(alone).find(" no file\n"), std::string::npos);
    log_SetEcho(nullptr);
    std::fclose(alone);
    std::fclose(echo);
}

TEST(ModuleLogDeathTest, LinesHeldBackReachTheFileWhenTheProgramCrashes)
{
    // In this style the child is a fresh start of the test program, not just a fork, so it begins
    // without the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child runs this test again from its start: it takes the
    // file its parent named.
    if (!std::getenv("ORX_CRASH_LOG")) {
        // The child has a process id of its own and would build another name; the inherited
        // environment variable gives it the parent's.
        const auto named = std::filesystem::temp_directory_path() / ("orx_base_crash_" + std::to_string(getpid()) + ".log");
        setenv("ORX_CRASH_LOG", named.c_str(), 1);
    }
    const std::filesystem::path path = std::getenv("ORX_CRASH_LOG");
    struct Case {
        const char* what;
        void (*crash)();
    };
    const Case cases[] = {
        {"abort", [] { std::abort(); }},
        {"bad access",
         [] {
             // Both the pointer and what it points to are volatile, which keeps the compiler from
             // dropping or rewriting the write through null.
             volatile int* volatile nowhere = nullptr;
             *nowhere = 1;
         }},
        {"fault signal", [] { std::raise(SIGBUS); }},
    };
    for (const Case& c : cases) {
        // A file left by the previous case would otherwise satisfy the checks below.
        std::filesystem::remove(path);
        EXPECT_DEATH(
            {
                log_Open(std::getenv("ORX_CRASH_LOG"), {});
                for (int i = 0; i < 100; ++i)
                    log_Print("line %d", i);
                c.crash();
            },
            "")
            << c.what;
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(" line 99\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(text.find('\0'), std::string::npos) << c.what;
    }
    std::filesystem::remove(path);
}

TEST(ModuleLog, StampsAndDurationsReadAsPrintfWritesThem)
{
    // Picked for rounding: values close to half a thousandth, a carry through all digits
    // (99999.9999 becomes 100000.000), large numbers and the smallest positive double, which must
    // read 0.000.
    std::vector<double> values = {0.0,     0.0004999, 0.0005,   0.0015,  0.0025,     0.9995,  1.0,
                                  9.9995,  12.3455,   99999.9999, 1e9 + 0.25, 123.0004, 1e11, 5e-324};
    // A fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> seconds(0.0, 1e6);
    std::uniform_real_distribution<double> milliseconds(0.0, 50.0);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(seconds(random));
        values.push_back(milliseconds(random));
    }
    // Width 12 right-aligns with blanks, so 1.0 gets seven of them before "1.000"; width 0 adds
    // none.
    for (const int width : {12, 0}) {
        for (const double v : values) {
            tb::log::detail::LineBuffer<64> ours;
            ours.appendFixed3(v, width);
            char theirs[64];
            std::snprintf(theirs, sizeof theirs, "%*.3f", width, v);
            ASSERT_STREQ(ours.c_str(), theirs) << v;
        }
    }
}

// A thread that hands its lines off writes no file itself: its errors and
// the first lines after a quiet moment reach the file from the writer
// thread, promptly and without a flush. Every write of the file runs the
// flush callback on the thread that writes, which tells who wrote.
TEST(ModuleLog, AThreadThatHandsItsLinesOffHasThemWrittenByTheWriter)
{
    LogCapture cap("hand_off");
    // The flush callback runs on whichever thread writes, while the list is read on the test's
    // thread.
    std::mutex writersMutex;
    std::vector<std::thread::id> writers; // guarded by writersMutex
    log_SetFlushCallback([&] {
        std::lock_guard lk(writersMutex);
        writers.push_back(std::this_thread::get_id());
    });
    std::thread::id handing;
    // Joining before `handing` is read below makes the id visible here, and by then both lines
    // have been logged.
    std::thread([&handing] {
        handing = std::this_thread::get_id();
        log_HandOffThisThread();
        log_Print("a frame's first line");
        log_PrintError("a frame's error");
    }).join();
    std::string text;
    for (int i = 0; i < 500 && text.find(" [ERROR] a frame's error\r\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(cap.path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The callback refers to the locals above, so it is removed before they go out of scope.
    log_SetFlushCallback({});
    EXPECT_NE(text.find(" a frame's first line\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" [ERROR] a frame's error\r\n"), std::string::npos) << text;
    std::lock_guard lk(writersMutex);
    // Without at least one recorded write, the count of zero below would hold for no reason.
    EXPECT_FALSE(writers.empty());
    EXPECT_EQ(std::count(writers.begin(), writers.end(), handing), 0) << "the handing thread wrote the file";
}
