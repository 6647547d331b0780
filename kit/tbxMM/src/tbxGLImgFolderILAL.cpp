/*
 * Supplies an OpenGL texture loader with images from a folder list or with frames of a video file.
 * The create method chosen decides the source and installs the matching callback; the loader then
 * passes in tasks, which the callback fills with raw bytes, geometry and decoded pixels. The
 * callers' side is glMaintain, which runs the loader's iteration, and the lookups by frame number.
 * The file list is shared, so it is used under its mutex, while the slow reading and decoding of
 * folder images happen outside the lock.
 */
#include "tbxMM/tbxGLImgFolderILAL.h"
#include "KitFail.h"

#include "tbxMM/ImageCodec.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <cstring>

static_assert(sizeof(CtbxGL_ILAL_Task::record) == sizeof(etbxDYNAFILELIST_FILE),
              "a task's record area holds one file record");

namespace {

using tbxmm_internal::kFail;
// What an image header may claim before buffers grow for it.
constexpr int kMaxSide = 16384;
constexpr uint64_t kMaxImageBytes = 1ull << 30;

// Limits each side, the depth and the total size. 16384 x 16384 at 32 bits is exactly 1 GiB and
// still passes; at 64 bits it does not. The product is formed in 64 bits because it would overflow
// int.
bool plausible(int width, int height, int bpp)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && bpp >= 8 && bpp <= 64
        && bpp % 8 == 0 && static_cast<uint64_t>(width) * height * (bpp / 8) <= kMaxImageBytes;
}

} // namespace

CtbxGLImgFolderILAL::CtbxGLImgFolderILAL() : tbx("CtbxGLImgFolderILAL", nullptr) {}

CtbxGLImgFolderILAL::~CtbxGLImgFolderILAL()
{
    // The workers read the list and the video file: they end first.
    loader.pools[0].Stop();
    loader.pools[1].Stop();
    video.Close();
}

int CtbxGLImgFolderILAL::glCreate(const char* folder, const char* filter, const char* cacheFile, int tasks,
                                  int textures, int pbos, int loadWorkers, int loadQueue, int copyWorkers,
                                  int copyQueue)
{
    files.user[0] = this;
    files.folderAdd(folder, filter, 0, 2);
    files.SetCacheFile(cacheFile);
    files.fileCacheLoad();
    files.UpdateFiles(0);
    // The callback and its user pointer are set before the loader is created, so they are in place
    // when its first task arrives.
    loader.callback = &CtbxGLImgFolderILAL::_ILAL_CB;
    loader.user[0] = this;
    return loader.glCreate(tasks, textures, pbos, loadWorkers, loadQueue, copyWorkers, copyQueue);
}

int CtbxGLImgFolderILAL::glCreateByVid(const char* path, int mode, int tasks, int textures, int pbos,
                                       int loadWorkers, int loadQueue, int copyWorkers, int copyQueue)
{
    // A non-zero result means the file did not open, and the loader is then not started.
    if (video.OpenFromFile(path, mode)) {
        log(3, "OPEN FILE (%s) seq=%d", path ? path : "", mode);
        return kFail;
    }
    loader.callback = &CtbxGLImgFolderILAL::_ILAL_CB_BYFILE;
    loader.user[0] = this;
    return loader.glCreate(tasks, textures, pbos, loadWorkers, loadQueue, copyWorkers, copyQueue);
}

int CtbxGLImgFolderILAL::glMaintain()
{
    loader.glIterate();
    return 0;
}

CtbxGL_Texture* CtbxGLImgFolderILAL::Get(int frame, CtbxGL_ILAL_Task** outTask)
{
    return loader.GetByFrameIndex(frame, nullptr, outTask);
}

CtbxGL_Texture* CtbxGLImgFolderILAL::operator()(int frame)
{
    return loader.GetByFrameIndex(frame, nullptr, nullptr);
}

int CtbxGLImgFolderILAL::GetItemCount()
{
    // An open video takes precedence over the folder list.
    if (video.IsOpen())
        return video.GetFrameCount();
    files.mutex.Lock();
    int n = files.GetFileCount();
    files.mutex.Unlock();
    return n;
}

// The loader takes a plain function, so the object is recovered from user[0], which the create
// methods set. Without an object it returns 0.
int CtbxGLImgFolderILAL::_ILAL_CB(CtbxGL_ILAL* loader, unsigned long message, unsigned long a, unsigned long b,
                                  unsigned long c, void* p1, void* p2)
{
    auto* self = loader ? static_cast<CtbxGLImgFolderILAL*>(loader->user[0]) : nullptr;
    return self ? self->ILAL_CB(loader, message, a, b, c, p1, p2) : 0;
}

int CtbxGLImgFolderILAL::_ILAL_CB_BYFILE(CtbxGL_ILAL* loader, unsigned long message, unsigned long a,
                                         unsigned long b, unsigned long c, void* p1, void* p2)
{
    auto* self = loader ? static_cast<CtbxGLImgFolderILAL*>(loader->user[0]) : nullptr;
    return self ? self->ILAL_CB_BYFILE(loader, message, a, b, c, p1, p2) : 0;
}

