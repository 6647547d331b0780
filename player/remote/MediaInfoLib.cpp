#include "remote/MediaInfoLib.h"

#include "orx/PlainFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <iterator>
#include <locale.h>
#include <memory>
#include <vector>

namespace orx {

namespace {

// The library's whole published interface for one file and for a list of
// files: a build that lacks any of them is not the library we expect.
constexpr const char* kEntryPoints[] = {
    "MediaInfoA_New", "MediaInfoListA_New", "MediaInfoA_Delete", "MediaInfoListA_Delete", "MediaInfoA_Open",
    "MediaInfoListA_Open", "MediaInfoA_Open_Buffer_Init", "MediaInfoA_Open_Buffer_Continue",
    "MediaInfoA_Open_Buffer_Continue_GoTo_Get", "MediaInfoA_Open_Buffer_Finalize", "MediaInfoA_Open_NextPacket",
    "MediaInfoA_Close", "MediaInfoListA_Close", "MediaInfoA_Inform", "MediaInfoListA_Inform", "MediaInfoA_GetI",
    "MediaInfoListA_GetI", "MediaInfoA_Get", "MediaInfoListA_Get", "MediaInfoA_Output_Buffer_Get",
    "MediaInfoA_Output_Buffer_GetI", "MediaInfoA_Option", "MediaInfoListA_Option", "MediaInfoA_State_Get",
    "MediaInfoListA_State_Get", "MediaInfoA_Count_Get", "MediaInfoListA_Count_Get", "MediaInfoListA_Count_Get_Files"};
static_assert(std::size(kEntryPoints) == 28);

template <class Fn>
Fn entry(plat::Module m, const char* symbol)
{
    return reinterpret_cast<Fn>(plat::moduleSymbol(m, symbol));
}

// The library's 8-bit calls convert their texts with the calling thread's
// character type; paths and reports are UTF-8, and the program's own
// locale stays "C". So each call runs with a UTF-8 locale of its thread.
class Utf8Thread {
public:
    Utf8Thread()
    {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8)
            previous = uselocale(utf8);
    }
    ~Utf8Thread()
    {
        if (previous)
            uselocale(previous);
    }
    Utf8Thread(const Utf8Thread&) = delete;
    Utf8Thread& operator=(const Utf8Thread&) = delete;

private:
    locale_t previous = locale_t(nullptr);
};

// What the buffer calls say of a piece, and of a seek not asked for.
constexpr size_t kFinalized = 0x08;
constexpr uint64_t kNoSeek = ~uint64_t{0};
// A piece read at a time: the memory a description holds beside the
// library's own.
constexpr size_t kPieceBytes = size_t{1} << 18;

} // namespace

MediaInfoLib& MediaInfoLib::process()
{
    static MediaInfoLib* lib = new MediaInfoLib(); // outlives every thread that may use it
    return *lib;
}

bool MediaInfoLib::load()
{
    if (module) {
        ++loadCount;
        return true;
    }
    plat::Module m = plat::loadModule(name);
    if (!m)
        return false;
    for (const char* symbol : kEntryPoints) {
        if (!plat::moduleSymbol(m, symbol)) {
            plat::unloadModule(m);
            return false;
        }
    }
    newFn = entry<NewFn>(m, "MediaInfoA_New");
    deleteFn = entry<DeleteFn>(m, "MediaInfoA_Delete");
    openFn = entry<OpenFn>(m, "MediaInfoA_Open");
    closeFn = entry<CloseFn>(m, "MediaInfoA_Close");
    informFn = entry<InformFn>(m, "MediaInfoA_Inform");
    optionFn = entry<OptionFn>(m, "MediaInfoA_Option");
    bufferInitFn = entry<BufferInitFn>(m, "MediaInfoA_Open_Buffer_Init");
    bufferContinueFn = entry<BufferContinueFn>(m, "MediaInfoA_Open_Buffer_Continue");
    bufferGoToFn = entry<BufferGoToFn>(m, "MediaInfoA_Open_Buffer_Continue_GoTo_Get");
    bufferFinalizeFn = entry<BufferFinalizeFn>(m, "MediaInfoA_Open_Buffer_Finalize");
    // The first handle sets up the library's shared tables: made here,
    // under the lock, the later handles of concurrent requests find them
    // ready.
    deleteFn(newFn());
    module = m;
    ++loadCount;
    return true;
}

void* MediaInfoLib::newHandle()
{
    void* handle = newFn();
    if (handle) {
        optionFn(handle, "Internet", "No");
        optionFn(handle, "Inform", "JSON");
    }
    return handle;
}

bool MediaInfoLib::readThrough(void* handle, const std::string& file, const std::function<bool()>& wanted,
                               std::chrono::milliseconds readTime)
{
    const int fd = openPlainFile(file);
    if (fd < 0)
        return true; // nothing to read: the path's own description says why
    const auto deadline = std::chrono::steady_clock::now() + readTime;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    off_t at = 0;
    bufferInitFn(handle, static_cast<uint64_t>(size < 0 ? 0 : size), 0);
    std::vector<uint8_t> piece(kPieceBytes);
    bool done = false;
    while (!done) {
        if (std::chrono::steady_clock::now() >= deadline || (wanted && !wanted()))
            break;
        const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            done = true;
            break;
        }
        at += n;
        if (bufferContinueFn(handle, piece.data(), static_cast<size_t>(n)) & kFinalized) {
            done = true;
            break;
        }
        const uint64_t seek = bufferGoToFn(handle);
        if (seek != kNoSeek) {
            at = static_cast<off_t>(seek);
            bufferInitFn(handle, static_cast<uint64_t>(size < 0 ? 0 : size), seek);
        }
    }
    ::close(fd);
    bufferFinalizeFn(handle);
    return done;
}

std::optional<std::string> MediaInfoLib::describe(const std::string& file, const std::function<bool()>& wanted,
                                                  std::chrono::milliseconds readTime)
{
    {
        std::lock_guard lk(mutex);
        if (!module && !load())
            return std::nullopt;
    }
    // Set once and never changed while the process runs.
    const Utf8Thread utf8;
    void* handle = newHandle();
    if (!handle)
        return std::nullopt;
    std::unique_ptr<void, DeleteFn> owner(handle, deleteFn);
    if (readThrough(handle, file, wanted, readTime)) {
        // Done with in time: the path's description, with the file's own
        // fields. A file the library could not open still has a report.
        owner.reset(handle = newHandle());
        if (!handle)
            return std::nullopt;
        openFn(handle, file.c_str());
    }
    const char* report = informFn(handle, 0);
    std::string text = report ? report : "";
    closeFn(handle);
    return text;
}

int MediaInfoLib::loads() const
{
    std::lock_guard lk(mutex);
    return loadCount;
}

} // namespace orx
