#include "orx/PlainFile.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A Unix socket bound at `path` (a socket file there), or -1.
int boundSocket(const fs::path& path)
{
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (sock < 0 || name.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, name.c_str(), name.size());
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

} // namespace

// Whatever a path names, the answer comes at once: a FIFO nobody writes is
// refused, not waited on. (A wait would hang the test.)
TEST(PlainFile, OnlyRegularFilesAreOpenedAndNothingElseIsWaitedOn)
{
    const orx::test::TempFolder t("plain");
    std::ofstream(t / "show.kdn") << "{}";
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    fs::create_directory(t / "folder");
    fs::create_symlink(t / "fifo", t / "link-to-fifo");
    fs::create_symlink(t / "show.kdn", t / "link-to-file");
    const int sock = boundSocket(t / "sock");
    ASSERT_GE(sock, 0);

    struct Case {
        fs::path path;
        bool plain;
        bool nonPlain;
    };
    const Case cases[] = {
        {t / "show.kdn", true, false},    {t / "link-to-file", true, false}, {t / "fifo", false, true},
        {t / "link-to-fifo", false, true}, {t / "folder", false, true},      {t / "sock", false, true},
        {"/dev/null", false, true},        {"/dev/zero", false, true},       {t / "missing", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(orx::isPlainFile(c.path), c.plain);
        EXPECT_EQ(orx::namesNonPlainFile(c.path), c.nonPlain);
        std::string text = "old";
        EXPECT_EQ(orx::readPlainFile(c.path, text), c.plain);
        EXPECT_EQ(text, c.plain ? "{}" : "");
        const int fd = orx::openPlainFile(c.path);
        EXPECT_EQ(fd >= 0, c.plain);
        if (fd >= 0)
            ::close(fd);
    }
    std::string text;
    EXPECT_FALSE(orx::readPlainFile(t / "show.kdn", text, 1)) << "larger than the limit";
    ::close(sock);
}

// A program's own file (its log, a lock file) opens whatever stands under
// its name without waiting, and never writes through it nor deletes what
// it holds: what holds nothing is removed, anything else is moved aside,
// and each step is told. Should an open wait after all, the FIFOs are
// opened from the other side after a while, so the case fails instead of
// hanging.
TEST(PlainFile, OwnFilesMoveAsideWhatIsNoRegularFileAndNeverWait)
{
    const orx::test::TempFolder t("own");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / "led-to").c_str(), 0600), 0);
    fs::create_symlink(t / "led-to", t / "link-to-fifo");
    std::ofstream(t / "file") << "old lines";
    std::ofstream(t / "target") << "old lines";
    fs::create_symlink(t / "target", t / "link-to-file");
    fs::create_symlink("target", t / "relative-link");
    fs::create_symlink(t / "nowhere", t / "dangling");
    fs::create_directory(t / "folder");
    for (const char* full : {"full-folder", "taken"}) {
        fs::create_directories(t / full / "inside");
        std::ofstream(t / full / "kept") << "kept";
    }
    fs::create_directory(t / "taken.aside-1");
    fs::create_directory(t / "led-to-folder");
    fs::create_directory_symlink(t / "led-to-folder", t / "link-to-folder");
    const int sock = boundSocket(t / "sock");
    ASSERT_GE(sock, 0);

    std::atomic<bool> done{false};
    std::thread unblock([&] {
        for (int i = 0; !done.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const char* name : {"fifo", "led-to"}) {
                const int fd = i < 100 ? -1 : ::open((t / name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    });

    struct Case {
        const char* name;
        int access;
        bool truncate;
        std::string left;  // what the file holds after the open
        const char* aside; // where what stood there went; "" removed or none
        const char* told;  // in the line for the log; "" no line
    };
    const Case cases[] = {
        {"missing", O_WRONLY, true, "", "", ""},
        {"file", O_WRONLY, true, "", "", ""},
        {"file", O_RDONLY, false, "", "", ""},
        {"fifo", O_WRONLY, true, "", "", "a FIFO"},
        {"sock", O_RDONLY, false, "", "", "a socket"},
        {"dangling", O_WRONLY, true, "", "", "which held nothing: removed it"},
        {"folder", O_WRONLY, true, "", "", "a folder"},
        {"link-to-fifo", O_RDONLY, false, "", "link-to-fifo.aside-1", "a link to"},
        {"link-to-file", O_WRONLY, true, "", "link-to-file.aside-1", "moved it aside to"},
        {"relative-link", O_RDWR, false, "", "relative-link.aside-1", "a link to target"},
        {"full-folder", O_RDWR, false, "", "full-folder.aside-1", "a folder"},
        {"taken", O_WRONLY, true, "", "taken.aside-2", "taken.aside-2"},
        {"link-to-folder", O_WRONLY, true, "", "link-to-folder.aside-1", "a link to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = t / c.name;
        const auto began = std::chrono::steady_clock::now();
        std::string told;
        const int fd = orx::openOwnFile(path, c.access, c.truncate, told);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "waited";
        if (fd < 0) {
            ADD_FAILURE() << std::strerror(errno);
            continue;
        }
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(fd);
        std::string text = "?";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "a regular file now";
        EXPECT_TRUE(orx::readPlainFile(path, text));
        EXPECT_EQ(text, c.left);
        if (*c.aside) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(t / c.aside))) << c.aside;
        }
        EXPECT_EQ(told.empty(), !*c.told) << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        if (!told.empty()) {
            EXPECT_NE(told.find(path.string()), std::string::npos) << told;
        }
    }
    // Nothing a link led to was written, replaced or moved; a folder's
    // contents went aside whole.
    std::string kept;
    EXPECT_TRUE(orx::readPlainFile(t / "target", kept));
    EXPECT_EQ(kept, "old lines");
    EXPECT_TRUE(fs::is_fifo(t / "led-to"));
    EXPECT_TRUE(fs::is_directory(t / "led-to-folder"));
    EXPECT_EQ(fs::read_symlink(t / "link-to-file.aside-1"), t / "target");
    for (const char* moved : {"full-folder.aside-1", "taken.aside-2"}) {
        EXPECT_TRUE(orx::readPlainFile(t / moved / "kept", kept)) << moved;
        EXPECT_EQ(kept, "kept");
        EXPECT_TRUE(fs::is_directory(t / moved / "inside"));
    }
    done = true;
    unblock.join();
    ::close(sock);
}
