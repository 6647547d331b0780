/*
 * Loads images in the background and turns them into GL textures, using fixed sets of tasks,
 * textures and pixel buffers. A task moves through states: requested, decoded by a load worker,
 * given a mapped buffer, filled by a copy worker, uploaded, ready. The GL calls sit in glIterate
 * and its helpers, which need the thread that has the context. The pipeline changes states under
 * the lock of tasks. Callers ask for each wanted frame through GetByFrameIndex between glIterate
 * calls, because tasks not asked for are recycled.
 */
#include "tbxMM/tbxGL_ILAL.h"
#include "KitFail.h"

#include "tbxMM/tbxGL_FBO.h"
#include "tbxMM/tbxGL_Texture.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

namespace {

using tbxmm_internal::kFail;
constexpr uint32_t kLoadMessage = 1;
constexpr uint32_t kCopyMessage = 4;

// Pool bookkeeping in a pooled object's spare words: frame index, in-use
// flag and owner key. A mapped PBO keeps its write address beside them.
int frameOf(const tbx* o)
{
    return static_cast<int>(static_cast<int64_t>(o->user64[0]));
}
void setPooled(tbx* o, int index, int inUse, void* key)
{
    // Widening through a signed type lets -1, the mark for no frame, survive the trip through the
    // unsigned word and back in frameOf.
    o->user64[0] = static_cast<uint64_t>(static_cast<int64_t>(index));
    o->user64[1] = static_cast<uint64_t>(inUse);
    o->user[0] = key;
}
void* mappedAddress(const CtbxGL_PBO* p)
{
    return p->user[1];
}

// Does nothing for a buffer that is not mapped, so calling it twice does no harm. The binding goes
// back to 0 because GL would otherwise read the pointers of later uploads as offsets into this
// buffer.
void unmap(CtbxGL_PBO* p)
{
    if (!p || !p->name || !mappedAddress(p))
        return;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, p->name);
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    p->user[1] = nullptr;
}

// Grows but does not shrink, so a reused task soon stops allocating. When realloc fails, the old
// buffer and both counts stay valid. Sizes above 32 bits are refused because the counts could not
// hold them.
void* growBuffer(void*& buffer, uint32_t& used, uint32_t& capacity, unsigned long size)
{
    if (size > 0xFFFFFFFFul)
        return nullptr;
    if (capacity < size) {
        void* b = std::realloc(buffer, size);
        if (!b)
            return nullptr;
        buffer = b;
        capacity = static_cast<uint32_t>(size);
    }
    used = static_cast<uint32_t>(size);
    return buffer;
}

} // namespace

CtbxGL_ILAL_Task::CtbxGL_ILAL_Task()
    : tbx("CtbxGL_ILAL_Task", nullptr), owner(nullptr), state(0), frameIndex(-1), key(nullptr), width(0), height(0),
      bpp(0), src(nullptr), srcUsed(0), srcCapacity(0), dest(nullptr), destUsed(0), destCapacity(0), pbo(nullptr),
      texture(nullptr), maintained(0)
{
    std::memset(record, 0, sizeof record);
}

CtbxGL_ILAL_Task::~CtbxGL_ILAL_Task()
{
    std::free(src);
    std::free(dest);
}

// Keeps src and dest for the next image. The pbo and texture pointers are merely dropped, so both
// must go back to their lists first or they would stay marked in use.
void CtbxGL_ILAL_Task::Reset()
{
    state = 0;
    frameIndex = -1;
    key = nullptr;
    pbo = nullptr;
    texture = nullptr;
    width = height = bpp = 0;
    std::memset(record, 0, sizeof record);
}

void* CtbxGL_ILAL_Task::srcAlloc(unsigned long size)
{
    return growBuffer(src, srcUsed, srcCapacity, size);
}

void* CtbxGL_ILAL_Task::destAlloc(unsigned long size)
{
    return growBuffer(dest, destUsed, destCapacity, size);
}

// Takes the list's lock, so the state cannot change in the middle of a glIterate pass. A task
// without a list ignores the call.
void CtbxGL_ILAL_Task::SetStatus(int s)
{
    if (!owner)
        return;
    owner->Lock();
    state = s;
    owner->Unlock();
}

CtbxGL_ILAL_Pool::CtbxGL_ILAL_Pool(const char* type) : tbx(type, nullptr), owner(nullptr), items(8, 0) {}

