/*
 * Serves numbered image files, or one still image, as video frames, and separately maps stepped
 * frame ranges to times. Opening a reader measures its first frame, and that size, depth and
 * format are reused to decode the later ones. _Stills_UVidFunc drives the reader through command
 * records: open creates it, load and decode work on it, and close deletes it. CtbxFrameSeqTimeLine
 * does not touch files; its methods derive counts, indices and times from the values given to
 * Create.
 */
#include "tbxMM/tbxFileSeq.h"
#include "UVidCommands.h"
#include "tbxMM/ImageCodec.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

using tbxmm_internal::kFail;
using tbxmm_internal::uvidDescribe;

// Returns 0 for a file that cannot be opened, the same as for an empty one.
int64_t currentFileSize(const char* path)
{
    CstFile f;
    if (f.OpenReadOnly(path) != 0)
        return 0;
    return static_cast<int64_t>(f.GetSize());
}

// Time values are outside input; an int conversion of what does not fit
// would be undefined.
int toIndex(double v)
{
    // NaN is the one value that differs from itself, and clamp would pass it on to the cast.
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

} // namespace

CtbxVProc_FileSeq::CtbxVProc_FileSeq()
    : frameCount(0), width(0), height(0), bpp(0), formatName{}, singleImage(0), singleImagePath(nullptr),
      singleImageSize(0), singleImageExt{}
{
    settype("CtbxVProc_FileSeq");
}

CtbxVProc_FileSeq::~CtbxVProc_FileSeq()
{
    Destroy();
}

// Returns the reader to its unopened state. With formatName and bpp cleared DecodeFrame refuses,
// and since the path pointer is nulled, repeated calls do no harm.
void CtbxVProc_FileSeq::Destroy()
{
    log(1, "Destroy()");
    fileSeq.Destroy();
    frameCount = width = height = 0;
    bpp = 0;
    formatName[0] = 0;
    singleImage = 0;
    std::free(singleImagePath);
    singleImagePath = nullptr;
    singleImageSize = 0;
    singleImageExt[0] = 0;
    log(2, "Destroy()");
}

// Logs, clears the reader and hands back kFail, so a failing caller can leave in one statement.
// fmt must take exactly one string argument.
int CtbxVProc_FileSeq::fail(const char* fmt, const char* arg)
{
    log(3, fmt, arg);
    Destroy();
    return kFail;
}

// The largest raw frame a caller has to make room for. LoadRawFrame enforces the same limit.
int64_t CtbxVProc_FileSeq::GetMaxRawSize() const
{
    return singleImage ? singleImageSize : fileSeq.maxSize;
}

// Reads frame 0 and asks the codec for its geometry. `measured` stays
// false when there was no memory for the file: the set then opens without
// dimensions, as callers of old expect.
int CtbxVProc_FileSeq::measureFrame0(const char* path, int64_t size, const char* ext, bool& measured)
{
    measured = false;
    // An empty file, or one whose length does not fit the codec's 32-bit size, counts as
    // unmeasured and not as an error.
    if (size <= 0 || size > UINT32_MAX)
        return 0;
    void* data = std::malloc(static_cast<size_t>(size));
    if (!data)
        return 0;
    CstFile f;
    if (f.OpenReadOnly(path) != 0) {
        std::free(data);
        // The result tells the callers which message to log: -1 means the file did not open, -2 a
        // short read or a picture the codec could not size.
        return -1;
    }
    uint64_t got = f.Read(data, static_cast<uint64_t>(size));
    f.Close();
    SIZE sz{};
    int bits = 0;
    int ok = got == static_cast<uint64_t>(size) &&
             tbx_iProc_FF_GetImageSizeFromBuffer(data, static_cast<uint32_t>(size), &sz, ext, &bits) == 1;
    std::free(data);
    if (!ok)
        return -2;
    log("[%s] %d x %d x %d", ext, sz.cx, sz.cy, bits);
    width = sz.cx;
    height = sz.cy;
    bpp = static_cast<uint8_t>(bits);
    // The extension doubles as the format name that DecodeFrame later passes to the codec.
    std::snprintf(formatName, sizeof formatName, "%s", ext);
    measured = true;
    return 0;
}

