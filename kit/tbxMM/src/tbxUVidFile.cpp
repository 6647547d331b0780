/*
 * Chooses a reader by file extension and passes frame requests on to it. Each handler wraps one
 * function that takes every request as a command record, and a global list registers three such
 * functions when it is constructed. An open video file keeps the handler it was given, the opaque
 * handle that handler returned and the attributes filled in at open; its calls go through that
 * pair until Close. A separate list keeps items that point to video files and guards its array
 * with a mutex.
 */
#include "tbxMM/tbxUVidFile.h"
#include "KitFail.h"
#include "tbxMM/tbxFileSeq.h"
#include "tbxMM/tbxPIV.h"
#include "tbxMM/tbxRVS.h"
#include "tbx_64/stString.h"

#include <cstring>
#include <strings.h>

namespace {

using tbxmm_internal::kFail;

// Compares whole segments, ignoring case, so "rvs" matches the list "RVS;" but "RV" does not,
// since the lengths differ. A trailing semicolon leaves seg at the terminator, which ends the
// loop.
bool segmentMatches(const char* list, const char* ext)
{
    size_t n = std::strlen(ext);
    for (const char* seg = list; *seg;) {
        const char* end = std::strchr(seg, ';');
        size_t len = end ? static_cast<size_t>(end - seg) : std::strlen(seg);
        if (len == n && ::strncasecmp(seg, ext, n) == 0)
            return true;
        if (!end)
            break;
        seg = end + 1;
    }
    return false;
}

} // namespace

// Constructed during static initialisation, so files should be opened only after that has
// finished. Open files hold pointers to its handlers and must be closed before it is destroyed.
CtbxMM_UVidFileHandlerList tbxUVidFileHandlerList;

CtbxMM_UVidFileHandler::CtbxMM_UVidFileHandler() : tbx("CtbxMM_UVidFileHandler", nullptr), info{}, func(nullptr) {}

// Asks the function to describe itself into info and keeps it only if that succeeds. On failure
// func stays unset and info is emptied, so HasExtension cannot match a half-filled description.
int CtbxMM_UVidFileHandler::fhCreateFromFunc(tbxUVidFileFunc f)
{
    if (!f)
        return kFail;
    etbcMM_UVFILE_EST est{kUVCMD_DESCRIBE, &info, nullptr, nullptr, 0, 0, nullptr};
    if (f(&est) == 0) {
        func = f;
        return 0;
    }
    info.name[0] = 0;
    info.extensions = nullptr;
    return kFail;
}

int CtbxMM_UVidFileHandler::callFunc(etbcMM_UVFILE_EST* est)
{
    return func && est ? func(est) : kFail;
}

// The function gets the address of the local handle and stores its object there. A failing return
// yields null even if something was stored.
void* CtbxMM_UVidFileHandler::OpenFromFile(char* filePath, etbxMM_UVFILE_ATTR* attr, int mode)
{
    void* handle = nullptr;
    etbcMM_UVFILE_EST est{kUVCMD_OPEN, &handle, filePath, attr, mode, 0, nullptr};
    return func && callFunc(&est) == 0 ? handle : nullptr;
}

int CtbxMM_UVidFileHandler::Close(void* handle)
{
    etbcMM_UVFILE_EST est{kUVCMD_CLOSE, nullptr, nullptr, nullptr, 0, 0, handle};
    return callFunc(&est);
}

// The order of values in the record is a contract with the reader functions: here buffer, size and
// index must arrive as P1, P2 and I1.
int CtbxMM_UVidFileHandler::LoadRawFrame(void* handle, void* buffer, int index, int* size)
{
    etbcMM_UVFILE_EST est{kUVCMD_LOAD_RAW_FRAME, buffer, size, nullptr, index, 0, handle};
    return callFunc(&est);
}