// The pool owns what was appended and deletes it here; the pointers handed out by At and the Alloc
// methods are borrowed.
CtbxGL_ILAL_Pool::~CtbxGL_ILAL_Pool()
{
    for (int i = 0; i < GetCount(); ++i)
        delete At(i);
}

void CtbxGL_ILAL_Pool::Append(tbx* item)
{
    if (auto* slot = static_cast<tbx**>(items.laAdd(1, 1)))
        *slot = item;
}

tbx* CtbxGL_ILAL_Pool::At(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= items.count)
        return nullptr;
    return *static_cast<tbx**>(items.laGetAddress(static_cast<size_t>(i)));
}

void CtbxGL_ILAL_ObjectPool::AppendFree(tbx* o)
{
    setPooled(o, -1, 0, nullptr);
    Append(o);
}

// Hands out the first object not in use, or null when all are taken. Callers treat null as a
// reason to wait, not as an error.
tbx* CtbxGL_ILAL_ObjectPool::AllocObject(int index, void* key)
{
    for (int i = 0; i < GetCount(); ++i)
        if (tbx* o = At(i); o->user64[1] == 0) {
            setPooled(o, index, 1, key);
            return o;
        }
    return nullptr;
}

// The in-use flag is checked too, so an object that has been freed cannot match.
tbx* CtbxGL_ILAL_ObjectPool::FindObject(int index, void* key) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (tbx* o = At(i); o->user64[1] && frameOf(o) == index && o->user[0] == key)
            return o;
    return nullptr;
}

// Clears the index and the flag but leaves the GL storage alone, which lets the next user of the
// same size skip creating it.
void CtbxGL_ILAL_ObjectPool::FreeObject(tbx* o)
{
    if (o)
        setPooled(o, -1, 0, o->user[0]);
}

CtbxGL_ILAL_TaskList::CtbxGL_ILAL_TaskList() : CtbxGL_ILAL_Pool("CtbxGL_ILAL_TaskList") {}

int CtbxGL_ILAL_TaskList::Init(int n)
{
    for (int i = 0; i < n; ++i) {
        auto* t = new CtbxGL_ILAL_Task;
        t->owner = this;
        Append(t);
    }
    return 0;
}

// Index and key are written before the state, so a reader who sees the task as requested finds
// both filled in. Returns null when no task is free.
CtbxGL_ILAL_Task* CtbxGL_ILAL_TaskList::Alloc(int index, void* key)
{
    Lock();
    CtbxGL_ILAL_Task* found = nullptr;
    for (int i = 0; i < GetCount() && !found; ++i) {
        CtbxGL_ILAL_Task* t = Get(i);
        if (t->state.load() == tbxILAL_FREE) {
            t->frameIndex = index;
            t->key = key;
            t->state = tbxILAL_REQUESTED;
            found = t;
        }
    }
    Unlock();
    return found;
}

// The key takes part in the match, so equal frame numbers under different keys are separate tasks.
// No lock is taken here.
CtbxGL_ILAL_Task* CtbxGL_ILAL_TaskList::GetByFrameIndex(int index, void* key)
{
    for (int i = 0; i < GetCount(); ++i) {
        CtbxGL_ILAL_Task* t = Get(i);
        if (t->state.load() != tbxILAL_FREE && t->frameIndex == index && t->key == key)
            return t;
    }
    return nullptr;
}

void CtbxGL_ILAL_TaskList::Free(CtbxGL_ILAL_Task* t)
{
    if (!t)
        return;
    if (t->pbo) {
        // A buffer has to be unmapped before it returns to the pool, as its next user maps it
        // again.
        unmap(t->pbo);
        if (owner)
            owner->pbos.Free(t->pbo);
    }
    if (owner)
        owner->textures.Free(t->texture.load());
    t->Reset();
}

void CtbxGL_ILAL_TaskList::ClearMaintained()
{
    for (int i = 0; i < GetCount(); ++i)
        Get(i)->maintained = 0;
}

CtbxGL_ILAL_Task* CtbxGL_ILAL_TaskList::Get(int i) const
{
    return static_cast<CtbxGL_ILAL_Task*>(At(i));
}

CtbxGL_ILAL_TexList::CtbxGL_ILAL_TexList() : CtbxGL_ILAL_ObjectPool("CtbxGL_ILAL_TexList") {}

