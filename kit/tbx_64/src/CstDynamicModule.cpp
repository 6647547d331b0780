/*
 * Holds at most one loaded module: Load() first frees the previous one, so a failed load leaves
 * none, and addresses from GetFunc() must not be used after Free() or another Load().
 */
#include "tbx_64/CstDynamicModule.h"
#include "tbx_64/appmsg.h"

#include "plat/module.h"

#include <string>

int CstDynamicModule::Load(const char* path)
{
    Free();
    if (!path || !*path)
        return 0x10000000;
    std::string error;
    module_ = plat::loadModule(path, &error);
    if (!module_) {
        appmsg("[ERROR] CstDynamicModule : %s", error.c_str());
        return 0x10000000;
    }
    return 0;
}

void* CstDynamicModule::GetFunc(const char* name) const
{
    return module_ && name ? plat::moduleSymbol(module_, name) : nullptr;
}

void CstDynamicModule::Free()
{
    if (module_)
        plat::unloadModule(module_);
    module_ = nullptr;
}