// The frame pointer array takes the third pointer slot, and first and count take the two integer
// slots.
int CtbxMM_UVidFileHandler::LoadRawFrameGroup(void* handle, void* buffer, int first, int count, int* total,
                                              void** framePtrs)
{
    etbcMM_UVFILE_EST est{kUVCMD_LOAD_RAW_FRAME_GROUP, buffer, total, framePtrs, first, count, handle};
    return callFunc(&est);
}

int CtbxMM_UVidFileHandler::DecodeFrame(void* handle, void* dst, void* src, int srcLen, int* outLen)
{
    etbcMM_UVFILE_EST est{kUVCMD_DECODE, dst, src, outLen, srcLen, 0, handle};
    return callFunc(&est);
}

// Uses its own command with a single buffer and no source pointer, so a reader can tell it from
// the two-buffer decode.
int CtbxMM_UVidFileHandler::DecodeFrame(void* handle, void* buffer, int len, int* out)
{
    etbcMM_UVFILE_EST est{kUVCMD_DECODE_ONE_BUFFER, buffer, nullptr, out, len, 0, handle};
    return callFunc(&est);
}

// Here size points to an int64_t, while the raw frame commands put an int pointer in the same
// slot. The record does not carry the type, so the command alone tells the reader how wide a value
// to write.
int CtbxMM_UVidFileHandler::GetFileSequenceFramePath(void* handle, char* framePath, int index, int64_t* size)
{
    etbcMM_UVFILE_EST est{kUVCMD_SEQUENCE_FRAME_PATH, framePath, size, nullptr, index, 0, handle};
    return callFunc(&est);
}

// Refuses an empty extension before the search, because segmentMatches would accept it for an
// empty segment.
int CtbxMM_UVidFileHandler::HasExtension(const char* ext) const
{
    return func && info.extensions && ext && *ext && segmentMatches(info.extensions, ext) ? 1 : 0;
}

CtbxMM_UVidFileHandlerList::CtbxMM_UVidFileHandlerList()
    : tbx("CtbxMM_UVidFileHandlerList", nullptr), handlers(sizeof(CtbxMM_UVidFileHandler*), 0)
{
    AddFromFunc(_RVS_UVidFunc);
    AddFromFunc(_Stills_UVidFunc);
    AddFromFunc(_PIV_UVidFunc);
}

CtbxMM_UVidFileHandlerList::~CtbxMM_UVidFileHandlerList()
{
    // The handlers are the list's own making and nobody else frees them.
    for (size_t i = 0; i < handlers.count; ++i)
        delete *static_cast<CtbxMM_UVidFileHandler**>(handlers.laGetAddress(i));
    handlers.laDeleteAll();
}

// Describes the handler before taking a slot, so a function that fails leaves no empty entry in
// the array. Once stored, the handler belongs to the list.
int CtbxMM_UVidFileHandlerList::AddFromFunc(tbxUVidFileFunc f)
{
    if (!f)
        return kFail;
    auto* h = new CtbxMM_UVidFileHandler;
    void* slot = h->fhCreateFromFunc(f) == 0 ? handlers.laAdd(1, 1) : nullptr;
    if (!slot) {
        delete h;
        return kFail;
    }
    *static_cast<CtbxMM_UVidFileHandler**>(slot) = h;
    return 0;
}

// The first match wins, so registration order decides when two handlers claim the same extension.
CtbxMM_UVidFileHandler* CtbxMM_UVidFileHandlerList::GetByFileExtension(const char* ext) const
{
    for (size_t i = 0; i < handlers.count; ++i) {
        auto* h = *static_cast<CtbxMM_UVidFileHandler**>(handlers.laGetAddress(i));
        if (h->HasExtension(ext))
            return h;
    }
    return nullptr;
}

CtbxMM_UVidFileHandler* CtbxMM_UVidFileHandlerList::GetByIndex(int i) const
{
    // A negative index is stopped before the cast, which would turn it into a huge unsigned value.
    void* slot = i >= 0 ? handlers.laGetAddress(static_cast<size_t>(i)) : nullptr;
    return slot ? *static_cast<CtbxMM_UVidFileHandler**>(slot) : nullptr;
}