int CtbxGL_ILAL_TexList::Init(int n)
{
    // These objects enter the pool without a size; upload creates storage once an image's
    // dimensions are known.
    for (int i = 0; i < n; ++i)
        AppendFree(new CtbxGL_Texture);
    return 0;
}

CtbxGL_Texture* CtbxGL_ILAL_TexList::Alloc(int index, void* key)
{
    return static_cast<CtbxGL_Texture*>(AllocObject(index, key));
}

CtbxGL_Texture* CtbxGL_ILAL_TexList::GetByFrameIndex(int index, void* key)
{
    return static_cast<CtbxGL_Texture*>(FindObject(index, key));
}

void CtbxGL_ILAL_TexList::Free(CtbxGL_Texture* t)
{
    FreeObject(t);
}

CtbxGL_Texture* CtbxGL_ILAL_TexList::Get(int i) const
{
    return static_cast<CtbxGL_Texture*>(At(i));
}

CtbxGL_ILAL_PBOList::CtbxGL_ILAL_PBOList() : CtbxGL_ILAL_ObjectPool("CtbxGL_ILAL_PBOList") {}

int CtbxGL_ILAL_PBOList::Init(int n)
{
    for (int i = 0; i < n; ++i)
        AppendFree(new CtbxGL_PBO);
    return 0;
}

CtbxGL_PBO* CtbxGL_ILAL_PBOList::Alloc(int index, void* key)
{
    return static_cast<CtbxGL_PBO*>(AllocObject(index, key));
}

CtbxGL_PBO* CtbxGL_ILAL_PBOList::GetByFrameIndex(int index, void* key)
{
    return static_cast<CtbxGL_PBO*>(FindObject(index, key));
}

void CtbxGL_ILAL_PBOList::Free(CtbxGL_PBO* p)
{
    FreeObject(p);
}

CtbxGL_PBO* CtbxGL_ILAL_PBOList::Get(int i) const
{
    return static_cast<CtbxGL_PBO*>(At(i));
}

CtbxGL_ILAL::CtbxGL_ILAL() : tbx("CtbxGL_ILAL", nullptr), callback(nullptr)
{
    tasks.owner = this;
    textures.owner = this;
    pbos.owner = this;
    // The static worker callback finds its instance through this pointer, so it must be set before
    // the pools are created.
    pools[0].owner = this;
    pools[1].owner = this;
}

CtbxGL_ILAL::~CtbxGL_ILAL()
{
    // Runs before the members are destroyed, because worker callbacks reach tasks through the
    // pool's owner.
    pools[0].Destroy();
    pools[1].Destroy();
}

int CtbxGL_ILAL::glCreate(int taskCount, int textureCount, int pboCount, int loadWorkers, int loadQueue,
                          int copyWorkers, int copyQueue)
{
    // The lists are filled before the pools are created, so a worker finds complete lists. Pool 0
    // loads and pool 1 copies.
    tasks.Init(taskCount);
    textures.Init(textureCount);
    pbos.Init(pboCount);
    pools[0].Create(&CtbxGL_ILAL::_mqInst_CB, loadWorkers, loadQueue, 0, 0, 1);
    pools[1].Create(&CtbxGL_ILAL::_mqInst_CB, copyWorkers, copyQueue, 0, 0, 1);
    loadTime.Create(16);
    decodeTime.Create(16);
    dropped.Create(2);
    return 0;
}

// With no callback the answer is 0, which counts as a successful load. The task then has width 0,
// and mapPBO marks it as failed.
int CtbxGL_ILAL::CB(unsigned long message, unsigned long a, unsigned long b, unsigned long c, void* p1, void* p2)
{
    return callback ? callback(this, message, a, b, c, p1, p2) : 0;
}

int CtbxGL_ILAL::_mqInst_CB(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag)
{
    auto* self = worker && worker->pool ? static_cast<CtbxGL_ILAL*>(worker->pool->owner) : nullptr;
    return self ? self->mqInst_CB(worker, item, flag) : kFail;
}

