#include "orx/PlainFile.h"

#include "NoWait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace orx {

namespace {

// How often a name is looked at again when another program changes what
// stands there between a look and the step taken on it.
constexpr int kAttempts = 8;
constexpr int kAsideNames = 1000;

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What stands at `path` as the operator is told, taken before it is moved:
// a link's text is read from the link, never followed further.
std::string whatStands(const std::filesystem::path& path, const struct stat& st)
{
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        return "a link to " + std::filesystem::read_symlink(path, ec).string();
    }
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    return "a device";
}

// Renames exactly the entry `st` describes away from `path`, never over
// anything: 1 when it was (`aside` its new name), 0 when something else
// stands at `path` by now (it is left there), -1 on failure (errno set).
int moveAside(const std::filesystem::path& path, const struct stat& st, std::string& aside)
{
    for (int n = 1; n <= kAsideNames; ++n) {
        aside = path.string() + ".aside-" + std::to_string(n);
        struct stat there {};
        int r = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (r != 0 && errno == EINVAL && ::lstat(aside.c_str(), &there) != 0 && errno == ENOENT)
            r = ::rename(path.c_str(), aside.c_str()); // a file system without RENAME_NOREPLACE
        if (r != 0) {
            if (errno == EEXIST || errno == EINVAL || errno == ENOTEMPTY)
                continue;
            return errno == ENOENT ? 0 : -1;
        }
        // A program that replaced the entry between our look and the
        // rename (one making its lock file there) gets its file back.
        if (::lstat(aside.c_str(), &there) == 0 && sameEntry(there, st))
            return 1;
        ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        return 0;
    }
    errno = EEXIST;
    return -1;
}

// Removes what was moved to `aside` when it holds nothing: a FIFO, a
// socket, a link that leads nowhere, an empty folder.
bool removeIfEmpty(const std::string& aside, const struct stat& st)
{
    struct stat led {};
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(aside.c_str(), &led) != 0))
        return ::unlink(aside.c_str()) == 0;
    return S_ISDIR(st.st_mode) && ::rmdir(aside.c_str()) == 0;
}

void tellDone(std::string& done, const std::string& line)
{
    if (!done.empty())
        done += "; ";
    done += line;
}

int openNoFollow(const std::filesystem::path& path, int flags)
{
    return detail::openNoWait(path, flags | O_NOFOLLOW, 0644);
}

// Something came under the name between clearOwnName and the open: a link
// (ELOOP), a FIFO or socket (ENXIO), a device (ENODEV), a folder (EISDIR).
bool cameMeanwhile(int error) { return error == ELOOP || error == ENXIO || error == ENODEV || error == EISDIR; }

bool madeReady(int fd, bool truncate)
{
    detail::waitAgain(fd);
    return !truncate || ::ftruncate(fd, 0) == 0;
}

} // namespace

bool clearOwnName(const std::filesystem::path& path, std::string& done)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        if (S_ISREG(st.st_mode))
            return true;
        const std::string what = whatStands(path, st);
        std::string aside;
        const int moved = moveAside(path, st, aside);
        if (moved < 0)
            return false;
        if (moved == 0)
            continue;
        if (removeIfEmpty(aside, st))
            tellDone(done, "Found " + what + " at " + path.string() + ", which held nothing: removed it");
        else
            tellDone(done, "Found " + what + " at " + path.string() + ": moved it aside to " + aside);
    }
    errno = EEXIST;
    return false;
}

int openOwnFile(const std::filesystem::path& path, int access, bool truncate, std::string& done)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!clearOwnName(path, done))
            return -1;
        const int fd = openNoFollow(path, access | O_CREAT);
        if (fd < 0) {
            if (cameMeanwhile(errno))
                continue;
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (madeReady(fd, truncate))
                return fd;
            const int why = errno;
            ::close(fd);
            errno = why;
            return -1;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool copyMissingOwnFiles(const std::filesystem::path& from, const std::filesystem::path& to, std::string& done,
                         std::error_code& ec)
{
    namespace fs = std::filesystem;
    if (!fs::is_directory(from, ec)) {
        if (!ec)
            ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    fs::create_directories(to, ec);
    if (ec)
        return false;
    fs::directory_iterator it(from, ec);
    for (const fs::directory_iterator last; !ec && it != last; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        std::error_code kindEc;
        if (it->is_directory(kindEc)) {
            if (!copyMissingOwnFiles(it->path(), target, done, ec))
                return false;
            continue;
        }
        if (fs::is_regular_file(target, kindEc))
            continue;
        if (!clearOwnName(target, done)) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
        // Made with O_EXCL: never through a link that came meanwhile.
        fs::copy_file(it->path(), target, fs::copy_options::skip_existing, ec);
        if (ec == std::errc::file_exists)
            ec.clear();
    }
    return !ec;
}

bool updateWorkFolder(const std::filesystem::path& deploy, const std::filesystem::path& dataFolder,
                      std::string* errorText, std::string* cleared)
{
    std::error_code ec;
    std::string done;
    copyMissingOwnFiles(deploy, dataFolder.empty() ? std::filesystem::path(".") : dataFolder, done, ec);
    if (cleared)
        *cleared = std::move(done);
    if (ec && errorText)
        *errorText = ec.message();
    return !ec;
}

} // namespace orx
