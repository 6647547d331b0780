/*
 * Loads a dynamic module, looks up its single entry function and drives it with identify, start,
 * iterate and finish commands. Create has to succeed first; without a function, Start, Iterate,
 * Finish and Func return kFail. The controls array is shared with the module: Start hands it over
 * cleared, and Iterate saves the current values as previous ones before the module is called
 * again. Destroy unloads the module without sending the finish command, which is left to Finish.
 */
#include "tbxMM/mcGameControl.h"
#include "KitFail.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {
using tbxmm_internal::kFail;
}

// Both blocks come zeroed from calloc and are released with free in the destructor. Start and
// Iterate test controls, as its allocation can fail.
CmcGameControlInterface::CmcGameControlInterface()
    : tbx("CmcGameControlInterface", nullptr), fullPath{}, folder{}, module(new CstDynamicModule), func(nullptr),
      info{}, iteration{0.0, static_cast<char(*)[1024]>(std::calloc(kGCI_CONTROLS, 1024)), 0},
      controls(static_cast<emcGCI_CONTROL*>(std::calloc(kGCI_CONTROLS, sizeof(emcGCI_CONTROL)))),
      count(kGCI_CONTROLS), enabled(1)
{
}

CmcGameControlInterface::~CmcGameControlInterface()
{
    std::free(controls);
    std::free(iteration.text);
    // A module still loaded goes with its loader object: nothing could reach
    // it any more.
    delete module;
}

void CmcGameControlInterface::Destroy()
{
    module->Free();
    // The pointer leads into the module just unloaded; once null, later calls return kFail.
    func = nullptr;
    fullPath[0] = folder[0] = 0;
}

int CmcGameControlInterface::Create(const char* path)
{
    if (!path)
        return kFail;
    // A module loaded earlier would otherwise stay mapped and unreachable.
    Destroy();
    std::error_code ec;
    const std::string full = std::filesystem::absolute(path, ec).string();
    // The comparison leaves room for the terminating zero.
    if (ec || full.size() >= sizeof fullPath)
        return kFail;
    if (!stosFileExists(full.c_str())) {
        log(3, "Module filepath does not exist (%s)", full.c_str());
        return kFail;
    }
    std::memcpy(fullPath, full.c_str(), full.size() + 1);
    stGetPathFromString(folder, fullPath);
    appmsg("Module full path = [%s]", fullPath);
    appmsg("Module folder    = [%s]", folder);
    if (module->Load(fullPath) != 0) {
        log(3, "Module cannot be loaded");
        Destroy();
        return kFail;
    }
    func = reinterpret_cast<mcGCI_FUNC>(module->GetFunc("mcGCI_Func"));
    if (!func) {
        log(3, "GCI Function not found in module");
        Destroy();
        return kFail;
    }
    std::memset(info, 0, sizeof info);
    // A module proves itself by answering zero; info was cleared so that nothing from an earlier
    // module remains.
    if (func(kGCI_IDENTIFY, 0, 0, info, nullptr, nullptr) != 0) {
        log(3, "Module doesn't seem to be valid (Invalid GDI response)");
        Destroy();
        return kFail;
    }
    appmsg("[OK] GCI Module (%s) Loaded!", fullPath);
    return 0;
}

int CmcGameControlInterface::Start()
{
    if (!func || !controls)
        return kFail;
    ClearControls();
    return func(kGCI_START, static_cast<uint32_t>(count), 0, controls, nullptr, nullptr) ? kFail : 0;
}

int CmcGameControlInterface::Finish()
{
    if (!func)
        return kFail;
    return func(kGCI_FINISH, 0, 0, nullptr, nullptr, nullptr) ? kFail : 0;
}

int CmcGameControlInterface::Iterate()
{
    if (!func || !controls)
        return kFail;
    // While disabled, the module is not called and both current and previous values read as zero.
    if (!enabled) {
        ClearControls();
        return 0;
    }
    // Must come before the call, which gives the module the array to update.
    for (int i = 0; i < count; ++i)
        std::memcpy(controls[i].previous, controls[i].current, sizeof controls[i].current);
    iteration.time = appGetTime();
    iteration.result = 0;
    return func(kGCI_ITERATE, static_cast<uint32_t>(count), 0, controls, &iteration, nullptr) ? kFail : 0;
}

int CmcGameControlInterface::Func(uint32_t command, uint32_t a, uint32_t b, void* p, void* q, void* r)
{
    // Passes on the module's own result, where Start, Iterate and Finish turn a non-zero one into
    // kFail.
    return func ? func(command, a, b, p, q, r) : kFail;
}

void CmcGameControlInterface::ClearControls()
{
    if (controls)
        std::memset(controls, 0, sizeof(emcGCI_CONTROL) * static_cast<size_t>(count));
}
