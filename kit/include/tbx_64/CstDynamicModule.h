// A shared library loaded at run time.
#pragma once
#include "tbx_64/tbx64_api.h"

class TBX64_API CstDynamicModule {
public:
    CstDynamicModule() = default;
    ~CstDynamicModule() { Free(); }
    CstDynamicModule(const CstDynamicModule&) = delete;
    CstDynamicModule& operator=(const CstDynamicModule&) = delete;

    // 0 when loaded (an earlier module is released first); 0x10000000 with
    // the loader's reason in the application log.
    int Load(const char* path);
    // An exported symbol, null when absent or nothing is loaded.
    void* GetFunc(const char* name) const;
    void Free();
    bool IsLoaded() const { return module_ != nullptr; }

private:
    void* module_ = nullptr;
};
