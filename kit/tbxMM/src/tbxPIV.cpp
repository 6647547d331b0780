/*
 * Reads PIV video files, decodes their frames and builds the header blocks for new ones. Open
 * follows the chain from header to info block to frame table, checks it and settles where frames
 * are kept: in the file, in a storage session or on a named disk. LoadRawFrame then fetches a
 * frame's stored bytes and DecodeFrame unpacks them according to the compression name. Create and
 * SaveHeaders are the writing half. Scratch buffers come from one pool shared by all readers,
 * while blocks, file position and session belong to a single reader.
 */
#include "tbxMM/tbxPIV.h"
#include "UVidCommands.h"
#include "tbxMM/ImageCodec.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <lzo/lzo1x.h>
#include <new>
#include <strings.h>
#include <vector>

namespace {

using tbxmm_internal::kFail;
using tbxmm_internal::uvidFileReaderFunc;
using tbxmm_internal::uvidFrameAttr;
constexpr uint64_t kHeaderRead = 65536;
constexpr int64_t kMaxSector = 1 << 20;

// Set from control code, read by readers opening files on other threads.
std::atomic<CmsStorage*> gStorage{nullptr};

struct AuxPool {
    CstMutex mutex;  // guards records and every record's inUse
    std::vector<CtbxVProc_PIVSimple_Aux*> records;
};

// Lives until the process ends; records are never freed, so a decoder never
// finds its buffer gone.
AuxPool& auxPool()
{
    static AuxPool* pool = new AuxPool;
    return *pool;
}
[[maybe_unused]] const bool gPoolBuilt = (auxPool(), true);

// The static runs lzo_init once, even when several threads arrive together. A failure is
// remembered and makes lzoDecode return -1 from then on.
bool lzoReady()
{
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

// Decompresses into `dst` of `capacity` bytes; the decompressed length, or
// -1 when the stream is damaged or does not fit.
int64_t lzoDecode(const void* src, uint64_t srcLen, void* dst, uint64_t capacity)
{
    if (!lzoReady())
        return -1;
    lzo_uint out = capacity;
    int r = lzo1x_decompress_safe(static_cast<const unsigned char*>(src), srcLen, static_cast<unsigned char*>(dst), &out,
                                  nullptr);
    return r == LZO_E_OK ? static_cast<int64_t>(out) : -1;
}

// With a step of 4096, 5000 becomes 8192 and 8192 stays as it is. A step of 0 means no rounding
// and must not reach the division.
uint64_t roundUp(uint64_t n, uint64_t a)
{
    return a == 0 ? n : (n + a - 1) / a * a;
}

} // namespace

// Lends a buffer of at least size bytes, holding whatever was last left in it;
// CtbxVProc_PIVSimple_AuxRelease gives it back. The first idle record is taken and grown if too
// small, so a record is added only when none is idle. A negative size or a lack of memory gives
// null.
CtbxVProc_PIVSimple_Aux* CtbxVProc_PIVSimple_AuxGet(int size)
{
    if (size < 0)
        return nullptr;
    AuxPool& pool = auxPool();
    pool.mutex.Lock();
    CtbxVProc_PIVSimple_Aux* aux = nullptr;
    for (auto* r : pool.records)
        if (!r->inUse) {
            aux = r;
            break;
        }
    if (aux && aux->capacity < size) {
        void* grown = std::realloc(aux->buffer, static_cast<size_t>(size));
        // A failed realloc leaves the old buffer in the record, which is not yet marked and so
        // stays idle for a smaller request.
        if (!grown) {
            pool.mutex.Unlock();
            return nullptr;
        }
        aux->buffer = grown;
        aux->capacity = size;
        appmsg("---------- (CtbxVProc_PIVSimple_AuxGet) AUX ALLOC %d bytes", size);
    }
    if (!aux) {
        auto* r = new (std::nothrow) CtbxVProc_PIVSimple_Aux{std::malloc(static_cast<size_t>(std::max(size, 1))), size, 0};
        if (!r || !r->buffer) {
            if (r)
                std::free(r->buffer);
            delete r;
            pool.mutex.Unlock();
            return nullptr;
        }
        pool.records.push_back(r);
        aux = r;
    }
    aux->inUse = 1;
    pool.mutex.Unlock();
    return aux;
}

// Keeps the memory for the next caller. The buffer must not be touched after this, since another
// decoder may already have it.
void CtbxVProc_PIVSimple_AuxRelease(CtbxVProc_PIVSimple_Aux* aux)
{
    if (!aux)
        return;
    AuxPool& pool = auxPool();
    pool.mutex.Lock();
    aux->inUse = 0;
    pool.mutex.Unlock();
}

int CtbxVProc_PIVSimple_AuxCount()
{
    AuxPool& pool = auxPool();
    pool.mutex.Lock();
    int n = static_cast<int>(pool.records.size());
    pool.mutex.Unlock();
    return n;
}

// Open reads the pointer once, so a change reaches files opened afterwards, while open readers
// keep the storage they started with.
void _PIV_Set_msStorage(CmsStorage* storage)
{
    appmsg("---------------------- _PIV_Set_msStorage(%p)", static_cast<void*>(storage));
    gStorage.store(storage);
    appmsg("---------------------- _PIV_Set_msStorage(%p) / DONE", static_cast<void*>(storage));
}

CtbxVProc_PIVSimple::CtbxVProc_PIVSimple() : header(nullptr), info(nullptr), table(nullptr)
{
    settype("CtbxVProc_PIVSimple");
    ClearInfo();
    appmsg("    PIV ---------------------- _PIV_Set_msStorage(%p)", static_cast<void*>(gStorage.load()));
}

CtbxVProc_PIVSimple::~CtbxVProc_PIVSimple()
{
    Close();
}

// Forgets the block pointers without freeing them, so Close calls freeBlocks first.
void CtbxVProc_PIVSimple::ClearInfo()
{
    path[0] = 0;
    fileName[0] = 0;
    header = info = table = nullptr;
    headerAlloc = infoAlloc = tableAlloc = 0;
    frameCount = width = height = 0;
    bpp = 0;
    compression[0] = 0;
    minFrameSize = maxFrameSize = 0;
    decodedSize = 0;
    alignment = 0;
    vdisk = nullptr;
    storage = nullptr;
    session = nullptr;
}

void CtbxVProc_PIVSimple::freeBlocks()
{
    std::free(header);
    std::free(info);
    std::free(table);
    header = info = table = nullptr;
    headerAlloc = infoAlloc = tableAlloc = 0;
}

// Also runs on a reader that has nothing open: Open begins with it and fail ends with it. The
// session is closed while its pointer is still held, before ClearInfo drops it.
int CtbxVProc_PIVSimple::Close()
{
    log(1, "Close()");
    file.Close();
    freeBlocks();
    if (session)
        session->ClosePlayback();
    vdiskManager.Clear();
    ClearInfo();
    log(2, "Close()");
    return 0;
}

// Takes Open back to the closed state from whatever step it had reached, blocks included. A null
// text skips the log line.
int CtbxVProc_PIVSimple::fail(const char* what)
{
    if (what)
        log(3, "%s", what);
    Close();
    return kFail;
}

uint64_t CtbxVProc_PIVSimple::CalculateAlignedSize(uint64_t n) const
{
    return roundUp(n, alignment);
}

// Rounds the size, not the address, to the sector. The memory is zeroed and goes back through
// std::free. A size of 0 gives null, and allocated is written only on success.
void* CtbxVProc_PIVSimple::AlignAlloc(uint64_t size, uint64_t* allocated, int)
{
    const uint64_t n = CalculateAlignedSize(size);
    void* p = n > 0 && n <= SIZE_MAX ? std::calloc(static_cast<size_t>(n), 1) : nullptr;
    if (p && allocated)
        *allocated = n;
    return p;
}

// Reads a block of `need` bytes, allocated and read to the sector size. The
// padding may run past the end of a file written without it; the block
// itself may not.
bool CtbxVProc_PIVSimple::readBlock(uint64_t offset, uint64_t need, uint64_t fileSize, uint8_t*& block, uint64_t& alloc)
{
    // Testing the offset first keeps fileSize - offset from wrapping around.
    if (offset > fileSize || need > fileSize - offset)
        return false;
    block = static_cast<uint8_t*>(AlignAlloc(need, &alloc, 0));
    if (!block)
        return false;
    // With 4096-byte sectors, a 1000-byte block at 8192 in a 10000-byte file gets 4096 bytes and
    // reads the 1808 that exist; the rest stays zero.
    const uint64_t want = std::min(alloc, fileSize - offset);
    return file.Seek64(static_cast<int64_t>(offset)) == 0 && file.Read(block, want) == want;
}

int CtbxVProc_PIVSimple::Open(char* filePath)
{
    log(1, "Open(%s)", filePath ? filePath : "<<NULL>>");
    Close();
    if (!filePath)
        return fail("FILEPATH IS NULL");
    if (!stosFileExists(filePath))
        return fail("FILE DOES NOT EXIST");
    if (std::strlen(filePath) > sizeof path - 1 || file.OpenReadOnly(filePath) != 0)
        return fail("CANNOT OPEN PIV FILE");
    std::strcpy(path, filePath);
    stGetFileNameFromPath(fileName, filePath);
    const uint64_t fileSize = file.GetSize();

    // Every offset, count and size below comes from the file and is checked
    // against the file before anything is allocated from it.
    header = static_cast<uint8_t*>(std::calloc(kHeaderRead, 1));
    if (!header)
        return fail(nullptr);
    headerAlloc = kHeaderRead;
    const uint64_t headRead = std::min(kHeaderRead, fileSize);
    if (headRead < sizeof(etbxPIV_HEADER) || file.Read(header, headRead) != headRead)
        return fail("SHORT HEADER");
    // A power of two has a single bit set, so masking it with itself minus one gives 0: 4096
    // passes and 3000 does not. Zero passes too and turns rounding off.
    const int32_t sector = GetHeader()->sectorSize;
    if (sector < 0 || sector > kMaxSector || (sector & (sector - 1)) != 0)
        return fail("BAD SECTOR SIZE");
    alignment = static_cast<uint64_t>(sector);

    if (!readBlock(GetHeader()->infoOffset, sizeof(etbxPIV_INFO), fileSize, info, infoAlloc))
        return fail("BAD INFO BLOCK");
    const etbxPIV_INFO& in = *GetInfo();
    frameCount = in.frameCount;
    if (frameCount <= 0) {
        log(3, "frameCount=%d", frameCount);
        return fail(nullptr);
    }
    if (in.width <= 0 || in.height <= 0)
        return fail(nullptr);
    width = in.width;
    height = in.height;
    const uint64_t tableBytes = static_cast<uint64_t>(frameCount) * sizeof(etbxPIV_ENTRY);
    if (!readBlock(in.tableOffset, tableBytes, fileSize, table, tableAlloc))
        return fail("BAD FRAME TABLE");

    bpp = static_cast<int16_t>(in.bpp);
    // The name may fill its field without a terminator, so its length is bounded here and the
    // terminator is added to the copy.
    const size_t n = strnlen(in.compression, sizeof in.compression);
    std::memcpy(compression, in.compression, n);
    compression[n] = 0;
    const etbxPIV_ENTRY* t = GetTable();
    minFrameSize = maxFrameSize = t[0].size;
    for (int i = 1; i < frameCount; ++i) {
        minFrameSize = std::min(minFrameSize, t[i].size);
        maxFrameSize = std::max(maxFrameSize, t[i].size);
    }
    const uint64_t decoded = static_cast<uint64_t>(in.bpp >> 3) * static_cast<uint64_t>(height) * static_cast<uint64_t>(width);
    // Callers allocate what the attributes say: frame sizes must fit them.
    if (decoded > INT32_MAX || maxFrameSize > INT32_MAX)
        return fail("FRAME SIZE");
    decodedSize = static_cast<int32_t>(decoded);
    log(0, "COMP[%s]", compression);

    if (std::strcmp(compression, "uncomp") == 0) {
        appmsg("          PIV - UNCOMP");
        storage = gStorage.load();
        if (storage) {
            // The stored number is one higher than the index passed on: 3 selects session 2.
            const int index = in.sessionIndex - 1;
            appmsg("             SESSION INDEX=%d / session count = %d", index, storage->GetSessionCount());
            session = storage->GetSession(index);
            // Without a usable session Open still succeeds, but storage stays set, so LoadRawFrame
            // fails rather than falling back to the file.
            if (session && session->OpenForPlayback() != 0)
                session = nullptr;
        }
        appmsg("          PIV - UNCOMP [OK] / STORAGE=%p / SESSION=%p", static_cast<void*>(storage),
               static_cast<void*>(session));
    } else if (std::strncmp(compression, "uncomp/disk/", 12) == 0) {
        const char* disk = compression + 12;
        log(0, "     UNCOMP DISK ID=%s", disk);
        vdiskManager.Discover();
        vdisk = vdiskManager.GetByName(disk);
        if (!vdisk)
            return fail("DISK NOT FOUND");
        log(0, "[OK] OPENED %s", disk);
    }
    // With a storage or a disk, LoadRawFrame does not take frames from this file, so their offsets
    // are not held against its size.
    if (!storage && !vdisk) {
        // Frames in the file itself must lie inside it.
        for (int i = 0; i < frameCount; ++i)
            if (t[i].offset > fileSize || t[i].size > fileSize - t[i].offset)
                return fail("BAD FRAME TABLE");
    }
    log(2, "Open(%s)", path);
    return 0;
}

// The buffer should hold maxFrameSize bytes: a session is given that as its limit, while disk and
// file read the size in the table. A failed load leaves size at 0.
int CtbxVProc_PIVSimple::LoadRawFrame(void* buffer, int index, int* size)
{
    if (size)
        *size = 0;
    if (!buffer || !table || index < 0 || index >= frameCount)
        return kFail;
    const etbxPIV_ENTRY& e = GetTable()[index];
    // Seek and read share one file position. Without the lock, a second thread could move it
    // between the two and this call would return the wrong frame.
    mutex.Lock();
    bool ok;
    uint64_t got = e.size;
    if (storage) {
        ok = session && session->LoadRawFrame(buffer, index, maxFrameSize, &got) == 0;
    } else if (vdisk) {
        ok = vdisk->ReadAt(e.offset, buffer, e.size) == e.size;
    } else {
        ok = file.Seek64(static_cast<int64_t>(e.offset)) == 0 && file.Read(buffer, e.size) == e.size;
    }
    mutex.Unlock();
    if (!ok)
        return kFail;
    if (size)
        *size = static_cast<int>(got);
    return 0;
}

// Packs the frames back to back into buffer, which must hold the sum of their sizes. framePtrs
// needs a place for each loaded frame and is filled before the reading starts, so filled pointers
// do not mean success.
int CtbxVProc_PIVSimple::LoadRawFrameGroup(void* buffer, int first, int count, int* total, void** framePtrs)
{
    if (total)
        *total = 0;
    if (!buffer || !table || first < 0 || count <= 0 || first >= frameCount)
        return kFail;
    // A group running past the end is cut short: of 100 frames, first 95 with count 10 ends at 99
    // and loads 5. The 64-bit sum keeps a huge count from overflowing.
    const int last = static_cast<int>(std::min<int64_t>(frameCount - 1, static_cast<int64_t>(first) + count - 1));
    const etbxPIV_ENTRY* t = GetTable();
    uint64_t sum = 0;
    bool contiguous = true;
    for (int i = first; i <= last; ++i) {
        if (framePtrs)
            framePtrs[i - first] = static_cast<char*>(buffer) + sum;
        // Frames are contiguous when each starts where the one before ends: 2000 bytes at 4096
        // must be followed by 6096. A single read then fetches the whole group.
        if (i > first && t[i].offset != t[i - 1].offset + t[i - 1].size)
            contiguous = false;
        sum += t[i].size;
    }
    if (sum > INT32_MAX)
        return kFail;
    const uint64_t fileSize = file.GetSize();
    mutex.Lock();
    bool ok = true;
    if (contiguous) {
        ok = t[first].offset <= fileSize && sum <= fileSize - t[first].offset &&
             file.Seek64(static_cast<int64_t>(t[first].offset)) == 0 && file.Read(buffer, sum) == sum;
    } else {
        uint64_t at = 0;
        for (int i = first; ok && i <= last; at += t[i].size, ++i)
            ok = file.Seek64(static_cast<int64_t>(t[i].offset)) == 0 &&
                 file.Read(static_cast<char*>(buffer) + at, t[i].size) == t[i].size;
    }
    mutex.Unlock();
    if (!ok)
        return kFail;
    if (total)
        *total = static_cast<int>(sum);
    return 0;
}

// Writes changed rectangles over the picture already in dst, so the caller must pass the
// previously decoded frame there. The stream is a byte of 2, a 32-bit count, and then for each
// rectangle a record followed by its compressed pixels.
int CtbxVProc_PIVSimple::decodeRects(uint8_t* dst, const uint8_t* src, int srcLen, int* outLen)
{
    // Empty input or another first byte brings no changes: dst is left as it was and the call
    // succeeds.
    if (srcLen < 1 || src[0] != 2) {
        if (outLen)
            *outLen = decodedSize;
        return 0;
    }
    CtbxVProc_PIVSimple_Aux* aux = CtbxVProc_PIVSimple_AuxGet(decodedSize);
    if (!aux)
        return kFail;
    const uint64_t bytesPP = static_cast<uint64_t>(bpp >> 3);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPP;
    uint64_t at = 5;
    uint32_t count = 0;
    bool ok = srcLen >= 5;
    if (ok)
        std::memcpy(&count, src + 1, 4);
    for (uint32_t r = 0; ok && r < count; ++r) {
        etbxPIV_RECT rc{};
        if (at + sizeof rc > static_cast<uint64_t>(srcLen)) {
            ok = false;
            break;
        }
        std::memcpy(&rc, src + at, sizeof rc);
        at += sizeof rc;
        if (rc.compSize > static_cast<uint64_t>(srcLen) - at) {
            ok = false;
            break;
        }
        const uint8_t* packed = src + at;
        at += rc.compSize;
        if (rc.compSize == 0)
            continue;
        // A rectangle must lie inside the frame and unpack to exactly its
        // pixels; anything else would write past the destination's rows.
        const uint64_t want = static_cast<uint64_t>(rc.width) * rc.height * bytesPP;
        if (static_cast<uint64_t>(rc.x) + rc.width > static_cast<uint64_t>(width) ||
            static_cast<uint64_t>(rc.y) + rc.height > static_cast<uint64_t>(height) ||
            lzoDecode(packed, rc.compSize, aux->buffer, static_cast<uint64_t>(aux->capacity)) != static_cast<int64_t>(want)) {
            ok = false;
            break;
        }
        const uint64_t rectRow = static_cast<uint64_t>(rc.width) * bytesPP;
        // At width 1920 and 4 bytes a pixel a row is 7680 bytes, so a rectangle at x 100, y 10
        // starts at byte 77200. Its own rows are packed without gaps in the scratch buffer.
        for (uint16_t y = 0; y < rc.height; ++y)
            std::memcpy(dst + (static_cast<uint64_t>(rc.y) + y) * rowBytes + rc.x * bytesPP,
                        static_cast<uint8_t*>(aux->buffer) + y * rectRow, rectRow);
    }
    // The loop breaks instead of returning, so the buffer goes back to the pool on failure too.
    // Rectangles written before the failure stay in dst.
    CtbxVProc_PIVSimple_AuxRelease(aux);
    if (!ok)
        return kFail;
    if (outLen)
        *outLen = decodedSize;
    return 0;
}

// The caller provides decodedSize bytes at dst. Null pointers or a negative length return before
// outLen is touched; later failures leave it at 0.
int CtbxVProc_PIVSimple::DecodeFrame(void* dst, void* src, int srcLen, int* outLen)
{
    if (!dst || !src || srcLen < 0)
        return kFail;
    if (outLen)
        *outLen = 0;
    // The destination holds the decoded frame size; nothing is copied past it.
    const auto copy = [&](int n, int reported) {
        if (n > decodedSize)
            return kFail;
        std::memcpy(dst, src, static_cast<size_t>(n));
        if (outLen)
            *outLen = reported;
        return 0;
    };
    // Frames from a session or a disk are stored unpacked and may carry extra bytes at the end.
    // Just the picture is copied, and a source shorter than that fails.
    if (session || vdisk)
        return srcLen < decodedSize ? kFail : copy(decodedSize, decodedSize);
    if (std::strcmp(compression, "ippLZO") == 0 || std::strcmp(compression, "CGL:BPTC") == 0) {
        const int64_t n = lzoDecode(src, static_cast<uint64_t>(srcLen), dst, static_cast<uint64_t>(decodedSize));
        if (n < 0) {
            log(0, "ERROR> Decode %p (%d Bytes) -> %p / %d Bytes", src, srcLen, dst, 0);
            return kFail;
        }
        if (outLen)
            *outLen = static_cast<int>(n);
        return 0;
    }
    if (std::strcmp(compression, "GL:BPTC") == 0)
        return copy(srcLen, srcLen);
    if (std::strcmp(compression, "ippLZO_Sel_0") == 0)
        return decodeRects(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), srcLen, outLen);
    if (::strcasecmp(compression, "JPEG") == 0 || ::strcasecmp(compression, "JPG") == 0) {
        if (tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(src, static_cast<uint32_t>(srcLen), dst,
                                                                static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                                static_cast<uint32_t>(bpp), static_cast<uint32_t>(bpp / 8),
                                                                8, "JPEG") != 1) {
            log(3, "DecodeFrame : JPEG DECODE FAILED");
            return kFail;
        }
        if (outLen)
            *outLen = decodedSize;
        return 0;
    }
    return copy(srcLen, decodedSize);
}

