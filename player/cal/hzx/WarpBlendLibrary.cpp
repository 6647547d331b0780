#include "cal/hzx/WarpBlendLibrary.h"

#include "plat/folders.h"
#include "plat/module.h"

#include <atomic>
#include <filesystem>

namespace ch {

namespace {

// GL thread only, but for the count.
plat::Module module = nullptr;
void* symbols[dwb::kEntryPointCount] = {};
WarpBlendEntries entries;
std::atomic<int32_t> useCount{0};

void clearEntries()
{
    for (void*& s : symbols)
        s = nullptr;
    entries = WarpBlendEntries{};
}

template <class Fn>
Fn entry(const char* name)
{
    for (size_t i = 0; i < dwb::kEntryPointCount; ++i)
        if (std::string(dwb::kEntryPoints[i]) == name)
            return reinterpret_cast<Fn>(symbols[i]);
    return nullptr;
}

// The platform's search first (LD_LIBRARY_PATH, the program's run path),
// then the library folder beside the program's.
plat::Module openLibrary(std::string& why)
{
    if (plat::Module m = plat::loadModule(dwb::kLibraryFile, &why))
        return m;
    const std::filesystem::path beside =
        std::filesystem::path(plat::programFolder()) / ".." / "lib" / dwb::kLibraryFile;
    return plat::loadModule(beside.lexically_normal().string(), &why);
}

} // namespace

void loadWarpBlendLibrary()
{
    if (module)
        return;
    std::string why;
    module = openLibrary(why);
    const char* missing = nullptr;
    for (size_t i = 0; i < dwb::kEntryPointCount; ++i) {
        symbols[i] = module ? plat::moduleSymbol(module, dwb::kEntryPoints[i]) : nullptr;
        if (!symbols[i] && !missing)
            missing = dwb::kEntryPoints[i];
    }
    if (missing) {
        useCount.exchange(0);
        clearEntries();
        if (module)
            plat::unloadModule(module);
        const bool loaded = module != nullptr;
        module = nullptr;
        throw DWB_ERROR(-1, loaded ? std::string("no entry point ") + missing : why);
    }
    entries.createA = entry<dwb::CreateAFn>("DWB_CreateA");
    entries.destroy = entry<dwb::DestroyFn>("DWB_Destroy");
    entries.init = entry<dwb::InitFn>("DWB_Init");
    entries.getViewClip = entry<dwb::GetViewClipFn>("DWB_getViewClip");
    entries.getPosDirClip = entry<dwb::GetPosDirClipFn>("DWB_getPosDirClip");
    entries.render = entry<dwb::RenderFn>("DWB_render");
    entries.hzxInfo = entry<dwb::HzxInfoFn>("DWB_hzxInfo");
    entries.setCryptoKey = entry<dwb::SetCryptoKeyFn>("DWB_setCryptoKey");
}

void unloadWarpBlendLibrary()
{
    clearEntries();
    if (module)
        plat::unloadModule(module);
    module = nullptr;
}

void acquireWarpBlend()
{
    // A failed load resets the count: nothing is held then.
    if (useCount.fetch_add(1) == 0)
        loadWarpBlendLibrary();
}

void releaseWarpBlend()
{
    int32_t count = useCount.load();
    // Never below zero: a failed load may have reset the count under a
    // reference that is still being given back.
    while (count > 0 && !useCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 1)
        unloadWarpBlendLibrary();
}

int32_t warpBlendUseCount() { return useCount.load(); }

const WarpBlendEntries& warpBlend() { return entries; }

} // namespace ch