CtbxMM_UVidFile::CtbxMM_UVidFile() : tbx("CtbxMM_UVidFile", nullptr)
{
    ClearInfo();
}

CtbxMM_UVidFile::~CtbxMM_UVidFile()
{
    Close();
}

// Forgets handler and handle without closing them; Close must call the handler first or the
// reader's object would be lost.
void CtbxMM_UVidFile::ClearInfo()
{
    path[0] = 0;
    fileName[0] = 0;
    mode = 0;
    attr = etbxMM_UVFILE_ATTR{};
    handler = nullptr;
    handle = nullptr;
}

// A set handler implies a valid handle, because OpenFromFile clears the handler when opening
// fails. That makes the one test enough, and a repeated Close does nothing more.
void CtbxMM_UVidFile::Close()
{
    if (handler)
        handler->Close(handle);
    ClearInfo();
}

// Any file already open is closed first, even if the new open then fails. filePath must not point
// at this object's own path, which Close empties.
int CtbxMM_UVidFile::OpenFromFile(const char* filePath, int openMode)
{
    Close();
    // A path cut to fit the field could name another file.
    if (!filePath || std::strlen(filePath) > sizeof path - 1)
        return kFail;
    mode = openMode;
    char ext[32], ext8[32];
    stConvertTCHARtoCHAR(ext8, stGetFileExtension(ext, filePath));
    handler = tbxUVidFileHandlerList.GetByFileExtension(ext8);
    if (!handler) {
        ClearInfo();
        return kFail;
    }
    char copy[260];
    // The handler takes a non-const path, so it gets a copy. The copy must stay at least as large
    // as path, since the length check above is made against path.
    std::strcpy(copy, filePath);
    handle = handler->OpenFromFile(copy, &attr, openMode);
    // The attributes may be partly filled by a failed open, so they are cleared along with the
    // handler.
    if (!handle) {
        handler = nullptr;
        ClearInfo();
        return kFail;
    }
    std::strcpy(path, filePath);
    stGetFileNameFromPath(fileName, filePath);
    log(0, "OpenFromFile(%s,%d) %dx%dx%d (%d frames) comp=[%d..%d] uncomp=%d %.2f FPS", path, mode, attr.width,
        attr.height, attr.bpp, attr.frameCount, attr.minCompSize, attr.maxCompSize, attr.unCompSize, attr.fps);
    return 0;
}

// Like the other forwarding calls below, this returns kFail when no file is open and then leaves
// the output arguments untouched.
int CtbxMM_UVidFile::LoadRawFrame(void* buffer, int index, int* size)
{
    return IsOpen() ? handler->LoadRawFrame(handle, buffer, index, size) : kFail;
}

int CtbxMM_UVidFile::LoadRawFrameGroup(void* buffer, int first, int count, int* total, void** framePtrs)
{
    return IsOpen() ? handler->LoadRawFrameGroup(handle, buffer, first, count, total, framePtrs) : kFail;
}

int CtbxMM_UVidFile::DecodeFrame(void* dst, void* src, int srcLen, int* outLen)
{
    return IsOpen() ? handler->DecodeFrame(handle, dst, src, srcLen, outLen) : kFail;
}

int CtbxMM_UVidFile::DecodeFrame(void* buffer, int len, int* out)
{
    return IsOpen() ? handler->DecodeFrame(handle, buffer, len, out) : kFail;
}

int CtbxMM_UVidFile::GetFileSequenceFramePath(char* framePath, int index, int64_t* size)
{
    return IsOpen() ? handler->GetFileSequenceFramePath(handle, framePath, index, size) : kFail;
}

