// Every file that holds a user's data (config.xml, project.kdn, the ".ect"
// sets, the uid file, uploads and file transfers) is written through here:
// the bytes go to a temporary file in the same folder, which is renamed
// over the old file. A failed write leaves the old file whole, and so does
// a power cut at any moment: the bytes reach the disk before the new name
// does, and the folder's entry reaches it before the write is reported done.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orx {

// True when `path` now holds exactly `bytes`. On failure `error` (when
// given) says what failed and the file at `path` is as it was. Whatever
// else than a regular file stands at `path` is first removed or moved
// aside as clearOwnName (PlainFile.h) does; `done` gets its line for the
// log (every owner of a file passes it), else it is only done.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr,
                     std::string* done = nullptr);

// A file made under a temporary name inside a folder that was opened once:
// whatever is renamed or replaced by a link on the way to that folder
// afterwards, the file is written, named and removed in that folder alone.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Takes `folder`, an open descriptor of a folder (closed with this
    // file from here on, whatever the result), and creates `tempName`
    // there, never through a file or a link of that name. False when it
    // could not be made (error() says why).
    bool open(int folder, const std::string& tempName);
    bool isOpen() const { return fd_ >= 0; }
    // False once a write failed (a full disk: error() is ENOSPC); the
    // later ones then write nothing.
    bool write(const char* data, size_t n);
    // The bytes reach the disk, the temporary file takes the name `name`
    // in `folder` (its own when -1; an existing file of that name is
    // replaced), and that folder's entry reaches the disk. False when any
    // step failed; the temporary file then stays until abandon(), for a
    // caller to copy elsewhere (error() is EXDEV when `folder` is on another
    // file system).
    bool commit(const std::string& name, int folder = -1);
    // Closes and removes the temporary file.
    void abandon();

    // The errno of the step that failed; 0 while none has.
    int error() const { return error_; }
    // The open temporary file, to read back what was written.
    int descriptor() const { return fd_; }
    const std::string& tempName() const { return temp_; }

private:
    bool flush();
    bool failed(int error);
    void close();

    int folder_ = -1;
    int fd_ = -1;
    std::string temp_;
    std::vector<char> pending_;
    int error_ = 0;
};

} // namespace orx
