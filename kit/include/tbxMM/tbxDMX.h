// DMX fixtures: where a fixture's parameters sit in a 512-slot frame and
// how a value in 0..1 becomes their slot bytes, read from configuration
// sections (DMX_DEVICES > DMX_DEVICE > DMX_DEVICEPAR).
#pragma once
#include "tbx.h"
#include "tbx_64/CtbxBXML_Section.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

class TBXMM_API CtbxDMX_DevPar : public tbx {
public:
    CtbxDMX_DevPar();
    int CreateFromXMLSection(CtbxBXML_Section* section);
    // 0, or 0x10000000 when the parameter would leave the 512 slots.
    int InterpretDMXValue(uint8_t* frame, int offset, double value);

    uint8_t bigEndian;
    int32_t pos;
    int32_t len;
    int32_t rangeMin;
    int32_t rangeMax;
    int32_t valueDefault;
};

class TBXMM_API CtbxDMX_Device : public tbx {
public:
    CtbxDMX_Device();
    ~CtbxDMX_Device();
    CtbxDMX_Device(const CtbxDMX_Device&) = delete;
    CtbxDMX_Device& operator=(const CtbxDMX_Device&) = delete;

    int CreateFromXMLSection(CtbxBXML_Section* section);
    CtbxDMX_DevPar* AddPar();
    CtbxDMX_DevPar* GetByID(char* id);
    int FillDMX_RGBA(uint8_t* frame, int offset, double r, double g, double b, double a);
};

class TBXMM_API CtbxDMX_DeviceList : public tbx {
public:
    CtbxDMX_DeviceList();
    ~CtbxDMX_DeviceList();
    CtbxDMX_DeviceList(const CtbxDMX_DeviceList&) = delete;
    CtbxDMX_DeviceList& operator=(const CtbxDMX_DeviceList&) = delete;

    int CreateFromXMLSection(CtbxBXML_Section* section);
    CtbxDMX_Device* AddDevice();
    CtbxDMX_Device* GetByID(char* id);
};
