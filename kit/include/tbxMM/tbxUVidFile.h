// UVid video files: a format-neutral file opened through the handler whose
// extension list holds the file's extension; frames are read raw and
// decoded in a separate call.
#pragma once
#include "tbx.h"
#include "tbx_64/CstMutex.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

// Capability bits of etbxMM_UVFILE_ATTR::flags.
inline constexpr uint32_t kUVFILE_FLAG_FRAMES = 1;
// The capability values are separate bits, so they combine with | and are tested with &: a handler
// that offers all three has flags 1 | 2 | 4 = 7. A further capability needs the next free bit, 8.
inline constexpr uint32_t kUVFILE_FLAG_RAW_GROUPS = 2;
inline constexpr uint32_t kUVFILE_FLAG_DECODE = 4;

struct etbxMM_UVFILE_ATTR {
    int32_t width;
    int32_t height;
    int32_t frameCount;
    int16_t bpp;
    // The three sizes are signed 32-bit while the RVS reader keeps its own as uint32_t, so a size
    // above 2147483647 does not fit here.
    int32_t minCompSize;
    int32_t maxCompSize;
    int32_t unCompSize;
    char compression[256];
    int32_t compParam;
    double fps;
    uint32_t flags;
};

// Command codes of etbcMM_UVFILE_EST.
enum : int32_t {
    kUVCMD_DESCRIBE = 1,
    kUVCMD_RELEASE = 2,
    kUVCMD_OPEN = 200,
    kUVCMD_CLOSE = 210,
    kUVCMD_LOAD_RAW_FRAME = 300,
    kUVCMD_LOAD_RAW_FRAME_GROUP = 310,
    kUVCMD_DECODE = 400,
    kUVCMD_DECODE_ONE_BUFFER = 410,
    kUVCMD_SEQUENCE_FRAME_PATH = 500,
};

// One record carries every command. The meaning of P1 to P3, I1 and I2 depends on cmd, so the
// caller and the handler function must agree on them per command; the compiler checks none of it.
struct etbcMM_UVFILE_EST {
    int32_t cmd;
    void* P1;
    void* P2;
    void* P3;
    int32_t I1;
    int32_t I2;
    void* handle;
};

// What a handler writes for the describe command.
struct etbxMM_UVFILE_NAME {
    char name[256];
    // Only the pointer is held here, so the text has to outlive every handler whose info refers to
    // it.
    char* extensions;  // "EXT;EXT;", owned by the handler function
};

using tbxUVidFileFunc = int (*)(etbcMM_UVFILE_EST*);

// Turns typed calls into command records for one handler function. The state of an open file sits
// behind the handle that OpenFromFile returns and the later calls take back, so one handler can
// serve several files at once. As the handle is a void*, passing it to a different handler
// compiles but breaks the call.
class TBXMM_API CtbxMM_UVidFileHandler : public tbx {
public:
    CtbxMM_UVidFileHandler();

    int fhCreateFromFunc(tbxUVidFileFunc func);
    void fhDestroy() {}
    int callFunc(etbcMM_UVFILE_EST* est);
    void* OpenFromFile(char* path, etbxMM_UVFILE_ATTR* attr, int mode);
    int Close(void* handle);
    int LoadRawFrame(void* handle, void* buffer, int index, int* size);
    int LoadRawFrameGroup(void* handle, void* buffer, int first, int count, int* total, void** framePtrs);
    int DecodeFrame(void* handle, void* dst, void* src, int srcLen, int* outLen);
    // Shares its name with the two-buffer form and is chosen by argument count alone: this one
    // takes a single buffer, matching the separate one-buffer decode command.
    int DecodeFrame(void* handle, void* buffer, int len, int* out);
    int GetFileSequenceFramePath(void* handle, char* path, int index, int64_t* size);
    // 1 when `ext` is one of the handler's extensions (without case), else 0.
    int HasExtension(const char* ext) const;

    etbxMM_UVFILE_NAME info;
    tbxUVidFileFunc func;
};

class TBXMM_API CtbxMM_UVidFileHandlerList : public tbx {
public:
    // Registers the built-in handlers on this list, in their order.
    CtbxMM_UVidFileHandlerList();
    ~CtbxMM_UVidFileHandlerList();
    CtbxMM_UVidFileHandlerList(const CtbxMM_UVidFileHandlerList&) = delete;
    CtbxMM_UVidFileHandlerList& operator=(const CtbxMM_UVidFileHandlerList&) = delete;

    int AddFromFunc(tbxUVidFileFunc func);
    CtbxMM_UVidFileHandler* GetByFileExtension(const char* ext) const;
    CtbxMM_UVidFileHandler* GetByIndex(int i) const;
    CtbxMM_UVidFileHandler* operator()(int i) const { return GetByIndex(i); }
    int GetCount() const { return static_cast<int>(handlers.count); }