// Prepares the blocks in memory and writes nothing to disk. They start zeroed, so the entries of
// the frame table are 0 after this call. A count of 0 or less makes no table and is not a failure.
int CtbxVProc_PIVSimple::Create(int count, int w, int h, int bits, double fps, char* comp)
{
    freeBlocks();
    header = static_cast<uint8_t*>(AlignAlloc(sizeof(etbxPIV_HEADER), &headerAlloc, 0));
    info = static_cast<uint8_t*>(AlignAlloc(sizeof(etbxPIV_INFO), &infoAlloc, 0));
    const uint64_t tableBytes = static_cast<uint64_t>(std::max(count, 0)) * sizeof(etbxPIV_ENTRY);
    table = tableBytes ? static_cast<uint8_t*>(AlignAlloc(tableBytes, &tableAlloc, 0)) : nullptr;
    if (!header || !info || (tableBytes && !table)) {
        freeBlocks();
        return kFail;
    }
    etbxPIV_HEADER& hd = *GetHeader();
    std::memcpy(hd.magic, "_tbxPIV_", 8);
    hd.magicEnd = 0;
    hd.one16 = 1;
    hd.zero17 = 0;
    hd.sectorSize = 4096;
    hd.one24 = 1;
    etbxPIV_INFO& in = *GetInfo();
    in.frameCount = count;
    in.one2380 = 1;
    in.fps = fps;
    in.bpp = in.bpp2 = static_cast<uint16_t>(bits);
    in.bytesPerPixel = in.bytesPerPixel2 = static_cast<uint8_t>(bits / 8);
    in.bitsPerChannel = in.bitsPerChannel2 = 8;
    in.width = w;
    in.height = h;
    std::snprintf(in.compression, sizeof in.compression, "%s", comp ? comp : "");
    in.tag = 256;
    // Multiplied in 64 bits before the division: 24 bits at 1920 by 1080 give 6220800 bytes.
    in.decodedBytes = static_cast<uint32_t>(static_cast<uint64_t>(bits) * static_cast<uint64_t>(w) * static_cast<uint64_t>(h) / 8);
    in.compParam = 100;
    frameCount = count;
    width = w;
    height = h;
    bpp = static_cast<int16_t>(bits);
    return 0;
}