int CtbxGL_ILAL::mqInst_CB(Ctbx_MQWorker*, etbx_QUEUE_ITEM* item, int flag)
{
    if (flag || !item)
        return 0;
    auto* t = static_cast<CtbxGL_ILAL_Task*>(item->p[0]);
    if (!t)
        return 0;
    if (item->msg == kLoadMessage) {
        tasks.Lock();
        // glIterate queues a requested task again on each pass, so one task may be queued several
        // times. This check under the lock lets one worker take it and makes the others leave.
        if (t->state.load() != tbxILAL_REQUESTED) {
            tasks.Unlock();
            return 0;
        }
        t->state = tbxILAL_LOADING;
        tasks.Unlock();
        // Runs without the lock, so a slow decode does not hold up glIterate. On success the
        // callback must have set width, height, bpp and dest, which mapPBO checks.
        int r = CB(1, 0, 0, 0, t, nullptr);
        tasks.Lock();
        t->state = r == 0 ? tbxILAL_DECODED : tbxILAL_FAILED;
        tasks.Unlock();
    } else if (item->msg == kCopyMessage) {
        tasks.Lock();
        if (t->state.load() != tbxILAL_MAPPED) {
            tasks.Unlock();
            return 0;
        }
        t->state = tbxILAL_COPYING;
        tasks.Unlock();
        // Needs no GL context, being a plain memory write. It stays within the buffer because
        // mapPBO compared destUsed with the image size before it set the state to mapped.
        std::memcpy(mappedAddress(t->pbo), t->dest, t->destUsed);
        tasks.Lock();
        t->state = tbxILAL_COPIED;
        tasks.Unlock();
    }
    return 0;
}

// Returns null while the image is still on its way, so callers simply ask again each frame.
// outTask is set only together with a texture.
CtbxGL_Texture* CtbxGL_ILAL::GetByFrameIndex(int index, void* key, CtbxGL_ILAL_Task** outTask)
{
    if (outTask)
        *outTask = nullptr;
    if (CtbxGL_ILAL_Task* t = tasks.GetByFrameIndex(index, key)) {
        t->maintained = 1;
        CtbxGL_Texture* tex = t->texture.load();
        if (tex && outTask)
            *outTask = t;
        return tex;
    }
    if (CtbxGL_ILAL_Task* t = tasks.Alloc(index, key)) {
        // If this message gets lost, the task stays requested and glIterate sends it again.
        pools[0].Add(kLoadMessage, 0, 0, t, nullptr);
        t->maintained = 1;
    }
    return nullptr;
}

// Called with the task lock held. Returns the buffer and texture first, since Reset forgets both
// pointers.
void CtbxGL_ILAL::recycle(CtbxGL_ILAL_Task* t)
{
    if (t->pbo) {
        unmap(t->pbo);
        pbos.Free(t->pbo);
    }
    textures.Free(t->texture.load());
    t->Reset();
}

// Bad image data ends in the failed state. A lack of buffers or a failed mapping leaves the task
// decoded, so the next glIterate tries again. The size check is done in 64 bits: 101 by 10 at 24
// bits allows 3030 bytes.
void CtbxGL_ILAL::mapPBO(CtbxGL_ILAL_Task* t)
{
    // Only the depths the upload knows; a larger one would also overrun a
    // buffer sized for 32 bits per pixel.
    if ((t->bpp != 24 && t->bpp != 32) || t->width <= 0 || t->height <= 0 || !t->dest
        || t->destUsed > static_cast<uint64_t>(t->width) * t->height * (t->bpp / 8)) {
        t->state = tbxILAL_FAILED;
        return;
    }
    if (!t->pbo) {
        CtbxGL_PBO* p = pbos.Alloc(t->frameIndex, t->key);
        if (!p)
            return;
        // A pooled buffer fits if it is at least as large both ways: 800 by 600 serves 640 by 480,
        // but not 1000 by 100. Creating it at 32 bits lets it hold 24-bit images as well.
        if (p->width < t->width || p->height < t->height) {
            appmsg("Creating PBO... (%d,%d)", t->width, t->height);
            if (p->Create(t->width, t->height, 32, GL_STREAM_DRAW)) {
                pbos.Free(p);
                appmsg("FAILED PBO CREATE");
                return;
            }
        }
        t->pbo = p;
    }
    CtbxGL_PBO* p = t->pbo;
    void* address = nullptr;
    if (p->name) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, p->name);
        // Passing null asks for fresh storage, so the driver need not wait for an earlier upload
        // that still reads the old contents.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, p->byteSize, nullptr, p->usage);
        address = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    if (!address) {
        pbos.Free(p);
        t->pbo = nullptr;
        return;
    }
    // The address is stored before the state changes, because a copy worker uses it as soon as it
    // sees the mapped state.
    p->user[1] = address;
    t->state = tbxILAL_MAPPED;
    pools[1].Add(kCopyMessage, 0, 0, t, nullptr);
}