// Finds the sequence that the sample file belongs to, using a local CtbxFileSeq, and then opens
// this reader on a copy of it.
int CtbxVProc_FileSeq::CreateFromFileSample(char* path)
{
    log(1, "CreateFromFileSample(%s)", path ? path : "<<NULL>>");
    CtbxFileSeq seq;
    if (seq.CreateFromFilePath(path) != 0)
        return fail("CreateFromFileSample(%s) > fileSeq.Create", path ? path : "<<NULL>>");
    if (CreateFromFileSeq(&seq) != 0)
        return fail("CreateFromFileSample(%s) > CreateFromFileSeq", path);
    log(2, "CreateFromFileSample(%s)", path);
    return 0;
}

// Clears the reader before copying, so seq must not be this reader's own fileSeq. Any failure
// after that clears it again, and no half-opened set remains.
int CtbxVProc_FileSeq::CreateFromFileSeq(CtbxFileSeq* seq)
{
    log(1, "CreateFromFileSeq(%p)", static_cast<void*>(seq));
    Destroy();
    if (!seq)
        return kFail;
    if (fileSeq.Copy(seq) != 0) {
        log(3, "CreateFromFileSeq(%p) > Copy", static_cast<void*>(seq));
        Destroy();
        return kFail;
    }
    // Both ends count: indices 10 to 19 make 10 frames.
    frameCount = fileSeq.lastIndex - fileSeq.firstIndex + 1;
    log(0, "%d frames", frameCount);
    char path[260];
    int64_t size = 0;
    if (GetPathNameByFrameIndex(path, 0, &size) != 0) {
        log(3, "CreateFromFileSeq(%p) > CANNOT OPEN FRAME(0)", static_cast<void*>(seq));
        Destroy();
        return kFail;
    }
    bool measured = false;
    int r = measureFrame0(path, size, fileSeq.extension, measured);
    if (r != 0) {
        log(3, r == -1 ? "CreateFromFileSeq(%p) > CANNOT OPEN FILE FOR FRAME(0)" : "CreateFromFileSeq(%p) > GET FRAME ATTR",
            static_cast<void*>(seq));
        Destroy();
        return kFail;
    }
    log(0, "%lld bytes size", static_cast<long long>(size));
    log(2, "CreateFromFileSeq(%p)", static_cast<void*>(seq));
    return 0;
}

int CtbxVProc_FileSeq::CreateAsSingleImage(char* path)
{
    log(1, "CreateAsSingleImage(%s)", path ? path : "<<NULL>>");
    Destroy();
    if (!path) {
        log(3, "CreateAsSingleImage() : FILEPATH IS NULL");
        return kFail;
    }
    struct stat st {};
    // A directory or device passes stat too, so the mode check limits this to regular files.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        log(3, "CreateAsSingleImage(%s) : FILE NOT FOUND", path);
        return kFail;
    }
    // The frame size is an int32 in the attributes callers allocate from.
    if (std::strlen(path) > 259 || st.st_size > INT32_MAX)
        return fail("CreateAsSingleImage(%s) : NO MEMORY", path);
    singleImagePath = static_cast<char*>(std::calloc(260, 1));
    if (!singleImagePath) {
        log(3, "CreateAsSingleImage(%s) : NO MEMORY", path);
        return kFail;
    }
    std::strcpy(singleImagePath, path);
    singleImage = 1;
    stGetFileExtension(singleImageExt, path);
    log(0, "singleFramePath=[%s] ext=[%s]", singleImagePath, singleImageExt);
    frameCount = 1;
    int64_t size = currentFileSize(path);
    log(0, "GetPathNameByFrameIndex=[%s] srcsize=%d", singleImagePath, static_cast<int>(size));
    bool measured = false;
    int r = measureFrame0(path, size, singleImageExt, measured);
    if (r != 0)
        return fail(r == -1 ? "CreateAsSingleImage(%s) > CANNOT OPEN FILE FOR FRAME(0)" : "CreateAsSingleImage(%s) > GET FRAME ATTR",
                    path);
    // This also becomes the limit in LoadRawFrame, so a still that grows after opening is refused
    // there.
    singleImageSize = static_cast<int32_t>(size);
    log(2, "CreateAsSingleImage(%s)", path);
    return 0;
}

