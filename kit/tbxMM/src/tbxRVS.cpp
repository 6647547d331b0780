/*
 * Reads RVS files, which hold a header, an info block and a table giving each compressed frame's
 * offset and size. Open checks the table against the file length, so the load methods index it
 * without checking its entries again; a failed Open leaves the object closed and cleared. Loading
 * copies compressed bytes under a mutex, because reads share one file position, while decoding is
 * a separate step on the caller's buffers. The function at the end offers the class to the
 * handlers in tbxUVidFile.cpp, which pass requests as command records.
 */
#include "tbxMM/tbxRVS.h"
#include "UVidCommands.h"
#include "tbxMM/ImageCodec.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using tbxmm_internal::kFail;
using tbxmm_internal::uvidFileReaderFunc;
using tbxmm_internal::uvidFrameAttr;

} // namespace

CtbxVProc_RVSSimple::CtbxVProc_RVSSimple() : tbx("CtbxVProc_RVSSimple", nullptr), table(nullptr)
{
    ClearInfo();
}

CtbxVProc_RVSSimple::~CtbxVProc_RVSSimple()
{
    Close();
}

// Drops the table pointer without freeing it, so a caller that owns a table must free it first, as
// Close does.
void CtbxVProc_RVSSimple::ClearInfo()
{
    path[0] = 0;
    fileName[0] = 0;
    std::memset(header, 0, sizeof header);
    std::memset(&info, 0, sizeof info);
    table = nullptr;
    frameCount = width = height = 0;
    bpp = 0;
    format[0] = 0;
    minFrameSize = maxFrameSize = decodedSize = 0;
    piecesRead = 0;
}

void CtbxVProc_RVSSimple::Close()
{
    file.Close();
    std::free(table);
    ClearInfo();
}

// Logs before Close, because Close empties path. The code goes only to the log; callers get kFail
// whatever the cause.
int CtbxVProc_RVSSimple::fail(int code, const char* what)
{
    if (what)
        log("[ERROR] RVS(%s) / ERR=%d / %s", path, code, what);
    else
        log("[ERROR] RVS(%s) / ERR=%d", path, code);
    Close();
    return kFail;
}

// Seeks once, then reads until size bytes have arrived; a short read fails the call. With
// inPieces, a frame of two and a half pieces takes three reads and adds three to piecesRead. A
// size of zero only seeks.
bool CtbxVProc_RVSSimple::readAt(uint64_t offset, void* buffer, uint64_t size, bool inPieces)
{
    if (file.Seek64(static_cast<int64_t>(offset)) != 0)
        return false;
    auto* p = static_cast<char*>(buffer);
    uint64_t step = inPieces ? kRVS_READ_PIECE : size;
    for (uint64_t done = 0; done < size;) {
        uint64_t n = std::min(step, size - done);
        if (file.Read(p + done, n) != n)
            return false;
        done += n;
        if (inPieces)
            ++piecesRead;
    }
    return true;
}

int CtbxVProc_RVSSimple::Open(const char* filePath)
{
    Close();
    if (!filePath)
        return kFail;
    std::snprintf(path, sizeof path, "%s", filePath);
    if (!stosFileExists(filePath))
        return fail(-10, "NOT FOUND");
    if (file.OpenReadOnly(filePath) != 0)
        return fail(-11, "CANNOT OPEN");
    stGetFileNameFromPath(fileName, filePath);
    const uint64_t fileSize = file.GetSize();
    // A file that ends early or a table that points past its end is refused
    // before anything is allocated from what it claims.
    if (!readAt(0, header, sizeof header, false) || !readAt(kRVS_HEADER_SIZE, &info, sizeof info, false))
        return fail(-4, "TRUNCATED");
    frameCount = info.frameCount;
    width = info.width;
    height = info.height;
    // The count must be positive before it is cast to unsigned for the table size and before
    // table[0] is used below.
    if (frameCount <= 0)
        return fail(-1, nullptr);
    if (width < 1 || height < 1)
        return fail(-2, nullptr);
    const uint64_t tableBytes = static_cast<uint64_t>(frameCount) * sizeof(etbxRVS_ENTRY);
    if (kRVS_TABLE_OFFSET + tableBytes > fileSize)
        return fail(-4, "TRUNCATED");
    table = static_cast<etbxRVS_ENTRY*>(std::malloc(tableBytes));
    if (!table)
        return fail(-3, nullptr);
    if (!readAt(kRVS_TABLE_OFFSET, table, tableBytes, false))
        return fail(-4, "TRUNCATED");
    for (int i = 0; i < frameCount; ++i) {
        const etbxRVS_ENTRY& e = table[i];
        // Testing the offset first keeps the subtraction from wrapping. In a 1000-byte file,
        // offset 900 with size 100 passes and size 101 is refused. The INT32_MAX limit lets
        // LoadRawFrame return the size as an int.
        if (e.offset > fileSize || e.size > fileSize - e.offset || e.size > INT32_MAX)
            return fail(-5, "BAD FRAME TABLE");
    }
    bpp = info.bpp;
    // The stored name may lack its terminator; it never reads past its field.
    size_t n = strnlen(info.format, std::min(sizeof info.format, sizeof format - 1));
    std::memcpy(format, info.format, n);
    format[n] = 0;
    minFrameSize = maxFrameSize = table[0].size;
    for (int i = 1; i < frameCount; ++i) {
        minFrameSize = std::min(minFrameSize, table[i].size);
        maxFrameSize = std::max(maxFrameSize, table[i].size);
    }
    // Callers allocate what this says: it must fit the attributes' int32.
    const uint64_t decoded = (static_cast<uint64_t>(bpp) >> 3) * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // For example, 640x480 at 24 bits gives 3 * 640 * 480 = 921600 bytes.
    if (decoded > INT32_MAX)
        return fail(-2, nullptr);
    decodedSize = static_cast<uint32_t>(decoded);
    log("[OK] RVS(%s) %dx%dx%d %d frames @ %.1f fps", path, width, height, bpp, frameCount, info.fps);
    return 0;
}

