/*
 * Provides file access over descriptors, a growable in-memory file, a list of text lines, and a
 * folder search by extension. CstFile and CstMemFile share the same style of Read(), Write() and
 * Seek64(), where transfers return the number of bytes moved and seeks return 0 or kFail.
 * CstqLineFile loads and saves through CstFile, and its two input paths meet in split(). The
 * search returns a plain malloc() block instead of an object.
 */
#include "tbx_64/CstFile.h"
#include "KitFail.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tbx64_internal::kFail;
constexpr int kMaxListed = 1024;

bool regularFile(const char* path)
{
    struct stat st {};
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Formats in two passes, first to measure and then to write, so the length has no fixed limit. For
// "%d" with 42 the first pass gives 2, the buffer gets 3 bytes for the terminator, and the final
// resize drops it again.
std::string vformat(const char* fmt, va_list ap)
{
    va_list copy;
    // vsnprintf() uses up the list it is given, so the measuring pass works on a copy and leaves
    // ap for the second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

} // namespace

CstFile::CstFile() = default;

CstFile::~CstFile()
{
    Close();
}

int CstFile::OpenReadOnly(const char* path)
{
    Close();
    // Rejects directories, pipes and devices before opening; a null path also ends here.
    if (!regularFile(path))
        return kFail;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd_ >= 0 ? 0 : kFail;
}

int CstFile::Create(const char* path)
{
    Close();
    if (!path)
        return kFail;
    // An existing file is emptied at once. The descriptor is write-only, so Read() returns 0 on
    // it.
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0 ? 0 : kFail;
}

uint64_t CstFile::GetSize()
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t CstFile::Read(void* buffer, uint64_t count)
{
    if (fd_ < 0 || !buffer)
        return 0;
    auto* p = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        // read() may deliver less than asked, hence the loop; each request is capped at 1 GiB. A
        // total below count means end of file or an error, which the caller can't tell apart.
        ssize_t n = ::read(fd_, p + done, std::min<uint64_t>(count - done, 1u << 30));
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

uint64_t CstFile::Write(const void* buffer, uint64_t count)
{
    if (fd_ < 0 || !buffer)
        return 0;
    auto* p = static_cast<const char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, std::min<uint64_t>(count - done, 1u << 30));
        // Stops at the first failure; callers must compare the returned total with count to notice
        // a partial write.
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

int CstFile::WriteTextLine(const char* fmt, ...)
{
    if (fd_ < 0 || !fmt)
        return kFail;
    va_list ap;
    va_start(ap, fmt);
    std::string line = vformat(fmt, ap);
    va_end(ap);
    line += "\r\n";
    // Succeeds only if the whole line, including its CR LF, was written.
    return Write(line.data(), line.size()) == line.size() ? 0 : kFail;
}

int CstFile::Seek64(int64_t offset, int origin)
{
    // Maps origin 0, 1 and 2 to start, current position and end; CstMemFile::Seek64() uses the
    // same numbers.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fd_ < 0 || origin < 0 || origin > 2)
        return kFail;
    return ::lseek(fd_, offset, whence[origin]) >= 0 ? 0 : kFail;
}

void CstFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting the descriptor makes a second Close() harmless, which matters because opening,
    // creating and the destructor all call it.
    fd_ = -1;
}

uint64_t stosGetFileLastWriteTime(int handle)
{
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0)
        return 0;
    // Nanoseconds since the Unix epoch: 2 s and 5 ns give 2000000005. A result of 0 also stands
    // for failure.
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

uint64_t CstMemFile::Write(const void* data, uint64_t count)
{
    if (!data || !count)
        return 0;
    // Grows only when the write passes the current end: with 10 bytes stored and position 8,
    // writing 5 replaces two bytes and extends the size to 13.
    if (pos_ + count > data_.size())
        data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, data, count);
    pos_ += count;
    return count;
}