// Turns a zero-based frame index into a path and, if asked, a file size. path needs room for 260
// bytes. A still gives the same file for any index and accepts a null path; a sequence needs the
// path.
int CtbxVProc_FileSeq::GetPathNameByFrameIndex(char* path, int index, int64_t* size)
{
    if (singleImage) {
        if (path)
            std::snprintf(path, 260, "%s", singleImagePath);
        if (size)
            *size = currentFileSize(singleImagePath);
        return 0;
    }
    if (!path)
        return kFail;
    // The index is relative to the first file number: with firstIndex 100, index 5 means file 105.
    // The 64-bit sum keeps a huge index from wrapping back into the range.
    const int64_t n = static_cast<int64_t>(fileSeq.firstIndex) + index;
    if (n < fileSeq.firstIndex || n > fileSeq.lastIndex)
        return kFail;
    if (size)
        *size = fileSeq.GetSizeByIndexNum(static_cast<int>(n));
    return fileSeq.FillNameByIndexNum(path, static_cast<int>(n));
}

int64_t CtbxVProc_FileSeq::GetFrameRawSize(int index)
{
    int64_t size = 0;
    char path[260];
    return GetPathNameByFrameIndex(path, index, &size) == 0 ? size : 0;
}

// Returns the number of bytes read, or 0 on failure. *size is filled in before the buffer is
// looked at, so a null buffer can be used to ask for the file's present size.
int64_t CtbxVProc_FileSeq::LoadRawFrame(void* buffer, int index, int64_t* size)
{
    if (size)
        *size = 0;
    char path[260];
    if (GetPathNameByFrameIndex(path, index, nullptr) != 0)
        return 0;
    CstFile f;
    if (f.OpenReadOnly(path) != 0)
        return 0;
    const int64_t size64 = static_cast<int64_t>(f.GetSize());
    if (size64 > 0 && size)
        *size = size64;
    if (!buffer || size64 <= 0)
        return 0;
    // A file rewritten since the set was opened may have grown past the
    // buffer the caller sized from the set's largest frame.
    if (size64 > GetMaxRawSize()) {
        log(3, "LoadRawFrame(%d) : FRAME GREW TO %lld BYTES", index, static_cast<long long>(size64));
        return 0;
    }
    // A short read counts as failure, so a truncated frame does not reach the decoder.
    return f.Read(buffer, static_cast<uint64_t>(size64)) == static_cast<uint64_t>(size64) ? size64 : 0;
}

// Decodes with the size, depth and format measured from frame 0, so the frames of a set are
// expected to share them. A reader that opened without dimensions refuses here. dst needs width *
// height * (bpp / 8) bytes, the amount reported as unCompSize on open.
int CtbxVProc_FileSeq::DecodeFrame(void* dst, void* src, int srcLen, int*)
{
    if (!dst || !src || srcLen <= 0 || !formatName[0] || bpp == 0 || width <= 0 || height <= 0)
        return kFail;
    return tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(src, static_cast<uint32_t>(srcLen), dst,
                                                               static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                               bpp, bpp / 8u, 8, formatName) == 1
               ? 0
               : kFail;
}