// Copies one frame still compressed; buffer needs room for the frame's table size, at most
// maxFrameSize. The reported size stays 0 on failure.
int CtbxVProc_RVSSimple::LoadRawFrame(void* buffer, int index, int* size)
{
    if (size)
        *size = 0;
    if (!buffer || !table || index < 0 || index >= frameCount)
        return kFail;
    const etbxRVS_ENTRY& e = table[index];
    // The lock keeps another load from moving the file position between the seek and the reads.
    mutex.Lock();
    bool ok = readAt(e.offset, buffer, e.size, true);
    mutex.Unlock();
    if (!ok)
        return kFail;
    if (size)
        *size = static_cast<int>(e.size);
    return 0;
}

// Loads a run of frames back to back, clipped to the frames that exist. With first -2 and count 5,
// end is 2, so frames 0 to 2 are loaded and framePtrs[0] belongs to frame 0, not to the requested
// first.
int CtbxVProc_RVSSimple::LoadRawFrameGroup(void* buffer, int first, int count, int* total, void** framePtrs)
{
    if (total)
        *total = 0;
    if (!buffer || !table)
        return kFail;
    const int f = std::max(first, 0);
    if (f >= frameCount)
        return kFail;
    // Computed in 64 bits so that a large first plus count cannot overflow int.
    const int64_t end = static_cast<int64_t>(first) + count - 1;
    if (end < 0)
        return kFail;
    const int last = static_cast<int>(std::min<int64_t>(frameCount - 1, end));
    uint64_t sum = 0;
    bool contiguous = true;
    for (int i = f; i <= last; ++i) {
        if (framePtrs)
            framePtrs[i - f] = static_cast<char*>(buffer) + sum;
        // One gap or reordering in the file is enough to rule out the single large read.
        if (i > f && table[i].offset != table[i - 1].offset + table[i - 1].size)
            contiguous = false;
        sum += table[i].size;
    }
    if (sum > INT32_MAX)
        return kFail;
    mutex.Lock();
    bool ok = true;
    if (contiguous) {
        ok = readAt(table[f].offset, buffer, sum, false);
    } else {
        // Frames stored apart are still delivered back to back.
        uint64_t at = 0;
        for (int i = f; ok && i <= last; at += table[i].size, ++i)
            ok = readAt(table[i].offset, static_cast<char*>(buffer) + at, table[i].size, false);
    }
    mutex.Unlock();
    if (!ok)
        return kFail;
    if (total)
        *total = static_cast<int>(sum);
    return 0;
}

// Turns the image reader's 1 for success into this class's 0. No capacity is passed for dst, so
// the caller must size it from decodedSize.
int CtbxVProc_RVSSimple::DecodeFrame(void* dst, const void* src, int srcLen)
{
    if (!dst || !src || srcLen <= 0)
        return kFail;
    return tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(src, static_cast<uint32_t>(srcLen), dst,
                                                               static_cast<uint32_t>(width),
                                                               static_cast<uint32_t>(height),
                                                               static_cast<uint32_t>(bpp),
                                                               static_cast<uint32_t>(bpp / 8), 8, format) == 1
               ? 0
               : kFail;
}

// Supplies the two parts specific to this format: filling the attributes from a reader, and
// decoding with P1 as destination, P2 as source and I1 as source length. A decode record with P2
// null fails.
int _RVS_UVidFunc(etbcMM_UVFILE_EST* est)
{
    // One list for every handler record: owned here and never freed.
    static char extensions[1024] = "RVS;";
    return uvidFileReaderFunc<CtbxVProc_RVSSimple>(
        est, "RVS", extensions,
        [](etbxMM_UVFILE_ATTR* attr, CtbxVProc_RVSSimple& r) {
            uvidFrameAttr(attr, r, r.format, r.info.compParam, r.info.fps);
        },
        [](CtbxVProc_RVSSimple& r, etbcMM_UVFILE_EST* e) {
            return e->P1 && e->P2 ? r.DecodeFrame(e->P1, e->P2, e->I1) : kFail;
        });
}
