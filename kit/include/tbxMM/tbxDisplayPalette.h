// The display list (the desktop's monitors paired with the display outputs
// that drive them) and the colour lookup table read from an image's top
// row. Int results: 0 success, 0x10000000 failure.
#pragma once
#include "plat/minigdi.h"
#include "tbx.h"
#include "tbxMM/tbxMM_api.h"
#include "tbx_64/CstmLinearArray.h"

#include <cstdint>

struct DISPLAY_DEVICEA {
    DWORD cb;
    char DeviceName[32];
    char DeviceString[128];
    DWORD StateFlags;
    char DeviceID[128];
    char DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEA) == 424);
inline constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
inline constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;

class TBXMM_API CtbxDisplayID : public tbx {
public:
    struct eDISPLAY {
        char device[256];
        char description[256];
        int left;
        int top;
        int width;
        int height;
        DISPLAY_DEVICEA adapter;
        MONITORINFOEXA monitor;
    };

    CtbxDisplayID();
    ~CtbxDisplayID() override;
    CtbxDisplayID(const CtbxDisplayID&) = delete;
    CtbxDisplayID& operator=(const CtbxDisplayID&) = delete;

    int Retrieve();
    void Destroy();
    int GetCount() const { return static_cast<int>(m_records.count); }
    eDISPLAY* Get(int i) const;
    eDISPLAY* operator()(int i) const { return Get(i); }
    // Searches every output, also those without a monitor.
    DISPLAY_DEVICEA* dispFindByName(const char* name) const;
    // Adds the monitor to the table in `user`; 0 stops the enumeration.
    static int monCB(HMONITOR monitor, HDC dc, RECT* rect, intptr_t user);

    CstmLinearArray m_records;
    MONITORINFOEXA* m_monitors = nullptr;
    int m_monitorCount = 0;
    int m_monitorCapacity = 0;
    DISPLAY_DEVICEA* m_adapters = nullptr;
    int m_adapterCapacity = 0;
    int m_adapterCount = 0;
};

class TBXMM_API CtbxMM_Palette : public tbx {
public:
    CtbxMM_Palette() = default;
    ~CtbxMM_Palette() override;
    CtbxMM_Palette(const CtbxMM_Palette&) = delete;
    CtbxMM_Palette& operator=(const CtbxMM_Palette&) = delete;

    // One entry per pixel of the image's top row (24 or 32 bits).
    int CreateFromFile(const char* path);
    void Destroy();
    // The entry at x × (count − 1), x clamped to 0..1; four zeros when empty.
    const float* Get(float x) const;
    int GetCount() const { return m_count; }

    float* m_entries = nullptr;  // count × (R, G, B, A)
    int m_count = 0;
};