// Entry point for the command records. P1, P2, P3 and I1 change meaning with the command, so each
// case casts them for itself. handle is the reader that an earlier open stored through P1.
int _Stills_UVidFunc(etbcMM_UVFILE_EST* est)
{
    if (!est)
        return kFail;
    auto* reader = static_cast<CtbxVProc_FileSeq*>(est->handle);
    switch (est->cmd) {
    case kUVCMD_DESCRIBE: {
        // One list for every handler record: owned here and never freed.
        static char extensions[1024] = "JPG;JPEG;TIF;TIFF;PNG;GIF;BMP;TGA";
        return uvidDescribe(est, "Stills", extensions);
    }
    case kUVCMD_RELEASE:
        return 0;
    case kUVCMD_OPEN: {
        auto** out = static_cast<void**>(est->P1);
        auto* path = static_cast<char*>(est->P2);
        auto* attr = static_cast<etbxMM_UVFILE_ATTR*>(est->P3);
        if (!out || !path || !attr)
            return kFail;
        auto* r = new (std::nothrow) CtbxVProc_FileSeq;
        if (!r)
            return kFail;
        // A non-zero I1 opens the numbered sequence around the path; zero opens just that file.
        const bool sequence = est->I1 != 0;
        if ((sequence ? r->CreateFromFileSample(path) : r->CreateAsSingleImage(path)) != 0) {
            delete r;
            return kFail;
        }
        attr->fps = sequence ? 1.0 : 60.0;
        // Sequence sizes are 64-bit while the attributes are 32-bit, so they are capped here. A
        // still was already limited to INT32_MAX when it was opened.
        attr->minCompSize = static_cast<int32_t>(sequence ? std::min<int64_t>(r->fileSeq.minSize, INT32_MAX) : r->singleImageSize);
        attr->maxCompSize = static_cast<int32_t>(sequence ? std::min<int64_t>(r->fileSeq.maxSize, INT32_MAX) : r->singleImageSize);
        attr->frameCount = r->frameCount;
        attr->width = r->width;
        attr->height = r->height;
        attr->bpp = r->bpp;
        std::snprintf(attr->compression, sizeof attr->compression, "%s", r->formatName);
        attr->compParam = 0;
        // For example, 1920 x 1080 at 24 bits gives 3 * 1080 * 1920 = 6220800 bytes.
        attr->unCompSize = (r->bpp / 8) * r->height * r->width;
        attr->flags |= kUVFILE_FLAG_FRAMES | kUVFILE_FLAG_DECODE;
        *out = r;
        return 0;
    }
    case kUVCMD_CLOSE:
        // Closing without a reader is accepted and reports success.
        if (reader) {
            reader->Destroy();
            delete reader;
        }
        return 0;
    case kUVCMD_LOAD_RAW_FRAME: {
        if (!reader || !est->P1)
            return kFail;
        int64_t n = reader->LoadRawFrame(est->P1, est->I1, nullptr);
        if (n <= 0)
            return kFail;
        if (est->P2)
            *static_cast<int*>(est->P2) = static_cast<int>(n);
        return 0;
    }
    case kUVCMD_DECODE:
        return reader ? reader->DecodeFrame(est->P1, est->P2, est->I1, static_cast<int*>(est->P3)) : kFail;
    case kUVCMD_SEQUENCE_FRAME_PATH:
        if (reader)
            reader->GetPathNameByFrameIndex(static_cast<char*>(est->P1), est->I1, static_cast<int64_t*>(est->P2));
        return 0;
    default:
        return kFail;
    }
}

// A step of -1 marks the time line as unset: the count is 0 and index lookups return first.
CtbxFrameSeqTimeLine::CtbxFrameSeqTimeLine()
    : step(-1), first(0), last(-1), timeScale(0), fps(0), rate(0), vector(nullptr), vectorCount(0)
{
    settype("CtbxFrameSeqTimeLine");
}

CtbxFrameSeqTimeLine::~CtbxFrameSeqTimeLine()
{
    std::free(vector);
}

// step is the number of frames skipped between two used ones, so 0 uses each frame and 1 every
// second one. The frame vector is not rebuilt here; call CreateFrameVector afterwards.
int CtbxFrameSeqTimeLine::Create(int first_, int last_, int step_, double timeScale_, double fps_, double rate_)
{
    first = first_;
    last = last_;
    step = step_;
    timeScale = timeScale_;
    fps = fps_;
    rate = rate_;
    return 0;
}

