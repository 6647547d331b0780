// The warp-blend library, loaded at run time by name and shared by every
// HZX calibration of the process. Each user holds a reference; the library
// is loaded with the first and unloaded with the last. GL thread only,
// except that the count is atomic.
#pragma once
#include "dwb/dwb.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ch {

// A failure of the library: -1 when it could not be loaded, else the value
// one of its calls returned.
class DWB_ERROR : public std::runtime_error {
public:
    DWB_ERROR(int32_t value, const std::string& what) : std::runtime_error(what), value(value) {}
    int32_t value;
};

// The entry points the player calls; the others are only resolved.
struct WarpBlendEntries {
    dwb::CreateAFn createA = nullptr;
    dwb::DestroyFn destroy = nullptr;
    dwb::InitFn init = nullptr;
    dwb::GetViewClipFn getViewClip = nullptr;
    dwb::GetPosDirClipFn getPosDirClip = nullptr;
    dwb::RenderFn render = nullptr;
    dwb::HzxInfoFn hzxInfo = nullptr;
    dwb::SetCryptoKeyFn setCryptoKey = nullptr;
};

// The library's name, as the loader looks it up.
constexpr const char* kWarpBlendLibraryName = "DravikWarpBlend64";

// Loads the library and resolves every entry point; throws DWB_ERROR -1,
// with everything reset and unloaded, when it or any entry point is missing.
// Nothing happens when it is loaded already.
void loadWarpBlendLibrary();
void unloadWarpBlendLibrary();
// A reference: the first loads the library (and may throw as the load does),
// the last unloads it.
void acquireWarpBlend();
void releaseWarpBlend();
int32_t warpBlendUseCount();
// The resolved entry points; all null while the library is not loaded.
const WarpBlendEntries& warpBlend();

// Holds one reference for a scope unless kept.
class WarpBlendReference {
public:
    WarpBlendReference() { acquireWarpBlend(); }
    ~WarpBlendReference()
    {
        if (held)
            releaseWarpBlend();
    }
    WarpBlendReference(const WarpBlendReference&) = delete;
    WarpBlendReference& operator=(const WarpBlendReference&) = delete;
    // The reference outlives the scope; its owner releases it.
    void keep() { held = false; }

private:
    bool held = true;
};

} // namespace ch
