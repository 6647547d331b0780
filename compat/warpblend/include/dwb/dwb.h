// The warp-blend library's interface: its entry points and the records it
// shares with the program that loads it. The library is loaded at run time
// by name; every entry point is a plain C function resolved by its name.
//
// Results are int32: 0 is success, any other value an error (see the codes
// below). Entry points that the library offers for other callers but does
// not implement return kNotImplemented.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dwb {

using Handle = void*;

// Error codes (kNotImplemented is also what a caller reads as "no library").
constexpr int32_t kOk = 0;
constexpr int32_t kNotImplemented = -1;
constexpr int32_t kBadArgument = -2;
constexpr int32_t kCannotRead = -3;
constexpr int32_t kTooLarge = -4;
constexpr int32_t kFormatError = -5;
constexpr int32_t kNoSuchChannel = -6;
constexpr int32_t kOutOfMemory = -7;
constexpr int32_t kGLError = -8;
constexpr int32_t kInternalError = -9;

// A short text for a result, for the caller's log.
inline const char* resultText(int32_t result)
{
    switch (result) {
    case kOk: return "ok";
    case kNotImplemented: return "not available";
    case kBadArgument: return "invalid argument";
    case kCannotRead: return "file cannot be read";
    case kTooLarge: return "file or value too large";
    case kFormatError: return "not a valid calibration file";
    case kNoSuchChannel: return "no such channel in the file";
    case kOutOfMemory: return "out of memory";
    case kGLError: return "GL failure";
    case kInternalError: return "internal error";
    default: return "unknown error";
    }
}

// One channel of a calibration file as DWB_hzxInfo reports it. Only the
// named fields are part of the interface; the rest is reserved.
struct ChannelRecord {
    uint8_t reserved0[20];
    int32_t width;  // pixels
    int32_t height;
    uint8_t reserved1[60];
    float x; // desktop position
    float y;
    uint8_t reserved2[28];
    char name[132]; // zero-terminated
};
static_assert(offsetof(ChannelRecord, width) == 20);
static_assert(offsetof(ChannelRecord, height) == 24);
static_assert(offsetof(ChannelRecord, x) == 88);
static_assert(offsetof(ChannelRecord, y) == 92);
static_assert(offsetof(ChannelRecord, name) == 124);
static_assert(sizeof(ChannelRecord) == 256);

// The channel list DWB_hzxInfo fills: a contiguous array of pointers to
// records, [begin, end) used, up to capacity. The library owns the array
// and the records; DWB_hzxInfo(nullptr, list) gives them back.
struct ChannelList {
    ChannelRecord** begin;
    ChannelRecord** end;
    ChannelRecord** capacity;
};
static_assert(sizeof(ChannelList) == 3 * sizeof(void*));

// A warper as DWB_CreateA hands it out. Between DWB_CreateA and DWB_Init
// the caller writes the calibration file's path ("\\" or "/" as separator,
// zero-terminated) and the channel's 0-based index into it; the rest is the
// library's.
constexpr size_t kWarperPathOffset = 520;
constexpr size_t kWarperPathSize = 3120;
constexpr size_t kWarperIndexOffset = 3640;
constexpr size_t kWarperSize = 4096;
static_assert(kWarperPathOffset + kWarperPathSize <= kWarperIndexOffset);
static_assert(kWarperIndexOffset + sizeof(int32_t) <= kWarperSize);

// The key block handed to DWB_setCryptoKey.
constexpr size_t kKeySize = 17;

// What DWB_render does (its flags argument): bent through the channel's
// control points, and faded at its blend edges.
constexpr uint32_t kRenderWarp = 128;
constexpr uint32_t kRenderBlend = 256;
// Its source argument: the current draw framebuffer's back buffer.
constexpr int32_t kSourceBackBuffer = -1;

// The largest calibration file the library reads.
constexpr size_t kMaxFileSize = 1u << 20;

// Entry points, in the order a loader resolves them.
using CreateAFn = int32_t (*)(void* reserved, const char* iniName, const char* channelName, Handle* out,
                              int32_t kind, void* reserved2);
using DestroyFn = int32_t (*)(Handle warper);
using InitFn = int32_t (*)(Handle warper);
using GetViewClipFn = int32_t (*)(Handle warper, const float* eye, const float* rotation, float* view16, float* clip6);
using GetPosDirClipFn = int32_t (*)(Handle warper, const float* eye, const float* rotation, float* position3,
                                    float* direction3, float* clip6, bool symmetric, float aspect);
using RenderFn = int32_t (*)(Handle warper, int32_t source, uint32_t flags);
using HzxInfoFn = int32_t (*)(const char* path, ChannelList* list);
using SetCryptoKeyFn = int32_t (*)(const uint8_t* key);
using UnusedFn = int32_t (*)();

constexpr const char* kEntryPoints[] = {
    "DWB_CreateA",          "DWB_CreateW",           "DWB_Destroy",           "DWB_Init",
    "DWB_InitExt",          "DWB_getViewProj",       "DWB_getViewClip",       "DWB_getPosDirClip",
    "DWB_getScreenplane",   "DWB_setViewProj",       "DWB_render",            "DWB_hzxInfo",
    "DWB_hzxInfoC",         "DWB_getWarpBlend",      "DWB_getWarpBlendC",     "DWB_getShaderVPMatrix",
    "DWB_getWarpBlendMesh", "DWB_getWarpBlendMeshC", "DWB_destroyWarpBlendMesh", "DWB_destroyWarpBlendMeshC",
    "DWB__logString",       "DWB_getVersion",        "DWB_setCryptoKey",
};
constexpr size_t kEntryPointCount = sizeof kEntryPoints / sizeof kEntryPoints[0];
static_assert(kEntryPointCount == 23);

// The library's file name for the loader.
constexpr const char* kLibraryFile = "libDravikWarpBlend64.so";

} // namespace dwb
