#include "tb-gl/LPBO.h"

#include <GL/glew.h>

namespace tb::gl {
namespace {

// A write mapping of fresh storage: the GPU may still read the old
// contents, so they are invalidated rather than waited for. Storage is
// (re)allocated only when the buffer does not have `size` bytes; on some
// drivers re-allocating every time costs more than the upload it serves.
// Null when GL would not map it.
void* respecify(unsigned handle, size_t size)
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, handle);
    // A buffer released without an upload is still mapped.
    GLint mapped = GL_FALSE;
    glGetBufferParameteriv(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_MAPPED, &mapped);
    if (mapped)
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    GLint64 have = 0;
    glGetBufferParameteri64v(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_SIZE, &have);
    if (have != GLint64(size))
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
    void* p = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr(size),
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return p;
}

} // namespace

LPBO::LPBO(size_t bytes) : size(bytes)
{
    glGenBuffers(1, &handle);
    ptr = respecify(handle, size);
    state = ptr ? LPBOSet::Ready : LPBOSet::Released;
}

LPBO::~LPBO()
{
    if (handle)
        glDeleteBuffers(1, &handle);
}

LPBOSet::~LPBOSet()
{
    glDestroy();
}

bool LPBOSet::glCreate(size_t count, size_t bytes)
{
    std::lock_guard lock(mutex);
    if (!count || !bytes)
        return false;
    size = bytes;
    for (size_t i = 0; i < count; ++i) {
        pbos.push_back(std::make_unique<LPBO>(bytes));
        marks.push_back(0);
    }
    return true;
}

void LPBOSet::glDestroy()
{
    std::lock_guard lock(mutex);
    pbos.clear();
}

void LPBOSet::glMaintain()
{
    // Released buffers are claimed under the lock, so that no producer or
    // consumer changing a state at the same time is missed or overwritten;
    // the GL work is done without it.
    std::vector<LPBO*> claimed;
    {
        std::lock_guard lock(mutex);
        for (auto& p : pbos)
            if (p->state == Released) {
                p->state = Remapping;
                claimed.push_back(p.get());
            }
    }
    for (LPBO* p : claimed)
        p->ptr = respecify(p->handle, p->size);
    std::lock_guard lock(mutex);
    for (LPBO* p : claimed)
        if (p->state == Remapping)
            p->state = p->ptr ? Ready : Released;
}

LPBO* LPBOSet::getReady()
{
    std::lock_guard lock(mutex);
    const size_t n = pbos.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t index = (next + i) % n;
        if (pbos[index]->state == Ready) {
            pbos[index]->state = Taken;
            next = (index + 1) % n;
            return pbos[index].get();
        }
    }
    next = 0;
    return nullptr;
}

size_t LPBOSet::CountReady()
{
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (auto& p : pbos)
        n += p->state == Ready;
    return n;
}

void LPBOSet::setPBOState(LPBO* pbo, int st)
{
    if (!pbo)
        return;
    std::lock_guard lock(mutex);
    pbo->state = st;
}

void LPBOSet::releasePBO(LPBO* pbo)
{
    setPBOState(pbo, Released);
}

} // namespace tb::gl
