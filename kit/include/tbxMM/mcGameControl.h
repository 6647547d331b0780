// Game-control modules: a library that reads game controllers, loaded at
// run time and polled once per frame through its entry "mcGCI_Func".
#pragma once
#include "tbx.h"
#include "tbx_64/CstDynamicModule.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

inline constexpr int kGCI_CONTROLS = 256;

enum : uint32_t { kGCI_IDENTIFY = 1, kGCI_START = 2, kGCI_FINISH = 3, kGCI_ITERATE = 4 };

// The state bytes are the module's to define.
struct emcGCI_CONTROL {
    uint8_t current[20];
    uint8_t previous[20];
};
static_assert(sizeof(emcGCI_CONTROL) == 40);

struct emcGCI_ITERATION {
    double time;          // appGetTime seconds of the call
    char (*text)[1024];   // 256 buffers, free for the module
    int32_t result;       // 0 before every call
};

using mcGCI_FUNC = int (*)(uint32_t command, uint32_t a, uint32_t b, void* p, void* q, void* r);

class TBXMM_API CmcGameControlInterface : public tbx {
public:
    CmcGameControlInterface();
    ~CmcGameControlInterface();
    CmcGameControlInterface(const CmcGameControlInterface&) = delete;
    CmcGameControlInterface& operator=(const CmcGameControlInterface&) = delete;

    int Create(const char* path);
    void Destroy();
    int Start();
    int Finish();
    int Iterate();
    int Func(uint32_t command, uint32_t a, uint32_t b, void* p, void* q, void* r);
    void ClearControls();
    int Enable() { enabled = 1; return 0; }
    int Disable() { enabled = 0; return 0; }
    int IsEnabled() const { return enabled; }
    int GetCount() const { return count; }
    emcGCI_CONTROL* Get(int i) { return i >= 0 && i < count ? &controls[i] : nullptr; }

    char fullPath[260];
    char folder[260];
    CstDynamicModule* module;
    mcGCI_FUNC func;
    uint8_t info[512];
    emcGCI_ITERATION iteration;
    emcGCI_CONTROL* controls;
    int32_t count;
    int32_t enabled;
};
