/*
 * Resolves textual paths to folders and files inside a set of root folders, and stages new files
 * there under temporary names. The checks build on one another: existingFileInside uses
 * fileInside, which uses folderInside, which compares resolved paths only. A StagedFile is opened
 * in a folder, written, then committed to its target, by a copy if the target is on another file
 * system. The temporary names have one fixed form, by which removeStaleStagedFiles finds those
 * left behind.
 */
#include "remote/FolderGuard.h"

#include "plat/files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

namespace orx::route {

namespace {

bool hasControlByte(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, the bytes of a UTF-8 name above 0x7F could be negative and count as
        // below 0x20.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// `inner` is `outer` or lies below it, component by component.
bool within(const fs::path& inner, const fs::path& outer)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        // A trailing separator leaves an empty last component.
        if (o->empty() && std::next(o) == outer.end())
            return true;
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

std::optional<fs::path> resolvedFolder(const fs::path& p)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(p, ec);
    // `ec` is set afresh by the second call; a path that exists but is no folder is refused like a
    // missing one.
    if (ec || !fs::is_directory(resolved, ec))
        return std::nullopt;
    return resolved;
}

// A name no peer can have chosen: the peer's names are plain and do not
// start with a dot followed by this tag.
std::string tempName()
{
    // The counter tells apart names made within the same clock tick, by several threads too.
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return ".orvanta-" + std::to_string(now) + "-" + std::to_string(++counter) + ".part";
}

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Exactly what tempName makes: ".orvanta-" digits "-" digits ".part".
bool isTempName(std::string_view name)
{
    constexpr std::string_view head = ".orvanta-", tail = ".part";
    if (!name.starts_with(head) || !name.ends_with(tail))
        return false;
    // The head ends in "-", which the tail lacks, so the two cannot overlap and the length cannot
    // wrap below zero. ".orvanta-812-7.part" has 19 characters, and 19 - 9 - 5 leaves the 5 of
    // "812-7".
    const std::string_view middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t dash = middle.find('-');
    return dash != std::string_view::npos && allDigits(middle.substr(0, dash)) && allDigits(middle.substr(dash + 1));
}

} // namespace

bool isStagingName(const std::string& name) { return isTempName(name); }

bool isPlainName(const std::string& name)
{
    // The backslash is refused along with "/", since fileInside cuts at both. 255 bytes is the
    // usual longest file name on Linux.
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find_first_of("/\\") == std::string::npos && !hasControlByte(name);
}

std::optional<fs::path> folderInside(const std::string& path, const std::vector<fs::path>& roots)
{
    if (path.empty() || hasControlByte(path))
        return std::nullopt;
    std::vector<fs::path> resolvedRoots;
    for (const fs::path& root : roots)
        if (const auto r = resolvedFolder(root))
            resolvedRoots.push_back(*r);
    if (resolvedRoots.empty())
        return std::nullopt;
    const fs::path asked(path);
    // A relative path starts at the first root that resolves, not at the current folder. With
    // "/media" as that root, "../etc" resolves to "/etc" and is then refused below unless another
    // root holds it.
    const auto folder = resolvedFolder(asked.is_absolute() ? asked : resolvedRoots.front() / asked);
    if (!folder)
        return std::nullopt;
    for (const fs::path& root : resolvedRoots)
        if (within(*folder, root))
            return folder;
    return std::nullopt;
}

std::vector<fs::path> writableRoots(const std::vector<fs::path>& folders, const fs::path& dataFolder)
{
    std::error_code ec;
    const fs::path data = dataFolder.empty() ? fs::path() : fs::weakly_canonical(dataFolder, ec);
    std::vector<fs::path> roots;
    for (const fs::path& folder : folders) {
        // A relative entry would depend on the current folder, so it gives no root.
        if (!folder.is_absolute())
            continue;
        const auto root = resolvedFolder(folder);
        // A root that is the data folder or holds it is left out: with the data in
        // "/home/show/data", the folder "/home/show" is dropped.
        if (root && (data.empty() || !within(data, *root)))
            roots.push_back(*root);
    }
    return roots;
}

std::optional<fs::path> fileInside(const std::string& path, const std::vector<fs::path>& roots)
{
    if (path.empty() || path.back() == '/' || path.back() == '\\')
        return std::nullopt;
    const size_t cut = path.find_last_of("/\\");
    // "clips/a.mov" is cut into the folder "clips" and the name "a.mov".
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (!isPlainName(name))
        return std::nullopt;
    // A bare name is taken in the first root; "/name" in the file system's root.
    const std::string folderText = cut == std::string::npos ? std::string(".") : cut == 0 ? "/" : path.substr(0, cut);
    const auto folder = folderInside(folderText, roots);
    if (!folder)
        return std::nullopt;
    // Only the folder is resolved: the file may be missing, or be a link, which existingFileInside
    // looks into.
    return *folder / name;
}

std::optional<fs::path> existingFileInside(const std::string& path, const std::vector<fs::path>& roots)
{
    const std::optional<fs::path> named = fileInside(path, roots);
    if (!named)
        return std::nullopt;
    // A link inside the folders may lead out of them.
    std::error_code ec;
    const fs::path real = fs::canonical(*named, ec);
    // The resolved path goes through the same test again, and it is the one returned, so the
    // caller does not open the link.
    if (ec || !fs::is_regular_file(real, ec) || ec || !fileInside(real.string(), roots))
        return std::nullopt;
    return real;
}

bool StagedFile::open(const fs::path& folder)
{
    folder_ = folder;
    // Size and error start afresh, so nothing of an earlier use shows in the results of this one.
    size_ = 0;
    ownError_ = 0;
    const int opened = openFolder(folder);
    // "x": never through a file or link that is there already.
    return opened >= 0 && file_.open(opened, tempName());
}

int StagedFile::openFolder(const fs::path& folder)
{
    // Cleared first, so that a failure which sets no errno is reported as ENOTDIR and not as some
    // older error.
    errno = 0;
    const int opened = plat::openFolderWithoutLinks(folder.string());
    // No descriptor to spare, say, rather than the missing descriptor the
    // file's own open would then complain of.
    if (opened < 0)
        ownError_ = errno != 0 ? errno : ENOTDIR;
    return opened;
}

int StagedFile::error() const
{
    // An error of the folder or of the copy goes before the file's own, which may only tell of a
    // consequence.
    return ownError_ != 0 ? ownError_ : file_.error();
}

bool StagedFile::write(const char* data, size_t n)
{
    // Counts the bytes handed in, whether or not the write then succeeds.
    size_ += n;
    return file_.write(data, n);
}

bool StagedFile::commit(const fs::path& target)
{
    if (!file_.isOpen())
        return false;
    const std::string name = target.filename().string();
    // The paths are compared as written: another spelling of the same folder takes the longer way
    // below and opens it anew.
    if (target.parent_path() == folder_) {
        const bool kept = file_.commit(name);
        file_.abandon();
        return kept;
    }
    const int into = openFolder(target.parent_path());
    bool kept = into >= 0 && file_.commit(name, into);
    // EXDEV means that a file cannot be renamed across file systems; only then are the contents
    // copied.
    if (!kept && into >= 0 && file_.error() == EXDEV)
        kept = copyInto(into, name);
    if (into >= 0)
        ::close(into);
    // Reached after success and failure alike: the object must be opened again before another
    // commit.
    file_.abandon();
    return kept;
}

bool StagedFile::copyInto(int folder, const std::string& name)
{
    // What failed is the copy's, not the move's (EXDEV) that led to it.
    const auto failed = [this](int why) {
        ownError_ = why != 0 ? why : EIO;
        return false;
    };
    // The copy gets a descriptor of its own, because commit still closes the one it passed in.
    const int into = ::dup(folder);
    if (into < 0)
        return failed(errno);
    AtomicFile copy;
    // The copy too starts under a temporary name, and asks for the final one only when all the
    // data are read and written.
    if (!copy.open(into, tempName()))
        return failed(copy.error());
    std::vector<char> piece(size_t{64} << 10);
    for (off_t at = 0;;) {
        // Reads at its own offset, without moving the file's position. A file of 150 KiB comes in
        // pieces of at most 64 KiB, and a read of 0 bytes marks its end.
        const ssize_t n = ::pread(file_.descriptor(), piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            return copy.commit(name) || failed(copy.error());
        if (!copy.write(piece.data(), static_cast<size_t>(n)))
            return failed(copy.error());
        at += n;
    }
}

// Looks at the direct entries of each folder only. A file still being staged has the same form of
// name, so this must not run while a StagedFile is open in one of the folders.
std::vector<fs::path> removeStaleStagedFiles(const std::vector<fs::path>& folders)
{
    std::vector<fs::path> removed;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (const fs::directory_iterator last; !ec && it != last; it.increment(ec)) {
            // The entry itself: a link of that name, or one to a file elsewhere, stays.
            std::error_code fileEc;
            // is_regular_file follows links, so links have to be asked for separately.
            if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc) ||
                !isTempName(it->path().filename().string()))
                continue;
            if (fs::remove(it->path(), fileEc))
                removed.push_back(it->path());
        }
    }
    return removed;
}

} // namespace orx::route
