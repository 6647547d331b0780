// The upload pool of the earlier interface: pixel-unpack buffers kept
// mapped for writing, handed out round-robin to producers on any thread and
// mapped again on the GL thread. Included by tb-gl/LPBO.h in the earlier
// build.
#pragma once
#include "tb-gl/api.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tb::gl {

// Needs the GL context to be made and deleted.
class TBGL_API LPBO {
public:
    static constexpr int kReady = 1;     // mapped and free
    static constexpr int kHandedOut = 2; // given to a producer by getReady
    static constexpr int kReleased = 5;  // waits for glMaintain to map it again

    explicit LPBO(size_t size);
    virtual ~LPBO();
    LPBO(const LPBO&) = default;
    LPBO& operator=(const LPBO&) = default;

    unsigned int id = 0;
    void* mapped = nullptr;  // write-only mapping of the data store
    int state = 0;           // read and written under the owning set's mutex
    uint64_t user = 0;
    size_t size = 0;
};

class TBGL_API LPBOSet {
public:
    LPBOSet() = default;
    ~LPBOSet();
    LPBOSet(const LPBOSet&) = delete;
    LPBOSet& operator=(const LPBOSet&) = delete;

    // GL thread. Appends `count` buffers of `size` bytes; false for 0.
    bool glCreate(size_t count, size_t size);
    void glDestroy();
    // GL thread: maps every released buffer again and makes it ready.
    void glMaintain();

    // Any thread. Null when no buffer is ready; try again later.
    LPBO* getReady();
    size_t CountReady();
    void setPBOState(LPBO* buffer, int state);
    // The producer must not touch the buffer again until getReady gives it.
    void releasePBO(LPBO* buffer);

    std::vector<LPBO*> buffers;  // owned; the vector itself changes only on the GL thread under `mutex`
    std::mutex mutex;            // guards every buffer's state, and `next`
    std::vector<int> reserved;
    size_t bufferSize = 0;
    size_t next = 0;
};

} // namespace tb::gl
