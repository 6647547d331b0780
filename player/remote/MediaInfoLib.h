// The media description library, loaded at run time by name through its
// C entry points, as the media information route uses it.
//
// Loading changes the whole process, so it runs under this object's lock
// and at most once while it succeeds; a failed load is tried again at the
// next use. Each description makes its own handle, so several threads may
// describe files at once.
//
// A file is opened once and read through the library's buffer calls by
// this object, a piece at a time, within a bound of time and while its
// asker still wants it: a huge file that the library would read whole (a
// few bytes of a format's signature, then gigabytes of anything) is not
// read to its end, and the report is of what was read. The library is
// given a name that leads to that open file for the file's own fields
// (name, size, dates), which the report then gives as the library's
// command line does for the path; a file it was done with in time is
// described again from that name, never from the path, which may name
// something else by then.
#pragma once

#include "plat/module.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orx {

class MediaInfoLib {
public:
    // The library's file name on this system.
    static constexpr const char* kLibraryName = "libmediainfo.so.0";

    explicit MediaInfoLib(std::string libraryName = kLibraryName) : name(std::move(libraryName)) {}
    // Never unloads: another thread may be inside the library until the
    // process ends.
    ~MediaInfoLib() = default;
    MediaInfoLib(const MediaInfoLib&) = delete;
    MediaInfoLib& operator=(const MediaInfoLib&) = delete;

    // The one the player's route uses.
    static MediaInfoLib& process();

    // How long the bounded pass may read one file: a file done with in
    // time is described once more within the same bound, and the report
    // is out within the 3 s the interface promises.
    static constexpr std::chrono::milliseconds kReadTime{1400};

    // The library's report of `file` in its JSON form, as it gives it;
    // none when the library cannot be loaded or lacks an entry point, or
    // when `file` cannot be opened as a regular file (`openError` then
    // receives errno). Stops reading, with the report of what was read, as
    // soon as `wanted` (called between pieces, when given) says false.
    std::optional<std::string> describe(const std::string& file, const std::function<bool()>& wanted = {},
                                        std::chrono::milliseconds readTime = kReadTime, int* openError = nullptr);
    // How many loads succeeded (one, and further ones only add to it).
    int loads() const;

private:
    struct OpenFile;
    using NewFn = void* (*)();
    using DeleteFn = void (*)(void*);
    using OpenFn = size_t (*)(void*, const char*);
    using CloseFn = void (*)(void*);
    using InformFn = const char* (*)(void*, size_t);
    using OptionFn = const char* (*)(void*, const char*, const char*);
    using BufferInitFn = size_t (*)(void*, uint64_t, uint64_t);
    using BufferContinueFn = size_t (*)(void*, const uint8_t*, size_t);
    using BufferGoToFn = uint64_t (*)(void*);
    using BufferFinalizeFn = size_t (*)(void*);

    bool load();
    // A fresh handle set for a JSON report; null when none can be made.
    void* newHandle();
    // Feeds the file open on `fd` to `handle` through the buffer calls
    // until the library is done with it, the file ends, `readTime` passes
    // or `wanted` says false; whether the library was done (or the file
    // ended) in time.
    bool readThrough(void* handle, int fd, const std::function<bool()>& wanted, std::chrono::milliseconds readTime);
    // The library's report of `open` by its own open of the name that
    // leads to it, on a thread of its own; none when it is not done within
    // `readTime` or while `wanted` says true (it then ends on its own), or
    // when too many such are still running.
    std::optional<std::string> describeAgain(const std::shared_ptr<const OpenFile>& open,
                                             const std::function<bool()>& wanted,
                                             std::chrono::milliseconds readTime);

    const std::string name;
    mutable std::mutex mutex; // guards everything below
    plat::Module module = nullptr;
    int loadCount = 0;
    NewFn newFn = nullptr;
    DeleteFn deleteFn = nullptr;
    OpenFn openFn = nullptr;
    CloseFn closeFn = nullptr;
    InformFn informFn = nullptr;
    OptionFn optionFn = nullptr;
    BufferInitFn bufferInitFn = nullptr;
    BufferContinueFn bufferContinueFn = nullptr;
    BufferGoToFn bufferGoToFn = nullptr;
    BufferFinalizeFn bufferFinalizeFn = nullptr;
};

} // namespace orx
