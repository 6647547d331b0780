// The library's entry points. Nothing thrown inside may cross them: each
// catches everything and answers with a result code.
#include "HzxFile.h"
#include "WarpRender.h"
#include "dwb/dwb.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#define DWB_EXPORT extern "C" __attribute__((visibility("default")))

namespace dwb {

namespace {

constexpr uint32_t kWarperMagic = 0x44574257; // "WBWD"

// The block DWB_CreateA hands out. Its path and index are written by the
// caller, everything else is ours.
struct Warper {
    uint32_t magic;
    int32_t kind;
    WarpRenderer* renderer; // made by DWB_Init
    char channelName[132];
    uint8_t reserved0[kWarperPathOffset - 148];
    char path[kWarperPathSize];
    int32_t index;
    uint8_t reserved1[kWarperSize - kWarperIndexOffset - sizeof(int32_t)];
};
static_assert(offsetof(Warper, renderer) == 8);
static_assert(offsetof(Warper, channelName) == 16);
static_assert(offsetof(Warper, path) == kWarperPathOffset);
static_assert(offsetof(Warper, index) == kWarperIndexOffset);
static_assert(sizeof(Warper) == kWarperSize && sizeof(Warper) >= 3644);

// What the library handed out and may take back: a handle or list that is
// not among them is refused rather than freed.
std::mutex liveLock;
std::set<const Warper*> liveWarpers;   // liveLock
std::set<ChannelRecord**> liveLists;   // liveLock
uint8_t cryptoKey[kKeySize] = {};      // liveLock
bool cryptoKeySet = false;             // liveLock

Warper* warperOf(Handle h)
{
    std::lock_guard<std::mutex> hold(liveLock);
    Warper* w = static_cast<Warper*>(h);
    return liveWarpers.count(w) && w->magic == kWarperMagic ? w : nullptr;
}

void freeList(ChannelList& list)
{
    for (ChannelRecord** p = list.begin; p != list.end; ++p)
        delete *p;
    delete[] list.begin;
    list = ChannelList{};
}

template <class F>
int32_t guarded(F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

int32_t fillList(const char* path, ChannelList* list)
{
    HzxFile file;
    std::string why;
    if (const int32_t r = readHzxFile(path, file, why); r != kOk)
        return r;
    const size_t n = file.channels.size();
    ChannelList made{};
    try {
        made.begin = new ChannelRecord*[n]();
        made.end = made.begin;
        made.capacity = made.begin + n;
        for (const HzxChannel& c : file.channels) {
            auto* record = new ChannelRecord{};
            record->width = c.width;
            record->height = c.height;
            record->x = c.x;
            record->y = c.y;
            std::memcpy(record->name, c.name.data(), c.name.size()); // bounded by the reader
            *made.end++ = record;
        }
    } catch (...) {
        freeList(made);
        throw;
    }
    std::lock_guard<std::mutex> hold(liveLock);
    // A list this library filled before and that was never given back.
    if (liveLists.erase(list->begin))
        freeList(*list);
    liveLists.insert(made.begin);
    *list = made;
    return kOk;
}

int32_t releaseList(ChannelList* list)
{
    std::lock_guard<std::mutex> hold(liveLock);
    if (!list->begin)
        return kOk;
    if (!liveLists.erase(list->begin))
        return kBadArgument;
    freeList(*list);
    return kOk;
}

} // namespace

} // namespace dwb

using namespace dwb;

DWB_EXPORT int32_t DWB_CreateA(void* reserved, const char* iniName, const char* channelName, Handle* out, int32_t kind,
                               void* reserved2)
{
    (void)reserved;
    (void)iniName; // no settings of its own
    (void)reserved2;
    if (!out)
        return kBadArgument;
    *out = nullptr;
    if (!channelName || std::strlen(channelName) >= sizeof Warper::channelName)
        return kBadArgument;
#ifdef DWB_TEST_WARPER_LIMIT
    // A test build whose warpers run out, for its callers' failure paths.
    static int made = 0;
    if (++made > DWB_TEST_WARPER_LIMIT)
        return kOutOfMemory;
#endif
    return guarded([&] {
        auto w = std::make_unique<Warper>();
        std::memset(w.get(), 0, sizeof(Warper));
        w->magic = kWarperMagic;
        w->kind = kind;
        w->index = -1;
        std::strcpy(w->channelName, channelName);
        std::lock_guard<std::mutex> hold(liveLock);
        liveWarpers.insert(w.get());
        *out = w.release();
        return kOk;
    });
}

DWB_EXPORT int32_t DWB_CreateW() { return kNotImplemented; }

DWB_EXPORT int32_t DWB_Destroy(Handle warper)
{
    Warper* w = warperOf(warper);
    if (!w)
        return kBadArgument;
    return guarded([&] {
        {
            std::lock_guard<std::mutex> hold(liveLock);
            liveWarpers.erase(w);
        }
        if (w->renderer) {
            w->renderer->releaseGL();
            delete w->renderer;
        }
        w->magic = 0;
        delete w;
        return kOk;
    });
}

DWB_EXPORT int32_t DWB_Init(Handle warper)
{
    Warper* w = warperOf(warper);
    if (!w)
        return kBadArgument;
    if (!std::memchr(w->path, 0, sizeof w->path) || !w->path[0] || w->index < 0)
        return kBadArgument;
    return guarded([&] {
        HzxFile file;
        std::string why;
        if (const int32_t r = readHzxFile(w->path, file, why); r != kOk)
            return r;
        if (static_cast<size_t>(w->index) >= file.channels.size())
            return kNoSuchChannel;
        const HzxChannel& channel = file.channels[static_cast<size_t>(w->index)];
        // The name the warper was made for must be the channel's at that
        // index: a file edited since its channels were listed is refused.
        if (channel.name != w->channelName)
            return kNoSuchChannel;
        auto renderer = std::make_unique<WarpRenderer>(channel);
        if (w->renderer) {
            w->renderer->releaseGL();
            delete w->renderer;
        }
        w->renderer = renderer.release();
        return kOk;
    });
}

DWB_EXPORT int32_t DWB_InitExt() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_getViewProj() { return kNotImplemented; }

// A flat screen seen straight on: the view is the identity and the clip
// planes those of the unit square.
DWB_EXPORT int32_t DWB_getViewClip(Handle warper, const float* eye, const float* rotation, float* view16, float* clip6)
{
    (void)eye;
    (void)rotation;
    if (!warperOf(warper) || !view16 || !clip6)
        return kBadArgument;
    for (int i = 0; i < 16; ++i)
        view16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    const float clip[6] = {-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 1000.0f};
    std::memcpy(clip6, clip, sizeof clip);
    return kOk;
}

DWB_EXPORT int32_t DWB_getPosDirClip(Handle warper, const float* eye, const float* rotation, float* position3,
                                     float* direction3, float* clip6, bool symmetric, float aspect)
{
    (void)symmetric;
    (void)aspect;
    if (!warperOf(warper) || !position3 || !direction3 || !clip6)
        return kBadArgument;
    for (int i = 0; i < 3; ++i) {
        position3[i] = eye ? eye[i] : 0.0f;
        direction3[i] = rotation ? rotation[i] : 0.0f;
    }
    const float clip[6] = {-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 1000.0f};
    std::memcpy(clip6, clip, sizeof clip);
    return kOk;
}

DWB_EXPORT int32_t DWB_getScreenplane() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_setViewProj() { return kNotImplemented; }

DWB_EXPORT int32_t DWB_render(Handle warper, int32_t source, uint32_t flags)
{
    Warper* w = warperOf(warper);
    if (!w || source != kSourceBackBuffer)
        return kBadArgument;
    if (!w->renderer)
        return kNoSuchChannel;
    return guarded([&] { return w->renderer->render(flags); });
}

DWB_EXPORT int32_t DWB_hzxInfo(const char* path, ChannelList* list)
{
    if (!list)
        return kBadArgument;
    return guarded([&] { return path ? fillList(path, list) : releaseList(list); });
}

DWB_EXPORT int32_t DWB_hzxInfoC() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_getWarpBlend() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_getWarpBlendC() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_getShaderVPMatrix() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_getWarpBlendMesh() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_getWarpBlendMeshC() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_destroyWarpBlendMesh() { return kNotImplemented; }
DWB_EXPORT int32_t DWB_destroyWarpBlendMeshC() { return kNotImplemented; }
DWB_EXPORT int32_t DWB__logString() { return kNotImplemented; }
#ifndef DWB_WITHOUT_GETVERSION
DWB_EXPORT int32_t DWB_getVersion() { return kNotImplemented; }
#endif

// Plain calibration files carry nothing sealed: the key is kept, not used.
DWB_EXPORT int32_t DWB_setCryptoKey(const uint8_t* key)
{
    if (!key)
        return kBadArgument;
    std::lock_guard<std::mutex> hold(liveLock);
    std::memcpy(cryptoKey, key, kKeySize);
    cryptoKeySet = true;
    return kOk;
}
