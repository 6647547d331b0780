// Standard output that nobody reads, or whose reader has gone, holds up no
// thread that logs and loses the log file nothing.
#include "LogCapture.h"

#include "plat/signals.h"
#include "tb/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pipe {
    int read = -1;
    std::FILE* write = nullptr;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        read = fds[0];
        write = ::fdopen(fds[1], "w");
    }
    ~Pipe()
    {
        closeReader();
        if (write)
            std::fclose(write);
    }
    void closeReader()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    // What the pipe holds until `line` came, or `ms` passed without it.
    std::string readUntil(const std::string& line, int ms)
    {
        std::string text;
        char chunk[65536];
        while (text.find(line) == std::string::npos) {
            pollfd p{read, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            const ssize_t n = ::read(read, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }
};

size_t fileLineCount(const LogCapture& cap)
{
    std::vector<std::string> lines;
    EXPECT_TRUE(cap.fileLines(lines));
    return lines.size();
}

} // namespace

// Far more than a pipe and the echo's queue hold: every line still reaches
// the file, the logging threads never wait (a wait would hang the test),
// and once the pipe is read again a line says how many it missed.
TEST(LogEcho, AnUndrainedOutputDropsAndCountsLinesAndHoldsUpNoThread)
{
    plat::ignoreBrokenPipes();
    Pipe out;
    ASSERT_TRUE(out.write);
    LogCapture cap("echo_full");
    log_SetEcho(out.write);
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Errors go out at once, from the logging thread itself.
                if (i % 100 == 0)
                    log_PrintError("thread %d line %d of a flood nobody reads", t, i);
                else
                    log_Print("thread %d line %d of a flood nobody reads, padded to a longer line", t, i);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(fileLineCount(cap), static_cast<size_t>(kThreads * kLines));

    // The reader comes back: what was held comes, then the count, then the
    // next lines.
    std::string seen;
    std::thread reader([&] { seen = out.readUntil(" after the reader came back", 10000); });
    for (int i = 0; i < 50; ++i) {
        log_Print("line %d after the reader came back", i);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    const size_t note = seen.find("[ERROR] Log : ");
    const size_t after = seen.find(" after the reader came back");
    ASSERT_NE(note, std::string::npos) << seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
    EXPECT_NE(seen.find(" lines dropped while standard output took none\n", note), std::string::npos);
    EXPECT_LT(note, after);
    log_SetEcho(nullptr);
}

// A reader that goes away ends the echo: the process lives on and the file
// gets every line.
TEST(LogEcho, AnOutputWhoseReaderHasGoneEndsTheEchoAlone)
{
    plat::ignoreBrokenPipes();
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "with a file" : "without a file");
        Pipe out;
        ASSERT_TRUE(out.write);
        std::optional<LogCapture> cap;
        if (withFile)
            cap.emplace("echo_gone");
        else
            log_Open({}, {});
        log_SetEcho(out.write);
        log_Print("first line");
        EXPECT_NE(out.readUntil(" first line\n", 5000).find(" first line\n"), std::string::npos);
        out.closeReader();
        for (int i = 0; i < 2000; ++i)
            log_Print("line %d to nobody", i);
        log_Flush();
        if (cap) {
            EXPECT_EQ(fileLineCount(*cap), 2001u);
        }
        log_SetEcho(nullptr);
    }
    log_Open({}, {});
}

// The echo carries no more than the file may hold, and says where it stops.
TEST(LogEcho, TheEchoIsBoundedAsTheFileIs)
{
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    {
        LogCapture cap("echo_bound");
        log_SetFileLimit(64 << 10);
        log_SetEcho(echo);
        for (int i = 0; i < 5000; ++i)
            log_Print("line %d of a long run", i);
        log_Flush();
        log_SetEcho(nullptr);
        log_SetFileLimit(uint64_t{32} << 20);
    }
    std::fseek(echo, 0, SEEK_END);
    const long size = std::ftell(echo);
    EXPECT_LE(size, (64 << 10) + 256);
    EXPECT_GT(size, 60 << 10);
    std::vector<char> text(static_cast<size_t>(size));
    std::rewind(echo);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), echo), text.size());
    EXPECT_NE(std::string(text.begin(), text.end()).find("standard output stops here"), std::string::npos);
    std::fclose(echo);
}