    // Each slot holds a pointer, so laGetAddress yields the address of a pointer that needs one
    // more dereference. Growing the array moves the slots but not the handlers, which keeps a
    // pointer to a handler usable.
    CstmLinearArray handlers;  // CtbxMM_UVidFileHandler*, registration order
};

// The list every file is opened through; RVS is registered at load.
extern TBXMM_API CtbxMM_UVidFileHandlerList tbxUVidFileHandlerList;

// Joins a handler with the handle of one open file and keeps the attributes beside them, so the
// inline getters answer from attr without calling the handler.
class TBXMM_API CtbxMM_UVidFile : public tbx {
public:
    CtbxMM_UVidFile();
    ~CtbxMM_UVidFile();
    CtbxMM_UVidFile(const CtbxMM_UVidFile&) = delete;
    CtbxMM_UVidFile& operator=(const CtbxMM_UVidFile&) = delete;

    int OpenFromFile(const char* path, int mode);
    void Close();
    void ClearInfo();

    int LoadRawFrame(void* buffer, int index, int* size);
    int LoadRawFrameGroup(void* buffer, int first, int count, int* total, void** framePtrs);
    int DecodeFrame(void* dst, void* src, int srcLen, int* outLen);
    int DecodeFrame(void* buffer, int len, int* out);
    int GetFileSequenceFramePath(char* path, int index, int64_t* size);

    // The first byte of path is the open state; handle is not consulted. Code that changes path
    // therefore changes what this answers.
    int IsOpen() const { return path[0] != 0; }
    int IsSequence() const { return mode != 0; }
    // Exactly one frame counts as a still; a file with 0 frames does not.
    int IsStill() const { return attr.frameCount == 1; }
    int GetFrameCount() const { return attr.frameCount; }
    double GetFPS() const { return attr.fps; }
    int GetWidth() const { return attr.width; }
    int GetHeight() const { return attr.height; }
    int Getbpp() const { return attr.bpp; }
    int GetUnCompSize() const { return attr.unCompSize; }
    int GetMinCompSize() const { return attr.minCompSize; }
    int GetMaxCompSize() const { return attr.maxCompSize; }
    int IsOpenGLCompression() const;
    // No capacity is passed with out, so the caller must bring enough room; the compression text
    // in attr can take 256 bytes with its NUL.
    int GetCompressionMethod(char* out) const;

    double GetTotalTimeLenght() const;
    double ConvertFramesToTime(int n) const;
    int ConvertTimeToFrames(double t) const;
    double ConvertFrameRangeToTime(int first, int last) const;
    int ConvertTimeRangeToFrames(double t0, double t1) const;

    // Room for 259 characters and the NUL.
    char path[260];
    char fileName[260];
    int32_t mode;
    etbxMM_UVFILE_ATTR attr;
    CtbxMM_UVidFileHandler* handler;
    void* handle;

private:
    // Guards arithmetic with fps: false for a closed file and for a rate that is zero, negative or
    // NaN, so a division by fps is sound once this holds.
    bool timed() const { return IsOpen() && attr.fps > 0; }
};

struct etbxMM_UVIDFLISTITEM {
    CtbxMM_UVidFile* file;
    uint8_t area[2496];
};

// Open files shared between users by path and mode.
class TBXMM_API CtbxMM_UVidFileList : public tbx {
public:
    CtbxMM_UVidFileList();
    ~CtbxMM_UVidFileList();

    etbxMM_UVIDFLISTITEM* AddFromFilePath(const char* path, int mode, int* index, int reuse);
    etbxMM_UVIDFLISTITEM* Add(CtbxMM_UVidFile* file, int* index);
    etbxMM_UVIDFLISTITEM* GetByVidFile(CtbxMM_UVidFile* file, int* index);
    etbxMM_UVIDFLISTITEM* GetByVidFilePath(const char* path, int mode, int* index);
    int Remove(CtbxMM_UVidFile* file);
    int RemoveAll();
    etbxMM_UVIDFLISTITEM* Get(int i);
    etbxMM_UVIDFLISTITEM* operator()(int i) { return Get(i); }
    int GetCount();

    // Items are held by pointer, so their addresses survive growth and removal, but indexes do
    // not: after item 1 of three is deleted, the former item 2 is found at index 1.
    CstmLinearArray items;  // etbxMM_UVIDFLISTITEM*
    // CstMutex is not recursive: a method that holds it must not call another that locks it, or
    // the thread waits for itself without end.
    CstMutex mutex;         // guards items

private:
    etbxMM_UVIDFLISTITEM* findLocked(const char* path, int mode, CtbxMM_UVidFile* file, int* index);
    etbxMM_UVIDFLISTITEM* append(CtbxMM_UVidFile* file, int* index);
};
