#include "orx/PlainFile.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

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
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (t / "sock").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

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