// The blocks follow one another from the start of the file, so out must stand at position 0. A
// header of 4096 bytes and an info block of 8192 put the table at 12288. The offsets are part of
// the blocks and are set before the writes.
int CtbxVProc_PIVSimple::SaveHeaders(CstFile& out)
{
    if (!header || !info)
        return kFail;
    GetHeader()->infoOffset = headerAlloc;
    GetInfo()->tableOffset = headerAlloc + infoAlloc;
    bool ok = out.Write(header, headerAlloc) == headerAlloc && out.Write(info, infoAlloc) == infoAlloc &&
              (!table || out.Write(table, tableAlloc) == tableAlloc);
    return ok ? 0 : kFail;
}

int _PIV_UVidFunc(etbcMM_UVFILE_EST* est)
{
    // One list for every handler record: owned here and never freed.
    static char extensions[1024] = "PIV;";
    return uvidFileReaderFunc<CtbxVProc_PIVSimple>(
        est, "PIV", extensions,
        [](etbxMM_UVFILE_ATTR* attr, CtbxVProc_PIVSimple& r) {
            // GetInfo() is read here, so the attributes can be filled only while a file is open or
            // after Create.
            uvidFrameAttr(attr, r, r.compression, r.GetInfo()->compParam, r.GetInfo()->fps);
        },
        [](CtbxVProc_PIVSimple& r, etbcMM_UVFILE_EST* e) {
            return r.DecodeFrame(e->P1, e->P2, e->I1, static_cast<int*>(e->P3));
        });
}
