#include "remote/MediaInfoLib.h"

#include "orx/PlainFile.h"
#include "plat/thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <locale.h>
#include <memory>
#include <system_error>
#include <thread>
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
// How often a wait for the library looks whether its asker still wants it.
constexpr std::chrono::milliseconds kAskerLook{50};

// A name, in a private folder of its own, that leads to an open
// descriptor: a link "<folder>/<the file's own name>" to /proc/self/fd/N.
// Whatever then stands at the file's path, opening this name opens what
// the descriptor holds, and never waits.
class OpenFileName {
public:
    OpenFileName(int fd, const std::string& file)
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string folder = (runtime && *runtime == '/' ? std::string(runtime) : std::string("/tmp")) +
                             "/orvanta-describe-XXXXXX";
        if (!::mkdtemp(folder.data()))
            return;
        folder_ = folder;
        const std::string name = std::filesystem::path(file).filename().string();
        const std::string link = folder_ + "/" + (name.empty() ? std::string("file") : name);
        if (::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) == 0) {
            path_ = link;
            file_ = file;
        }
    }
    ~OpenFileName()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    OpenFileName(const OpenFileName&) = delete;
    OpenFileName& operator=(const OpenFileName&) = delete;

    // Empty when no such name could be made.
    const std::string& path() const { return path_; }
    // The report, naming the file by its path as the name was given.
    std::string restore(std::string report) const
    {
        const auto quoted = [](const std::string& text) {
            return "\"@ref\": " + nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
        const std::string given = quoted(path_);
        const size_t at = report.find(given);
        if (at != std::string::npos)
            report.replace(at, given.size(), quoted(file_));
        return report;
    }

private:
    std::string folder_;
    std::string path_;
    std::string file_;
};

} // namespace

// The file a description reads: its descriptor, and the name that leads
// to it; closed when the last reader lets go of it.
struct MediaInfoLib::OpenFile {
    OpenFile(int fd, const std::string& file) : fd(fd), name(fd, file) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const int fd;
    const OpenFileName name; // before the descriptor is closed, its name goes
};

namespace {

// A description by the library's own open of the name, on a thread of its
// own: its asker waits for it only as long as for the bounded pass.
struct SecondLook {
    std::mutex mutex; // guards what follows; a leaf
    std::condition_variable ended;
    bool done = false;
    std::string report;
};

// Second descriptions still running after their askers stopped waiting.
// Each ends when the library is done with its file, a regular file read
// through a descriptor; past this many, a file is described once.
constexpr int kSecondLooksAtOnce = 4;
std::atomic<int> g_secondLooks{0};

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

bool MediaInfoLib::readThrough(void* handle, int fd, const std::function<bool()>& wanted,
                               std::chrono::milliseconds readTime)
{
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
    bufferFinalizeFn(handle);
    return done;
}

std::optional<std::string> MediaInfoLib::describe(const std::string& file, const std::function<bool()>& wanted,
                                                  std::chrono::milliseconds readTime, int* openError)
{
    if (openError)
        *openError = 0;
    {
        std::lock_guard lk(mutex);
        if (!module && !load())
            return std::nullopt;
    }
    // The one open of the request: what is described is what was opened,
    // whatever the path names by the time the library is done.
    const int fd = openPlainFile(file);
    if (fd < 0) {
        if (openError)
            *openError = errno;
        return std::nullopt;
    }
    // The file's own fields (its name, extension and dates), as the
    // library's command line gives them, come from the name the library is
    // given; it opens that name for them, so it is given one that leads to
    // the descriptor read here.
    const auto open = std::make_shared<const OpenFile>(fd, file);
    const OpenFileName& name = open->name;
    // Set once and never changed while the process runs.
    const Utf8Thread utf8;
    void* handle = newHandle();
    if (!handle)
        return std::nullopt;
    std::unique_ptr<void, DeleteFn> owner(handle, deleteFn);
    if (!name.path().empty())
        optionFn(handle, "File_FileName", name.path().c_str());
    const bool readWhole = readThrough(handle, fd, wanted, readTime);
    const char* report = informFn(handle, 0);
    std::string text = report ? report : "";
    closeFn(handle);
    if (readWhole && !name.path().empty()) {
        // Done with in time: described again as the library describes a
        // file it opens itself, which reads some formats further (the
        // encoder's settings of a clip), within the same bound.
        if (std::optional<std::string> again = describeAgain(open, wanted, readTime))
            text = std::move(*again);
    }
    return name.path().empty() ? text : name.restore(std::move(text));
}

std::optional<std::string> MediaInfoLib::describeAgain(const std::shared_ptr<const OpenFile>& open,
                                                       const std::function<bool()>& wanted,
                                                       std::chrono::milliseconds readTime)
{
    if (g_secondLooks.fetch_add(1) >= kSecondLooksAtOnce) {
        g_secondLooks.fetch_sub(1);
        return std::nullopt;
    }
    const auto look = std::make_shared<SecondLook>();
    // The library's calls, not this object: the thread may outlive it.
    const NewFn make = newFn;
    const DeleteFn remove = deleteFn;
    const OptionFn option = optionFn;
    const OpenFn openName = openFn;
    const InformFn inform = informFn;
    const CloseFn close = closeFn;
    try {
        std::thread([open, look, make, remove, option, openName, inform, close] {
            plat::setCurrentThreadName("media-describe");
            std::string text;
            {
                const Utf8Thread utf8;
                if (void* handle = make()) {
                    option(handle, "Internet", "No");
                    option(handle, "Inform", "JSON");
                    // It opens the file read by the bounded pass.
                    openName(handle, open->name.path().c_str());
                    const char* report = inform(handle, 0);
                    text = report ? report : "";
                    close(handle);
                    remove(handle);
                }
            }
            {
                std::lock_guard lk(look->mutex);
                look->report = std::move(text);
                look->done = true;
            }
            look->ended.notify_all();
            g_secondLooks.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_secondLooks.fetch_sub(1);
        return std::nullopt;
    }
    // Waited for as long as the bounded pass may read, and while the asker
    // still wants it; after that the bounded pass's report is the answer.
    const auto deadline = std::chrono::steady_clock::now() + readTime;
    std::unique_lock lk(look->mutex);
    while (!look->done && std::chrono::steady_clock::now() < deadline && (!wanted || wanted()))
        look->ended.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + kAskerLook));
    if (!look->done || look->report.empty())
        return std::nullopt;
    return std::move(look->report);
}

int MediaInfoLib::loads() const
{
    std::lock_guard lk(mutex);
    return loadCount;
}

} // namespace orx
