#include "tb-gl/LPBO.h"

#include <GL/glew.h>

namespace tb::gl {
namespace {

// A fresh data store (the old one is orphaned to the driver), mapped for
// writing.
void* mapFresh(unsigned int id, size_t size)
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, id);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
    void* p = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return p;
}

} // namespace

LPBO::LPBO(size_t bytes) : size(bytes)
{
    glGenBuffers(1, &id);
    mapped = mapFresh(id, size);
    state = kReady;
}

LPBO::~LPBO()
{
    if (id)
        glDeleteBuffers(1, &id);
}

LPBOSet::~LPBOSet()
{
    for (LPBO* b : buffers)
        delete b;
}

bool LPBOSet::glCreate(size_t count, size_t size)
{
    std::lock_guard lock(mutex);
    if (count == 0 || size == 0)
        return false;
    bufferSize = size;
    for (size_t i = 0; i < count; ++i) {
        buffers.push_back(new LPBO(size));
        reserved.push_back(0);
    }
    return true;
}

void LPBOSet::glDestroy()
{
    std::lock_guard lock(mutex);
    for (LPBO* b : buffers)
        delete b;
    buffers.clear();
}

LPBO* LPBOSet::getReady()
{
    std::lock_guard lock(mutex);
    const size_t n = buffers.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t k = (next + i) % n;
        if (buffers[k]->state == LPBO::kReady) {
            buffers[k]->state = LPBO::kHandedOut;
            next = (k + 1) % n;
            return buffers[k];
        }
    }
    next = 0;
    return nullptr;
}

size_t LPBOSet::CountReady()
{
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const LPBO* b : buffers)
        n += b->state == LPBO::kReady;
    return n;
}

void LPBOSet::setPBOState(LPBO* buffer, int state)
{
    std::lock_guard lock(mutex);
    if (buffer)
        buffer->state = state;
}

void LPBOSet::releasePBO(LPBO* buffer)
{
    setPBOState(buffer, LPBO::kReleased);
}

void LPBOSet::glMaintain()
{
    // Producers change states under the mutex at any time, so each state is
    // read under it. A released buffer is touched by no one else, so it is
    // mapped again outside the lock. Each buffer keeps its own size: a pool
    // grown by a second glCreate of another size must not hand out a
    // mapping smaller than the buffer's recorded size.
    for (LPBO* b : buffers) {
        {
            std::lock_guard lock(mutex);
            if (b->state != LPBO::kReleased)
                continue;
        }
        b->mapped = mapFresh(b->id, b->size);
        std::lock_guard lock(mutex);
        b->state = LPBO::kReady;
    }
}

} // namespace tb::gl
