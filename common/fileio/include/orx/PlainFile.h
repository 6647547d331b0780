// Paths that come from outside (a request, a project, config.xml) may name
// a FIFO, a socket, a device or a folder. Opening such a thing for reading
// can wait for good (a FIFO nobody writes), and a thread that waits there
// is lost to the program. These look at what a path names without ever
// waiting, and open only regular files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

struct stat;

namespace orx {

// True when `path` (its links followed) is a regular file.
bool isPlainFile(const std::filesystem::path& path);
// True when `path` names something that is not a regular file: a FIFO, a
// socket, a device or a folder. A path that names nothing is not one (it
// may be a media kind's own name, or a file still to come).
bool namesNonPlainFile(const std::filesystem::path& path);
// Why `path` names no regular file now, as the operator is told: "it is
// gone", "it is not a regular file now" or "it cannot be looked at: ...";
// empty while it names one, whose status is then in `found` when given.
// Never waits on what it finds.
std::string whyNoPlainFileNow(const std::filesystem::path& path, struct stat* found = nullptr);

// What tells a file, and what it holds, from another without reading it:
// the device and inode it is, its size and its modification time. What was
// read of a file stays true of it while these stay the same.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};
FileIdentity fileIdentityOf(const struct stat& st);
// The identity of the file open on `fd`; false with errno set.
bool fileIdentityOf(int fd, FileIdentity& out);
// How the file `now` differs from `then`, as the operator is told:
// "another file took its name after it was added", "it was written again
// after it was added"; empty when it is the same file, as it was.
std::string howFileChanged(const FileIdentity& then, const FileIdentity& now);
// A descriptor as openPlainFile gives, but only on the file `then` as it
// was: the path is opened once and what was opened is looked at, so that
// what is read is the file looked at, whatever takes its name meanwhile.
// -1 with why not in `why` (whyNoPlainFileNow's or howFileChanged's texts).
int openSameFile(const std::filesystem::path& path, const FileIdentity& then, std::string& why);
// A path that opens the very file `fd` is open on, whatever takes its name
// afterwards, for a reader that opens its files by name itself. Good while
// `fd` stays open.
std::filesystem::path pathOfOpenFile(int fd);
// A descriptor (close-on-exec) open for reading on the regular file
// `path`, or -1 with errno set (EINVAL for anything else). The open itself
// never waits on a FIFO or a device.
int openPlainFile(const std::filesystem::path& path);
// The whole regular file `path` into `out`; false (out empty) when it is
// not one, cannot be read, or holds more than `limit` bytes.
bool readPlainFile(const std::filesystem::path& path, std::string& out, size_t limit = size_t{1} << 30);
// As above, into the block `allocate` gives for the file's size (null: it
// could not); `length` is how many bytes were read.
bool readPlainFile(const std::filesystem::path& path, const std::function<char*(size_t)>& allocate, size_t& length,
                   size_t limit);

// The one rule for a file a program keeps for itself (its log, a lock
// file, the url and uid files, config.xml, a project or target set file):
// nothing is ever written through what stands under its name, and nothing
// it holds is deleted. A regular file stays. What holds nothing is removed:
// a FIFO, a socket, a link that leads nowhere, an empty folder. Anything
// else (a link to something, a folder with anything in it, a device) is
// renamed beside it, to the first free "<name>.aside-<n>" (n from 1), links
// never followed. True when only a regular file or nothing stands there
// now; else false with errno set. `done` gets a line for the log per thing
// removed or moved ("" when nothing was).
bool clearOwnName(const std::filesystem::path& path, std::string& done);
// A descriptor (close-on-exec) on the regular file `path`, made when it is
// missing, after clearOwnName made room for it (`done` says what that did);
// never opened through a link. `access` is O_RDONLY, O_WRONLY or O_RDWR;
// `truncate` empties the file. -1 with errno set when no file can be had.
int openOwnFile(const std::filesystem::path& path, int access, bool truncate, std::string& done);
// Copies each file of the folder `from` (and of its folders) into `to`
// where no regular file of its name is there yet (a link to one counts,
// and is read through, never written); whatever else stands at such a name
// first goes as clearOwnName says, `done` telling. A file that appears
// meanwhile (the other program fills the same folder) is left as it is.
// False, with `ec` set, on a file-system error.
bool copyMissingOwnFiles(const std::filesystem::path& from, const std::filesystem::path& to, std::string& done,
                         std::error_code& ec);
// Both programs' start: copies `deploy` into `dataFolder` (the current
// folder when empty) as copyMissingOwnFiles does, also when the other
// program fills the same folder at the same moment; `cleared` says what
// stood in a copy's way and where it went. False, with the error's text in
// `errorText`, on a file-system error.
bool updateWorkFolder(const std::filesystem::path& deploy, const std::filesystem::path& dataFolder,
                      std::string* errorText, std::string* cleared = nullptr);

} // namespace orx
