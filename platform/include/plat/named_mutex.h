// A mutex shared by every process of the machine's user under one name, for
// single-instance checks.
//
// It is a lock file in the runtime folder ($XDG_RUNTIME_DIR, else /tmp) held
// with flock, so the system drops it when the holder ends however it ends,
// and children never inherit it.
#pragma once
#include "plat/export.h"

#include <string>

namespace plat {

class PLAT_API NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when this object holds the mutex (now or already); false while
    // any other holder, in this process or another, has it.
    bool tryAcquire();
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // What tryAcquire found at the lock file's name instead of a regular
    // file and removed or moved aside, for the owner's log ("" when
    // nothing); taken once.
    std::string takeCleared();

private:
    std::string path_;
    std::string cleared_;
    int fd_ = -1;
};

} // namespace plat
