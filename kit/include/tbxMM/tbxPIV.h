// PIV recorded-frame containers: a sector-aligned main header, an info
// block and a table of frame entries; frames in the file, in a session of
// the media storage, or on a raw virtual disk.
#pragma once
#include "tbx.h"
#include "tbx_64/CmsStorage.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/CstMutex.h"
#include "tbx_64/CtbxDiskUtil.h"
#include "tbxMM/tbxMM_api.h"
#include "tbxMM/tbxUVidFile.h"

#include <cstddef>
#include <cstdint>

// All records little-endian as stored; bytes not named are reserved.
struct etbxPIV_HEADER {
    char magic[8];  // "_tbxPIV_"
    uint8_t magicEnd;
    uint8_t reserved9[7];
    uint8_t one16;
    uint8_t zero17;
    uint8_t reserved18[2];
    int32_t sectorSize;
    int32_t one24;
    uint8_t reserved28[4];
    uint64_t infoOffset;
    uint8_t reserved40[1024];
};
static_assert(sizeof(etbxPIV_HEADER) == 1064);
static_assert(offsetof(etbxPIV_HEADER, sectorSize) == 20);
static_assert(offsetof(etbxPIV_HEADER, infoOffset) == 32);

struct etbxPIV_INFO {
    int32_t tag;  // 256
    uint16_t bpp;
    uint8_t bytesPerPixel;
    uint8_t bitsPerChannel;
    int32_t width;
    int32_t height;
    char compression[128];
    uint32_t decodedBytes;
    uint16_t bpp2;
    uint8_t bytesPerPixel2;
    uint8_t bitsPerChannel2;
    int32_t compParam;
    uint8_t reserved156[4];
    int32_t sessionIndex;  // one-based
    uint8_t reserved164[2196];
    int32_t frameCount;
    uint8_t reserved2364[4];
    uint64_t tableOffset;
    uint8_t reserved2376[4];
    int32_t one2380;
    double fps;
};
static_assert(sizeof(etbxPIV_INFO) == 2392);
static_assert(offsetof(etbxPIV_INFO, compression) == 16);
static_assert(offsetof(etbxPIV_INFO, decodedBytes) == 144);
static_assert(offsetof(etbxPIV_INFO, compParam) == 152);
static_assert(offsetof(etbxPIV_INFO, sessionIndex) == 160);
static_assert(offsetof(etbxPIV_INFO, frameCount) == 2360);
static_assert(offsetof(etbxPIV_INFO, tableOffset) == 2368);
static_assert(offsetof(etbxPIV_INFO, one2380) == 2380);
static_assert(offsetof(etbxPIV_INFO, fps) == 2384);

struct etbxPIV_ENTRY {
    uint8_t reserved0[16];
    uint64_t offset;
    uint8_t reserved24[4];
    uint32_t size;
    uint8_t reserved32[24];
};
static_assert(sizeof(etbxPIV_ENTRY) == 56);
static_assert(offsetof(etbxPIV_ENTRY, offset) == 16);
static_assert(offsetof(etbxPIV_ENTRY, size) == 28);

// Head of one rectangle of an "ippLZO_Sel_0" frame; the frame starts with
// a kind byte (2 = rectangles) and a u32 count.
struct etbxPIV_RECT {
    uint32_t compSize;
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(etbxPIV_RECT) == 12);

// One scratch buffer of the rectangle decoder's process-wide pool.
struct CtbxVProc_PIVSimple_Aux {
    void* buffer;
    int32_t capacity;
    int32_t inUse;
};
// A free record holding at least `size` bytes, marked in use; null when
// no memory. Give it back with CtbxVProc_PIVSimple_AuxRelease.
TBXMM_API CtbxVProc_PIVSimple_Aux* CtbxVProc_PIVSimple_AuxGet(int size);
TBXMM_API void CtbxVProc_PIVSimple_AuxRelease(CtbxVProc_PIVSimple_Aux* aux);
// Records in the pool (for watching it grow).
TBXMM_API int CtbxVProc_PIVSimple_AuxCount();

class TBXMM_API CtbxVProc_PIVSimple : public tbx {
public:
    CtbxVProc_PIVSimple();
    ~CtbxVProc_PIVSimple();
    CtbxVProc_PIVSimple(const CtbxVProc_PIVSimple&) = delete;
    CtbxVProc_PIVSimple& operator=(const CtbxVProc_PIVSimple&) = delete;

    int Open(char* path);
    int Close();
    void ClearInfo();
    int LoadRawFrame(void* buffer, int index, int* size);
    int LoadRawFrameGroup(void* buffer, int first, int count, int* total, void** framePtrs);
    // `dst` holds the decoded frame size (and, for changed rectangles, the
    // previous frame).
    int DecodeFrame(void* dst, void* src, int srcLen, int* outLen);

    int Create(int frameCount, int width, int height, int bpp, double fps, char* compression);
    // For a file positioned at its start; 0x10000000 when a write falls
    // short.
    int SaveHeaders(CstFile& file);
    uint64_t CalculateAlignedSize(uint64_t n) const;
    void* AlignAlloc(uint64_t size, uint64_t* allocated, int);

    etbxPIV_HEADER* GetHeader() const { return reinterpret_cast<etbxPIV_HEADER*>(header); }
    etbxPIV_INFO* GetInfo() const { return reinterpret_cast<etbxPIV_INFO*>(info); }
    etbxPIV_ENTRY* GetTable() const { return reinterpret_cast<etbxPIV_ENTRY*>(table); }

    CstFile file;
    CstMutex mutex;  // makes position and read one step
    char path[260];
    char fileName[260];
    uint8_t* header;
    uint64_t headerAlloc;
    uint8_t* info;
    uint64_t infoAlloc;
    uint8_t* table;
    uint64_t tableAlloc;
    int32_t frameCount;
    int32_t width;
    int32_t height;
    int16_t bpp;
    char compression[130];
    uint32_t minFrameSize;
    uint32_t maxFrameSize;
    int32_t decodedSize;
    uint64_t alignment;
    CtbxDiskUtil_VDisk_Manager vdiskManager;
    CtbxDiskUtil_VDisk* vdisk;
    CmsStorage* storage;
    CmsSession* session;

private:
    int fail(const char* what);
    bool readBlock(uint64_t offset, uint64_t need, uint64_t fileSize, uint8_t*& block, uint64_t& alloc);
    int decodeRects(uint8_t* dst, const uint8_t* src, int srcLen, int* outLen);
    void freeBlocks();
};

// The media storage that holds the frames of "uncomp" files; read by each
// Open.
TBXMM_API void _PIV_Set_msStorage(CmsStorage* storage);
TBXMM_API int _PIV_UVidFunc(etbcMM_UVFILE_EST* est);