void CtbxGL_ILAL::upload(CtbxGL_ILAL_Task* t)
{
    CtbxGL_Texture* tex = textures.Alloc(t->frameIndex, t->key);
    // No texture is free: the task stays in the copied state and glIterate tries again on its next
    // pass.
    if (!tex)
        return;
    const bool rgba = t->bpp == 32;
    const GLenum format = rgba ? GL_BGRA : GL_BGR;
    if (!tex->name || tex->width != t->width || tex->height != t->height) {
        // Saves the pool's bookkeeping and puts it back after Create, so the texture keeps its
        // frame, flag and key whatever Create does with those words.
        int64_t frame = static_cast<int64_t>(tex->user64[0]), inUse = static_cast<int64_t>(tex->user64[1]);
        void* key = tex->user[0];
        tex->Create(t->width, t->height, GL_TEXTURE_2D, rgba ? GL_RGBA : GL_RGB, static_cast<int>(format),
                    GL_UNSIGNED_BYTE, nullptr, 1);
        setPooled(tex, static_cast<int>(frame), static_cast<int>(inUse), key);
    }
    // GL refuses to read pixels from a buffer that is still mapped, so this comes before the
    // upload.
    unmap(t->pbo);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex->name);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, t->pbo->name);
    GLfloat anisotropy = 1;
    // The starting value of 1 means no anisotropy and remains if the driver does not know the
    // query.
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    // Decoded rows are packed tight: 24-bit rows of odd widths would skew
    // at the default alignment of 4.
    GLint alignment = 4;
    // The old value is saved and restored so that other uploads keep their setting. A 24-bit row
    // of width 101 has 303 bytes, where an alignment of 4 would expect 304.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With a buffer bound, the last argument is an offset into it, so null means its first byte.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->width, t->height, format, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // The minifying filter reads the smaller levels, which would otherwise still show the previous
    // image.
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    // From here on GetByFrameIndex returns the texture, which is why it is set after the pixels
    // are in place.
    t->texture = tex;
    // Giving the buffer back right away lets a few buffers serve many tasks.
    pbos.Free(t->pbo);
    t->pbo = nullptr;
    t->state = tbxILAL_UPLOADED;
}

// Moves each task on by at most one step per call while holding the lock. A decoded image
// therefore needs at least three calls to become ready: one to map, one to upload and one for the
// final state.
int CtbxGL_ILAL::glIterate()
{
    tasks.Lock();
    int droppedNow = 0;
    for (int i = 0; i < tasks.GetCount(); ++i) {
        CtbxGL_ILAL_Task* t = tasks.Get(i);
        const int s = t->state.load();
        if (s == tbxILAL_FREE)
            continue;
        if (!t->IsMaintained()) {
            // A task that cannot be removed yet is left for a later pass.
            if (!t->CanBeRemoved())
                continue;
            // Counts images given up before they were ready. The cast turns a negative state into
            // a huge number, which keeps it out of the count.
            if (static_cast<unsigned>(s) < tbxILAL_READY)
                ++droppedNow;
            recycle(t);
            continue;
        }
        switch (s) {
        case tbxILAL_REQUESTED:
            pools[0].Add(kLoadMessage, 0, 0, t, nullptr);
            break;
        case tbxILAL_DECODED:
            mapPBO(t);
            break;
        case tbxILAL_MAPPED:
            // Sent again in case the first message was lost; a duplicate ends at the state check
            // in mqInst_CB.
            pools[1].Add(kCopyMessage, 0, 0, t, nullptr);
            break;
        case tbxILAL_COPIED:
            upload(t);
            break;
        case tbxILAL_UPLOADED:
            t->state = tbxILAL_READY;
            break;
        // Loading and copying tasks are waiting for their worker. A failed one is not retried
        // while it is still asked for; it has to be recycled first.
        default:
            break;
        }
    }
    dropped.Add(droppedNow);
    // The marks last for one pass, so a frame that should stay must be asked for again before the
    // next call.
    tasks.ClearMaintained();
    tasks.Unlock();
    return 0;
}