// Tests only the prefix and ignores case, so "gl:" followed by any text counts.
int CtbxMM_UVidFile::IsOpenGLCompression() const
{
    return ::strncasecmp(attr.compression, "GL:", 3) == 0 || ::strncasecmp(attr.compression, "CGL:", 4) == 0 ? 1 : 0;
}

// Copies the whole fixed-size field, so out must have room for all of attr.compression however
// short the name is. Success is 1 here, unlike the load calls, where it is 0.
int CtbxMM_UVidFile::GetCompressionMethod(char* out) const
{
    if (!out)
        return 0;
    std::memcpy(out, attr.compression, sizeof attr.compression);
    return 1;
}

// For example, 250 frames at 25 fps last 10.0 seconds. Without usable timing or frames the result
// is 0.
double CtbxMM_UVidFile::GetTotalTimeLenght() const
{
    return timed() && attr.frameCount > 0 ? attr.frameCount / attr.fps : 0.0;
}

double CtbxMM_UVidFile::ConvertFramesToTime(int n) const
{
    return timed() && n > 0 ? n / attr.fps : 0.0;
}

// The cast drops the fraction: 0.5 seconds at 25 fps is 12.5 and gives 12 frames.
int CtbxMM_UVidFile::ConvertTimeToFrames(double t) const
{
    return timed() && t > 0 ? static_cast<int>(attr.fps * t) : 0;
}

// Both ends are included, so frames 10 to 34 are 25 frames, or 1.0 second at 25 fps, and first
// equal to last counts as one frame.
double CtbxMM_UVidFile::ConvertFrameRangeToTime(int first, int last) const
{
    return timed() && last >= first ? (last - first + 1) / attr.fps : 0.0;
}

// Works on the difference between the times, with no extra frame added: 1.0 to 2.5 seconds at 25
// fps is 37.5 and gives 37.
int CtbxMM_UVidFile::ConvertTimeRangeToFrames(double t0, double t1) const
{
    return timed() && t1 > t0 ? static_cast<int>(attr.fps * (t1 - t0)) : 0;
}

CtbxMM_UVidFileList::CtbxMM_UVidFileList()
    : tbx("CtbxMM_UVidFileList", nullptr), items(sizeof(etbxMM_UVIDFLISTITEM*), 0)
{
}

CtbxMM_UVidFileList::~CtbxMM_UVidFileList()
{
    RemoveAll();
}

// The caller must hold the mutex. A non-null file is matched by pointer, and path and mode are
// then ignored; otherwise filePath must be non-null and both path, without regard to case, and
// mode must agree. A miss sets index to -1.
etbxMM_UVIDFLISTITEM* CtbxMM_UVidFileList::findLocked(const char* filePath, int mode, CtbxMM_UVidFile* file,
                                                       int* index)
{
    for (size_t i = 0; i < items.count; ++i) {
        auto* item = *static_cast<etbxMM_UVIDFLISTITEM**>(items.laGetAddress(i));
        bool hit = file ? item->file == file
                        : ::strcasecmp(item->file->path, filePath) == 0 && item->file->mode == mode;
        if (hit) {
            if (index)
                *index = static_cast<int>(i);
            return item;
        }
    }
    if (index)
        *index = -1;
    return nullptr;
}

// On failure only the new item is deleted; the file stays with the caller, which is why
// AddFromFilePath deletes it itself.
etbxMM_UVIDFLISTITEM* CtbxMM_UVidFileList::append(CtbxMM_UVidFile* file, int* index)
{
    auto* item = new etbxMM_UVIDFLISTITEM{};
    item->file = file;
    mutex.Lock();
    void* slot = items.laAdd(1, 1);
    if (slot) {
        *static_cast<etbxMM_UVIDFLISTITEM**>(slot) = item;
        // Read while the lock is held, since another add could change count right after it is
        // released.
        if (index)
            *index = static_cast<int>(items.count - 1);
    }
    mutex.Unlock();
    if (!slot) {
        delete item;
        if (index)
            *index = -1;
        return nullptr;
    }
    return item;
}

