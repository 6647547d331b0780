// A pool of pixel-unpack buffers for streaming images into textures.
//
// The GL thread makes the buffers and keeps each mapped for writing;
// producers on any thread take a ready one, write through its pointer and
// mark it with a state of their own; the GL thread unmaps it, uploads from
// it, releases it, and glMaintain maps it again. Calls named gl... belong to
// the GL thread; the others may come from any thread.
#pragma once
// The earlier interface has classes of the same names (see tb-gl/earlier/).
#ifdef TBGL_EARLIER
#include "tb-gl/earlier/LPBO.h"
#else
#include "tb-gl/api.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tb::gl {

class TBGL_API LPBO {
public:
    // Makes the buffer and maps it: ready (1), or released (5) when GL
    // would not map it, so that glMaintain tries again.
    explicit LPBO(size_t size);
    virtual ~LPBO();
    // A copy would delete the same GL buffer twice.
    LPBO(const LPBO&) = delete;
    LPBO& operator=(const LPBO&) = delete;

    unsigned handle = 0;
    void* ptr = nullptr;  // the mapping; null while unmapped
    int state = 0;        // guarded by the pool's mutex
    uint64_t aux = 0;
    size_t size = 0;
};

class TBGL_API LPBOSet {
public:
    enum State : int { Building = 0, Ready = 1, Taken = 2, Released = 5, Remapping = -5 };

    LPBOSet() = default;
    ~LPBOSet();
    LPBOSet(const LPBOSet&) = delete;
    LPBOSet& operator=(const LPBOSet&) = delete;

    bool glCreate(size_t count, size_t size);
    void glDestroy();
    // Gives every released buffer fresh storage of its own size and maps
    // it; one that will not map stays released for the next pass.
    void glMaintain();
    // The next ready buffer after the last one handed out, now taken; null
    // when none is ready.
    LPBO* getReady();
    size_t CountReady();
    void setPBOState(LPBO* pbo, int state);
    void releasePBO(LPBO* pbo);

    // Lock order: this mutex is a leaf; no GL call is made while it is held
    // except by glCreate and glDestroy.
    std::mutex mutex;
    std::vector<std::unique_ptr<LPBO>> pbos;  // guarded by mutex
    std::vector<int> marks;
    size_t size = 0;
    size_t next = 0;  // guarded by mutex
};

} // namespace tb::gl
#endif // TBGL_EARLIER