uint64_t CstMemFile::Read(void* data, uint64_t count)
{
    if (!data || pos_ >= data_.size())
        return 0;
    uint64_t n = std::min<uint64_t>(count, data_.size() - pos_);
    std::memcpy(data, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

int CstMemFile::Seek64(int64_t offset, int origin)
{
    int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(data_.size());
    if (origin < 0 || origin > 2 || base + offset < 0)
        return kFail;
    // A position past the end is accepted. Read() returns 0 there, while the next Write() enlarges
    // the data and fills the gap with zeros.
    pos_ = static_cast<uint64_t>(base + offset);
    return 0;
}

const char* CstMemFile::GetBuffer() const
{
    // Works on a separate copy so the added zero byte never counts as file content. The pointer
    // shows the data as of this call and lasts until the next GetBuffer() or Close().
    terminated_.assign(data_.begin(), data_.end());
    terminated_.push_back(0);
    return terminated_.data();
}

void CstMemFile::Close()
{
    data_.clear();
    data_.shrink_to_fit();
    terminated_.clear();
    pos_ = 0;
}

int CstqLineFile::Load(const char* path)
{
    CstFile f;
    if (f.OpenReadOnly(path) != 0)
        return kFail;
    std::string all(f.GetSize(), '\0');
    // Shrinks the text to what was really read, so a short read adds no zero bytes to the last
    // line.
    all.resize(f.Read(all.data(), all.size()));
    split(all.data(), all.size());
    return 0;
}

int CstqLineFile::OpenFromBuffer(const char* buffer, int size)
{
    lines_.clear();
    if (!buffer || size < 1)
        return 0;
    split(buffer, static_cast<size_t>(size));
    return GetLineCount();
}

// Accepts both LF and CR LF endings and replaces the old lines. "a\r\nb" gives "a" and "b"; a
// final line break adds no empty line, but an empty line in the middle is kept.
void CstqLineFile::split(const char* bytes, size_t size)
{
    lines_.clear();
    size_t start = 0;
    while (start < size) {
        const void* lf = std::memchr(bytes + start, '\n', size - start);
        size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes) : size;
        size_t stop = end;
        if (stop > start && bytes[stop - 1] == '\r')
            --stop;
        lines_.emplace_back(bytes + start, stop - start);
        start = end + 1;
    }
}

int CstqLineFile::Save(const char* path) const
{
    if (!path)
        return kFail;
    // Writing to a side file and renaming it at the end keeps the old file intact if a write
    // fails.
    std::string tmp = std::string(path) + ".tmp";
    CstFile f;
    if (f.Create(tmp.c_str()) != 0)
        return kFail;
    // Lines go through "%s" so that a percent sign in the text isn't taken as a format. Each is
    // saved with CR LF, whatever ending it was loaded with.
    for (const std::string& l : lines_)
        if (f.WriteTextLine("%s", l.c_str()) != 0) {
            f.Close();
            ::unlink(tmp.c_str());
            return kFail;
        }
    f.Close();
    return std::rename(tmp.c_str(), path) == 0 ? 0 : kFail;
}

int CstqLineFile::AddLine(const char* fmt, ...)
{
    if (!fmt)
        return kFail;
    va_list ap;
    va_start(ap, fmt);
    lines_.push_back(vformat(fmt, ap));
    va_end(ap);
    return 0;
}

const char* CstqLineFile::GetLine(int index) const
{
    return index >= 0 && index < GetLineCount() ? lines_[static_cast<size_t>(index)].c_str() : nullptr;
}

int stosFileExists(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 ? 1 : 0;
}

namespace {

bool extensionListed(const char* name, const char* list)
{
    char ext[32];
    stGetFileExtension(ext, name);
    size_t n = std::strlen(ext);
    if (!n)
        return false;
    for (const char* seg = list; *seg;) {
        const char* end = std::strchr(seg, ';');
        size_t len = end ? static_cast<size_t>(end - seg) : std::strlen(seg);
        // Comparing lengths first demands a whole match: "jp" in the list doesn't accept "jpg".
        // Case is ignored, but blanks around a semicolon count as part of the entry.
        if (len == n && ::strncasecmp(seg, ext, n) == 0)
            return true;
        if (!end)
            break;
        seg = end + 1;
    }
    return false;
}

} // namespace

char** stosFindFilesByExtension(const char* folder, const char* extensions, int* count)
{
    if (count)
        *count = 0;
    if (!folder || !extensions)
        return nullptr;
    DIR* dir = ::opendir(folder);
    if (!dir)
        return nullptr;
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (!extensionListed(e->d_name, extensions))
            continue;
        std::string full = base + e->d_name;
        if (regularFile(full.c_str()))
            names.push_back(e->d_name);
    }
    ::closedir(dir);
    // Directory order differs between file systems and runs; by name the
    // listing is the same every time. The cut comes after the sort for the
    // same reason.
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxListed)
        names.resize(kMaxListed);
    if (names.empty())
        return nullptr;
    // One block holds the pointer table followed by all the strings, so a single free() of the
    // result releases everything. With base "/d/" and the names "a.x" and "b.x", that is two
    // pointers plus 2 * 7 bytes.
    size_t bytes = sizeof(char*) * names.size();
    for (const std::string& n : names)
        bytes += base.size() + n.size() + 1;
    auto** out = static_cast<char**>(std::malloc(bytes));
    if (!out)
        return nullptr;
    char* text = reinterpret_cast<char*>(out + names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        out[i] = text;
        std::memcpy(text, base.data(), base.size());
        std::memcpy(text + base.size(), names[i].c_str(), names[i].size() + 1);
        text += base.size() + names[i].size() + 1;
    }
    if (count)
        *count = static_cast<int>(names.size());
    return out;
}