// Fills one task from the folder list. It copies the file's record under the lock, reads and
// decodes without it, then locks again to store the measured geometry. Any message other than 1,
// and any step that fails, returns kFail.
int CtbxGLImgFolderILAL::ILAL_CB(CtbxGL_ILAL*, unsigned long message, unsigned long, unsigned long, unsigned long,
                                 void* p1, void*)
{
    auto* task = static_cast<CtbxGL_ILAL_Task*>(p1);
    if (message != 1 || !task)
        return kFail;
    const double start = appGetTime();
    bool saveCache = false;
    // A copy is used once the lock is released, because file points into a list that may change
    // from then on.
    etbxDYNAFILELIST_FILE rec;
    files.mutex.Lock();
    const int count = files.GetFileCount();
    // The frame index is folded into the number of files, so an empty list has to be caught before
    // that.
    etbxDYNAFILELIST_FILE* file = count ? files.GetFile(stSawToothForPositiveInt(task->frameIndex, count)) : nullptr;
    if (!file) {
        files.mutex.Unlock();
        return kFail;
    }
    etbxDYNAFILELIST_FILE* cached = files.fileCacheFind(file->path);
    // Cached geometry is taken over only if the file's time still matches. Clearing the refresh
    // flag then spares the header from being measured again.
    if (cached && CtbxDynaFileList::diffFileAndCacheTime(file, cached) == 0) {
        file->width = cached->width;
        file->height = cached->height;
        file->bpp = cached->bpp;
        file->flags &= ~tbxDFL_FLAG_REFRESH;
    }
    if (file->flags & tbxDFL_FLAG_REFRESH) {
        // Zeroed geometry forces the measurement after the file is read.
        file->width = file->height = file->bpp = 0;
        file->flags &= ~tbxDFL_FLAG_REFRESH;
        saveCache = true;
    }
    rec = *file;
    std::memcpy(task->record, &rec, sizeof rec);
    files.mutex.Unlock();

    CstFile f;
    if (!stosFileExists(rec.path) || f.OpenReadOnly(rec.path) != 0)
        return kFail;
    const uint64_t size = f.GetSize();
    // The codec takes a 32-bit length, so larger files are refused, as are empty ones and short
    // reads.
    if (size == 0 || size > 0xFFFFFFFFull || !task->srcAlloc(static_cast<unsigned long>(size))
        || f.Read(task->src, size) != size)
        return kFail;
    f.Close();
    // The time includes waiting for the list's lock, since the clock started before it. Failed
    // loads return earlier and are not counted.
    task->owner->owner->loadTime.Add(appGetTime() - start);

    const double decodeStart = appGetTime();
    if (!rec.width || !rec.height || !rec.bpp) {
        SIZE s {};
        int bpp = 0;
        if (!tbx_iProc_FF_GetImageSizeFromBuffer(task->src, task->srcUsed, &s, rec.ext, &bpp))
            return kFail;
        rec.width = s.cx, rec.height = s.cy, rec.bpp = bpp;
        saveCache = true;
    }
    // Cached values pass through this check as well as fresh ones, before they decide the size of
    // the pixel buffer.
    if (!plausible(rec.width, rec.height, rec.bpp))
        return kFail;
    task->width = rec.width, task->height = rec.height, task->bpp = rec.bpp;
    const uint64_t bytes = static_cast<uint64_t>(rec.width) * rec.height * (rec.bpp / 8);
    if (!task->destAlloc(static_cast<unsigned long>(bytes)))
        return kFail;
    // A picture that does not decode is a failed frame, not a texture of
    // whatever the buffer held before.
    if (!tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(task->src, task->srcUsed, task->dest,
                                                            static_cast<uint32_t>(rec.width),
                                                            static_cast<uint32_t>(rec.height),
                                                            static_cast<uint32_t>(rec.bpp),
                                                            static_cast<uint32_t>(rec.bpp / 8), 8, rec.ext))
        return kFail;
    task->owner->owner->decodeTime.Add(appGetTime() - decodeStart);

    files.mutex.Lock();
    // Looked up again by path, because the entry may have moved or gone during decoding. If it is
    // gone, the picture is still delivered and just the cache update is skipped.
    if (etbxDYNAFILELIST_FILE* still = files.FindFile(rec.path)) {
        still->width = rec.width;
        still->height = rec.height;
        still->bpp = rec.bpp;
        files.fileCacheAdd(still);
        // The cache file is written only when the geometry was measured anew or the entry was
        // marked for refresh, not for each image loaded.
        if (saveCache)
            files.fileCacheSave();
    }
    files.mutex.Unlock();
    return 0;
}

// Fills one task from the open video. Raw data goes to src and decoded pixels to dest, with the
// geometry taken from the video and not from the frame.
int CtbxGLImgFolderILAL::ILAL_CB_BYFILE(CtbxGL_ILAL*, unsigned long message, unsigned long, unsigned long,
                                        unsigned long, void* p1, void*)
{
    auto* task = static_cast<CtbxGL_ILAL_Task*>(p1);
    if (message != 1 || !task)
        return kFail;
    const int frame = stSawToothForPositiveInt(task->frameIndex, video.GetFrameCount());
    // LoadRawFrame is given no buffer size, so src is allocated for the largest compressed frame
    // the video reports.
    const int maxComp = video.GetMaxCompSize();
    if (maxComp <= 0 || !task->srcAlloc(static_cast<unsigned long>(maxComp))) {
        log(3, "CANNOT ALLOC SOURCE (%d Bytes)", maxComp);
        return kFail;
    }
    // Without a handler nothing is loaded and size stays 0, which the range check below turns into
    // a failure.
    int size = 0;
    if (video.handler && video.LoadRawFrame(task->src, frame, &size) != 0)
        return kFail;
    if (size <= 0 || size > maxComp)
        return kFail;
    if (!plausible(video.GetWidth(), video.GetHeight(), video.Getbpp()))
        return kFail;
    task->width = video.GetWidth();
    task->height = video.GetHeight();
    task->bpp = video.Getbpp();
    const int unComp = video.GetUnCompSize();
    if (unComp <= 0 || !task->destAlloc(static_cast<unsigned long>(unComp))) {
        log(3, "CANNOT ALLOC DEST (%d Bytes)", unComp);
        return kFail;
    }
    if (video.DecodeFrame(task->dest, task->src, size, nullptr) != 0)
        return kFail;
    return 0;
}
