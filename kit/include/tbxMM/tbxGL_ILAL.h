// The asynchronous image loader: a request for the texture of a frame
// becomes a decode on a load worker, a copy into a mapped pixel buffer on a
// copy worker, and an upload on the GL thread. Tasks, textures and pixel
// buffers are pooled and made once.
//
// Threads: requests and glIterate run on the owner's thread (the GL
// thread); workers run the callback and the copy. The task pool's mutex
// guards the state changes; a task's state, texture and maintained flag are
// atomics because requests read them without it. The texture and PBO pools
// are used only under the task pool's mutex or on the GL thread.
#pragma once
#include "tbx.h"
#include "tbx_64/CstMutex.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbx_64/CtbxMath.h"
#include "tbx_64/Ctbx_MsgQueue.h"
#include "tbxMM/tbxMM_api.h"

#include <atomic>
#include <cstdint>

class CtbxGL_ILAL;
class CtbxGL_ILAL_TaskList;
class CtbxGL_PBO;
class CtbxGL_Texture;

enum : int {
    tbxILAL_FREE = 0,
    tbxILAL_REQUESTED = 1,
    tbxILAL_LOADING = 2,
    tbxILAL_DECODED = 3,
    tbxILAL_MAPPED = 4,
    tbxILAL_COPYING = 5,
    tbxILAL_COPIED = 6,
    tbxILAL_UPLOADED = 7,
    tbxILAL_READY = 10,
    tbxILAL_FAILED = -1,
};

class TBXMM_API CtbxGL_ILAL_Task : public tbx {
public:
    CtbxGL_ILAL_Task();
    ~CtbxGL_ILAL_Task() override;

    void Reset();
    // Grow-only; null (old buffer kept) without memory.
    void* srcAlloc(unsigned long size);
    void* destAlloc(unsigned long size);
    void SetStatus(int s);
    int InUse() const { return state.load() != 0; }
    int CanBeRemoved() const
    {
        int s = state.load();
        return s != tbxILAL_LOADING && s != tbxILAL_COPYING;
    }
    int IsMaintained() const { return maintained.load() != 0; }

    CtbxGL_ILAL_TaskList* owner;
    std::atomic<int> state;
    int frameIndex;
    void* key;
    int width, height, bpp;
    void* src;
    uint32_t srcUsed, srcCapacity;
    void* dest;
    uint32_t destUsed, destCapacity;
    CtbxGL_PBO* pbo;
    std::atomic<CtbxGL_Texture*> texture;
    std::atomic<int> maintained;
    alignas(8) uint8_t record[656];  // the callback's; the folder player keeps a file record here
};

// The three pools share one layout: owner, items (pointers) and a mutex.
// A pool owns its items and deletes them with itself; GL objects belong to
// the context's thread, so only the objects go.
class TBXMM_API CtbxGL_ILAL_Pool : public tbx {
public:
    ~CtbxGL_ILAL_Pool() override;
    int GetCount() const { return static_cast<int>(items.count); }
    int Lock() { return mutex.Lock(); }
    int Unlock() { return mutex.Unlock(); }
    void Destroy() {}

    CtbxGL_ILAL* owner;
    CstmLinearArray items;
    CstMutex mutex;

protected:
    explicit CtbxGL_ILAL_Pool(const char* type);
    void Append(tbx* item);
    tbx* At(int i) const;
};

// Textures and PBOs carry their pool bookkeeping in their own spare words.
class TBXMM_API CtbxGL_ILAL_ObjectPool : public CtbxGL_ILAL_Pool {
protected:
    using CtbxGL_ILAL_Pool::CtbxGL_ILAL_Pool;
    void AppendFree(tbx* o);
    tbx* AllocObject(int index, void* key);
    tbx* FindObject(int index, void* key) const;
    static void FreeObject(tbx* o);
};

class TBXMM_API CtbxGL_ILAL_TaskList : public CtbxGL_ILAL_Pool {
public:
    CtbxGL_ILAL_TaskList();
    int Init(int n);
    CtbxGL_ILAL_Task* Alloc(int index, void* key);
    CtbxGL_ILAL_Task* GetByFrameIndex(int index, void* key);
    void Free(CtbxGL_ILAL_Task* task);
    void ClearMaintained();
    CtbxGL_ILAL_Task* Get(int i) const;
    CtbxGL_ILAL_Task* operator()(int i) const { return Get(i); }
};

class TBXMM_API CtbxGL_ILAL_TexList : public CtbxGL_ILAL_ObjectPool {
public:
    CtbxGL_ILAL_TexList();
    int Init(int n);
    CtbxGL_Texture* Alloc(int index, void* key);
    CtbxGL_Texture* GetByFrameIndex(int index, void* key);
    void Free(CtbxGL_Texture* t);
    CtbxGL_Texture* Get(int i) const;
    CtbxGL_Texture* operator()(int i) const { return Get(i); }
};

class TBXMM_API CtbxGL_ILAL_PBOList : public CtbxGL_ILAL_ObjectPool {
public:
    CtbxGL_ILAL_PBOList();
    int Init(int n);
    CtbxGL_PBO* Alloc(int index, void* key);
    CtbxGL_PBO* GetByFrameIndex(int index, void* key);
    void Free(CtbxGL_PBO* p);
    CtbxGL_PBO* Get(int i) const;
    CtbxGL_PBO* operator()(int i) const { return Get(i); }
};

using tbxILAL_CALLBACK = int (*)(CtbxGL_ILAL* loader, unsigned long message, unsigned long a, unsigned long b,
                                 unsigned long c, void* p1, void* p2);

class TBXMM_API CtbxGL_ILAL : public tbx {
public:
    CtbxGL_ILAL();
    // Stops the workers first: none may touch a task after this.
    ~CtbxGL_ILAL() override;

    int glCreate(int tasks, int textures, int pbos, int loadWorkers, int loadQueue, int copyWorkers, int copyQueue);
    int glIterate();
    CtbxGL_Texture* GetByFrameIndex(int index, void* key, CtbxGL_ILAL_Task** outTask);
    int CB(unsigned long message, unsigned long a, unsigned long b, unsigned long c, void* p1, void* p2);
    int mqInst_CB(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag);
    static int _mqInst_CB(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag);
    void glDestroy() {}

    tbxILAL_CALLBACK callback;
    CtbxGL_ILAL_TaskList tasks;
    CtbxGL_ILAL_TexList textures;
    CtbxGL_ILAL_PBOList pbos;
    Ctbx_MQInstance pools[2];  // 0: load and decode, 1: copy into PBOs
    CtbxMath_DPStatVector loadTime;    // seconds per image (fed by callbacks)
    CtbxMath_DPStatVector decodeTime;  // seconds per image (fed by callbacks)
    CtbxMath_DPStatVector dropped;     // tasks dropped unfinished per step

private:
    // Both under the task pool's mutex, on the GL thread.
    void recycle(CtbxGL_ILAL_Task* t);
    void mapPBO(CtbxGL_ILAL_Task* t);
    void upload(CtbxGL_ILAL_Task* t);
};
