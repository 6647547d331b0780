// The media description library, loaded at run time by name through its
// C entry points, as the media information route uses it.
//
// Loading changes the whole process, so it runs under this object's lock
// and at most once while it succeeds; a failed load is tried again at the
// next use. Each description makes its own handle, so several threads may
// describe files at once.
#pragma once

#include "plat/module.h"

#include <cstddef>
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

    // The library's report of `file` in its JSON form, as it gives it;
    // none when the library cannot be loaded or lacks an entry point.
    std::optional<std::string> describe(const std::string& file);
    // How many loads succeeded (one, and further ones only add to it).
    int loads() const;

private:
    using NewFn = void* (*)();
    using DeleteFn = void (*)(void*);
    using OpenFn = size_t (*)(void*, const char*);
    using CloseFn = void (*)(void*);
    using InformFn = const char* (*)(void*, size_t);
    using OptionFn = const char* (*)(void*, const char*, const char*);

    bool load();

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
};

} // namespace orx
