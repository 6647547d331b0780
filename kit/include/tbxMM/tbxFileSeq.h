// Still images as video: a numbered set of image files, or one image, read
// frame by frame and decoded by the image codec; and the timeline that maps
// a frame range of such a set onto time.
#pragma once
#include "tbx.h"
#include "tbx_64/CtbxFileSeq.h"
#include "tbxMM/tbxMM_api.h"
#include "tbxMM/tbxUVidFile.h"

#include <cstdint>

class TBXMM_API CtbxVProc_FileSeq : public tbx {
public:
    CtbxVProc_FileSeq();
    ~CtbxVProc_FileSeq();
    CtbxVProc_FileSeq(const CtbxVProc_FileSeq&) = delete;
    CtbxVProc_FileSeq& operator=(const CtbxVProc_FileSeq&) = delete;

    int CreateFromFileSample(char* path);
    int CreateFromFileSeq(CtbxFileSeq* seq);
    int CreateAsSingleImage(char* path);
    void Destroy();

    int GetPathNameByFrameIndex(char* path, int index, int64_t* size);
    int64_t GetFrameRawSize(int index);
    // Bytes read, 0 on failure; a null buffer asks only for the size. A
    // frame larger than the largest one the set recorded is refused: the
    // callers' buffers are sized from that.
    int64_t LoadRawFrame(void* buffer, int index, int64_t* size);
    int DecodeFrame(void* dst, void* src, int srcLen, int* outLen);
    // The largest frame size the callers were told of.
    int64_t GetMaxRawSize() const;

    CtbxFileSeq fileSeq;
    int32_t frameCount;
    int32_t width;
    int32_t height;
    uint8_t bpp;
    char formatName[35];
    int32_t singleImage;
    char* singleImagePath;  // 260 characters, allocated
    int32_t singleImageSize;
    char singleImageExt[36];

private:
    int fail(const char* fmt, const char* arg);
    int measureFrame0(const char* path, int64_t size, const char* ext, bool& measured);
};

struct etbxFrameSeqTL_ITEM {
    int32_t srcFrame;
    int32_t frameIndex;
    double time;
};
static_assert(sizeof(etbxFrameSeqTL_ITEM) == 16);

class TBXMM_API CtbxFrameSeqTimeLine : public tbx {
public:
    CtbxFrameSeqTimeLine();
    ~CtbxFrameSeqTimeLine();
    CtbxFrameSeqTimeLine(const CtbxFrameSeqTimeLine&) = delete;
    CtbxFrameSeqTimeLine& operator=(const CtbxFrameSeqTimeLine&) = delete;

    int Create(int first, int last, int step, double timeScale, double fps, double rate);
    int CreateAsTime(double seconds, double fps);
    int GetFrameCount() const;
    int GetSrcFrameIndex(int i, int wrap) const;
    double GetFrameTime(int i) const;
    int GetFrameByTime(double t) const;
    double GetTotalTimeLength() const;
    int CreateFrameVector();

    int32_t step;
    int32_t first;
    int32_t last;
    double timeScale;
    double fps;
    double rate;
    etbxFrameSeqTL_ITEM* vector;
    int32_t vectorCount;
};

TBXMM_API int _Stills_UVidFunc(etbcMM_UVFILE_EST* est);
