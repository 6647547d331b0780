// The library as its users see it: loaded by path, entry points by name.
#pragma once
#include "dwb/dwb.h"
#include "plat/module.h"

#include <string>

namespace dwbtest {

// Loads the warp library and resolves the entry points the tests call into typed function
// pointers. A failed load leaves the pointers null and the reason in `error`, so a test checks
// `module` before it calls anything. `open` then takes a warper through create, field writes and
// init in one step. The module is unloaded with this object, so warpers must be destroyed first.
struct Library {
    explicit Library(const char* path) : module(plat::loadModule(path, &error))
    {
        if (!module)
            return;
        createA = reinterpret_cast<dwb::CreateAFn>(plat::moduleSymbol(module, "DWB_CreateA"));
        destroy = reinterpret_cast<dwb::DestroyFn>(plat::moduleSymbol(module, "DWB_Destroy"));
        init = reinterpret_cast<dwb::InitFn>(plat::moduleSymbol(module, "DWB_Init"));
        render = reinterpret_cast<dwb::RenderFn>(plat::moduleSymbol(module, "DWB_render"));
        hzxInfo = reinterpret_cast<dwb::HzxInfoFn>(plat::moduleSymbol(module, "DWB_hzxInfo"));
        setCryptoKey = reinterpret_cast<dwb::SetCryptoKeyFn>(plat::moduleSymbol(module, "DWB_setCryptoKey"));
        getViewClip = reinterpret_cast<dwb::GetViewClipFn>(plat::moduleSymbol(module, "DWB_getViewClip"));
        getPosDirClip = reinterpret_cast<dwb::GetPosDirClipFn>(plat::moduleSymbol(module, "DWB_getPosDirClip"));
    }
    ~Library() { plat::unloadModule(module); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // A warper for channel `index` of `file`, initialised; null when any
    // step fails (`result` says which value).
    dwb::Handle open(const std::string& file, const char* channelName, int32_t index, int32_t* result = nullptr)
    {
        dwb::Handle w = nullptr;
        int32_t r = createA(nullptr, "DravikWarpBlendGL.ini", channelName, &w, 2, nullptr);
        if (r == dwb::kOk) {
            // `copy` writes no terminator. DWB_CreateA zeroed the block and one byte is held back,
            // so the path still ends in a zero, which DWB_Init demands.
            file.copy(static_cast<char*>(w) + dwb::kWarperPathOffset, dwb::kWarperPathSize - 1);
            *reinterpret_cast<int32_t*>(static_cast<char*>(w) + dwb::kWarperIndexOffset) = index;
            // Init reads the path and index out of the block, so both must be written by now.
            r = init(w);
            if (r != dwb::kOk) {
                destroy(w);
                w = nullptr;
            }
        }
        if (result)
            *result = r;
        return w;
    }

    // Declared before `module`, whose initialiser writes into it: members are constructed in this
    // order.
    std::string error;
    plat::Module module;
    dwb::CreateAFn createA = nullptr;
    dwb::DestroyFn destroy = nullptr;
    dwb::InitFn init = nullptr;
    dwb::RenderFn render = nullptr;
    dwb::HzxInfoFn hzxInfo = nullptr;
    dwb::SetCryptoKeyFn setCryptoKey = nullptr;
    dwb::GetViewClipFn getViewClip = nullptr;
    dwb::GetPosDirClipFn getPosDirClip = nullptr;
};

} // namespace dwbtest