// With reuse set, an item with the same path and mode is returned instead of opening the file
// again. Otherwise a new file is opened before it is added, so a file that fails to open never
// enters the list.
etbxMM_UVIDFLISTITEM* CtbxMM_UVidFileList::AddFromFilePath(const char* filePath, int mode, int* index, int reuse)
{
    if (index)
        *index = -1;
    if (!filePath)
        return nullptr;
    if (reuse)
        if (etbxMM_UVIDFLISTITEM* item = GetByVidFilePath(filePath, mode, index))
            return item;
    auto* file = new CtbxMM_UVidFile;
    if (file->OpenFromFile(filePath, mode) != 0) {
        delete file;
        return nullptr;
    }
    etbxMM_UVIDFLISTITEM* item = append(file, index);
    if (!item)
        delete file;
    return item;
}

// Does not look for duplicates: adding a file twice makes two items, and lookups by file return
// the first.
etbxMM_UVIDFLISTITEM* CtbxMM_UVidFileList::Add(CtbxMM_UVidFile* file, int* index)
{
    if (!file) {
        if (index)
            *index = -1;
        return nullptr;
    }
    return append(file, index);
}

etbxMM_UVIDFLISTITEM* CtbxMM_UVidFileList::GetByVidFile(CtbxMM_UVidFile* file, int* index)
{
    // A null file would make findLocked search by path, and the path passed below is null.
    if (!file) {
        if (index)
            *index = -1;
        return nullptr;
    }
    mutex.Lock();
    etbxMM_UVIDFLISTITEM* item = findLocked(nullptr, 0, file, index);
    mutex.Unlock();
    return item;
}

etbxMM_UVIDFLISTITEM* CtbxMM_UVidFileList::GetByVidFilePath(const char* filePath, int mode, int* index)
{
    if (!filePath) {
        if (index)
            *index = -1;
        return nullptr;
    }
    mutex.Lock();
    etbxMM_UVIDFLISTITEM* item = findLocked(filePath, mode, nullptr, index);
    mutex.Unlock();
    return item;
}

// Removes the first item that holds this file. The item is deleted, so pointers to it obtained
// earlier become invalid.
int CtbxMM_UVidFileList::Remove(CtbxMM_UVidFile* file)
{
    if (!file)
        return kFail;
    mutex.Lock();
    int index = -1;
    etbxMM_UVIDFLISTITEM* item = findLocked(nullptr, 0, file, &index);
    if (item) {
        items.laDelete(static_cast<size_t>(index));
        delete item;
    }
    mutex.Unlock();
    // The pointer now serves only as a flag for whether an item was found; the item itself is
    // gone.
    return item ? 0 : kFail;
}

int CtbxMM_UVidFileList::RemoveAll()
{
    mutex.Lock();
    // The array holds only pointers, so the items must be deleted before it is emptied.
    for (size_t i = 0; i < items.count; ++i)
        delete *static_cast<etbxMM_UVIDFLISTITEM**>(items.laGetAddress(i));
    items.laDeleteAll();
    mutex.Unlock();
    return 0;
}

// The lock covers the lookup only, so the returned item stays valid just until it is removed from
// the list.
etbxMM_UVIDFLISTITEM* CtbxMM_UVidFileList::Get(int i)
{
    mutex.Lock();
    void* slot = i >= 0 ? items.laGetAddress(static_cast<size_t>(i)) : nullptr;
    etbxMM_UVIDFLISTITEM* item = slot ? *static_cast<etbxMM_UVIDFLISTITEM**>(slot) : nullptr;
    mutex.Unlock();
    return item;
}

// The count is a snapshot; another thread may change the list before the caller uses it.
int CtbxMM_UVidFileList::GetCount()
{
    mutex.Lock();
    int n = static_cast<int>(items.count);
    mutex.Unlock();
    return n;
}
