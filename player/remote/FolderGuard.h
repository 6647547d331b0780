// Where the network may write: paths a peer names are taken only inside
// the folders they are meant for (the write folders of config.xml, the
// project folder), after every link is resolved, and names that become
// file names must be plain names. Files arrive under a temporary name
// beside their place and are renamed onto it once complete, so a file
// under its final name is never a partial one.
#pragma once

#include "orx/AtomicFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orx::route {

namespace fs = std::filesystem;

// Not empty, not "." or "..", at most 255 bytes, and neither a separator
// ("/" or "\\") nor a control byte in it.
bool isPlainName(const std::string& name);

// The folder `path` names, resolved, when it is an existing folder equal to
// or below one of `roots` (each resolved too; roots that do not exist count
// for nothing). A relative `path` is taken below the first root that
// exists. Nothing otherwise.
std::optional<fs::path> folderInside(const std::string& path, const std::vector<fs::path>& roots);

// The folders of `folders` a peer may write into, resolved: only those
// named by an absolute path that exist, and none that holds `dataFolder`,
// since a file written there could rewrite config.xml and so widen the
// folders themselves.
std::vector<fs::path> writableRoots(const std::vector<fs::path>& folders, const fs::path& dataFolder);

// The same for a file path: its folder inside `roots` and its last
// component a plain name; the resolved folder joined with that name.
std::optional<fs::path> fileInside(const std::string& path, const std::vector<fs::path>& roots);

// An existing regular file that `path` names as fileInside takes it, with
// every link resolved (its last component too), when where it really lies
// is inside `roots` as well: one answer for every spelling of the file's
// path. Nothing otherwise.
std::optional<fs::path> existingFileInside(const std::string& path, const std::vector<fs::path>& roots);

// Removes, from directly inside each of `folders`, the hidden temporary
// files StagedFile names that were left when the process ended while one
// was being written (only regular files, never through a link); what
// was removed. Only for a start-up, when no file is being written.
std::vector<fs::path> removeStaleStagedFiles(const std::vector<fs::path>& folders);

// True for a name of the form StagedFile gives its temporary files, which
// a start removes: no upload or transfer may take it.
bool isStagingName(const std::string& name);

// A new file written under a hidden temporary name in `folder`; `commit`
// renames it onto its final name, anything else removes it. The folder is
// opened once, and the file is made, written and named through that
// opening only: a folder swapped for a link meanwhile leads nowhere else.
class StagedFile {
public:
    // False when `folder` (resolved, so no step of it is a link) cannot be
    // opened without following a link, or no temporary file could be made
    // in it.
    bool open(const fs::path& folder);
    bool isOpen() const { return file_.isOpen(); }
    // False once a write failed (the disk is full, say); later writes are
    // then dropped.
    bool write(const char* data, size_t n);
    uint64_t size() const { return size_; }
    const fs::path& folder() const { return folder_; }
    // Moves the file onto `target`, replacing what is there; a folder other
    // than its own is opened as `open` does, and across file systems the
    // file is copied to a temporary file there first. False, with the
    // temporary files gone, when any step failed.
    bool commit(const fs::path& target);
    void abandon() { file_.abandon(); }
    // The errno of the step that failed (0: none, or not known).
    int error() const;

private:
    // plat::openFolderWithoutLinks, its failure kept as error().
    int openFolder(const fs::path& folder);
    // Copies the file to `name` in `folder` (another file system).
    bool copyInto(int folder, const std::string& name);

    fs::path folder_;
    AtomicFile file_;
    uint64_t size_ = 0;
    int ownError_ = 0; // a failure of a step the AtomicFile does not take
};

} // namespace orx::route