// Covers a duration with consecutive frames: 2 seconds at 25 fps gives frames 0 to 49.
int CtbxFrameSeqTimeLine::CreateAsTime(double seconds, double fps_)
{
    return Create(0, toIndex(seconds * fps_) - 1, 0, 1.0, fps_, fps_);
}

int CtbxFrameSeqTimeLine::GetFrameCount() const
{
    if (step < 0)
        return 0;
    // The division drops an incomplete last step: 0 to 9 with step 1 gives 10 / 2 = 5 frames, and
    // 0 to 8 gives 9 / 2 = 4.
    const int64_t n = (static_cast<int64_t>(last) - first + 1) / (static_cast<int64_t>(step) + 1);
    return static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX));
}

// Maps a position on the time line to a source frame. With first 0, step 1 and 5 frames, position
// 7 wraps to 2 and gives source frame 4. Without wrap the result can lie beyond last.
int CtbxFrameSeqTimeLine::GetSrcFrameIndex(int i, int wrap) const
{
    const int count = GetFrameCount();
    if (step < 0 || count <= 0)
        return first;
    const int64_t k = wrap ? i % count : i;
    return static_cast<int>(first + (static_cast<int64_t>(step) + 1) * k);
}

// Start time of position i. Skipped frames still take up time: position 3 with step 1, scale 1 and
// 25 fps starts at 3 * 2 / 25 = 0.24 seconds.
double CtbxFrameSeqTimeLine::GetFrameTime(int i) const
{
    return fps <= 0 ? 0 : i * timeScale * (static_cast<double>(step) + 1) / fps;
}

int CtbxFrameSeqTimeLine::GetFrameByTime(double t) const
{
    const double per = (static_cast<double>(step) + 1) * timeScale;
    if (step < 0 || per <= 0)
        return 0;
    return toIndex(stRoundToNearestIntDP(t * fps / per));
}

double CtbxFrameSeqTimeLine::GetTotalTimeLength() const
{
    return fps <= 0 ? 0 : GetFrameCount() * timeScale * (static_cast<double>(step) + 1) / fps;
}

// Samples the time line at rate and keeps a sample only when enough time has passed since the last
// one kept. Four frames at 4 fps with scale 1, step 0 and rate 8 give 8 samples and a tolerance of
// 0.25, so the samples at 0, 0.25, 0.5 and 0.75 stay. Returns the number kept, or 0 if there is
// nothing to sample or no memory.
int CtbxFrameSeqTimeLine::CreateFrameVector()
{
    std::free(vector);
    vector = nullptr;
    vectorCount = 0;
    const int n = toIndex(GetTotalTimeLength() * rate);
    // An fps of 0 or less gives a total length of 0 and stops here too, so the divisions by rate
    // and fps below have usable divisors.
    if (n <= 0 || rate <= 0)
        return 0;
    // Each sample adds at most one entry, so n entries are enough.
    vector = static_cast<etbxFrameSeqTL_ITEM*>(std::malloc(sizeof(etbxFrameSeqTL_ITEM) * static_cast<size_t>(n)));
    if (!vector)
        return 0;
    // The longer of one output period and one source frame period, cut to 14 decimals to absorb
    // some rounding noise in the time differences.
    const double tolerance =
        timeScale <= 0 ? 0 : std::floor(std::max(1.0 / rate, timeScale / fps) * 1e14) / 1e14;
    const int count = GetFrameCount();
    for (int s = 0; s < n; ++s) {
        const double t = s / rate;
        const int h = step < 0 ? 0 : GetFrameByTime(t);
        const int src = step >= 0 && count > 0 ? static_cast<int>(first + static_cast<int64_t>(h) * (step + 1)) : first;
        // Times only grow, so the last entry held is the nearest earlier one.
        const bool near = vectorCount > 0 && vector[vectorCount - 1].time <= t && t - vector[vectorCount - 1].time < tolerance;
        if (!near)
            vector[vectorCount++] = etbxFrameSeqTL_ITEM{src, h, t};
    }
    return vectorCount;
}
