// RVS raw video files: independently stored frames behind a fixed header,
// an info block and a frame table. Read only.
#pragma once
#include "tbx.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/CstMutex.h"
#include "tbxMM/tbxMM_api.h"
#include "tbxMM/tbxUVidFile.h"

#include <cstddef>
#include <cstdint>

// The info block as stored (little-endian), 1208 bytes behind the 16-byte
// header. Bytes not named here are not read.
struct etbxRVS_INFO {
    uint8_t reserved0[4];
    uint8_t bpp;
    uint8_t reserved5[3];
    int32_t width;
    int32_t height;
    char format[136];
    int32_t compParam;
    uint8_t reserved156[1024];
    int32_t frameCount;
    uint8_t reserved1184[16];
    double fps;
};
static_assert(sizeof(etbxRVS_INFO) == 1208);
static_assert(offsetof(etbxRVS_INFO, compParam) == 152);
static_assert(offsetof(etbxRVS_INFO, frameCount) == 1180);
static_assert(offsetof(etbxRVS_INFO, fps) == 1200);

struct etbxRVS_ENTRY {
    uint64_t reserved0;
    uint64_t offset;  // from the start of the file
    uint32_t size;
    uint32_t reserved20;
};
static_assert(sizeof(etbxRVS_ENTRY) == 24);

inline constexpr uint32_t kRVS_HEADER_SIZE = 16;
inline constexpr uint32_t kRVS_TABLE_OFFSET = kRVS_HEADER_SIZE + sizeof(etbxRVS_INFO);
// Single frames are read in pieces of this size.
inline constexpr uint32_t kRVS_READ_PIECE = 262144;

class TBXMM_API CtbxVProc_RVSSimple : public tbx {
public:
    CtbxVProc_RVSSimple();
    ~CtbxVProc_RVSSimple();
    CtbxVProc_RVSSimple(const CtbxVProc_RVSSimple&) = delete;
    CtbxVProc_RVSSimple& operator=(const CtbxVProc_RVSSimple&) = delete;

    int Open(const char* path);
    void Close();
    void ClearInfo();
    int LoadRawFrame(void* buffer, int index, int* size);
    int LoadRawFrameGroup(void* buffer, int first, int count, int* total, void** framePtrs);
    int DecodeFrame(void* dst, const void* src, int srcLen);

    CstFile file;
    CstMutex mutex;  // makes seek and read one step
    char path[260];
    char fileName[260];
    uint8_t header[16];
    etbxRVS_INFO info;
    etbxRVS_ENTRY* table;
    int32_t frameCount;
    int32_t width;
    int32_t height;
    int16_t bpp;
    char format[130];
    uint32_t minFrameSize;
    uint32_t maxFrameSize;
    uint32_t decodedSize;
    // Pieces read by the single-frame loads so far (for callers that watch
    // the reader's I/O pattern).
    uint64_t piecesRead;

private:
    int fail(int code, const char* what);
    bool readAt(uint64_t offset, void* buffer, uint64_t size, bool inPieces);
};

TBXMM_API int _RVS_UVidFunc(etbcMM_UVFILE_EST* est);
