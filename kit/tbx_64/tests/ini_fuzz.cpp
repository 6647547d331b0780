// INI texts as anyone may write them (routing files are user data).
#include "tbx_64/CstosINIFile.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CstosINIFile ini;
    ini.LoadFromText(reinterpret_cast<const char*>(data), size);
    ini.GetInt("PH_MAIN", "MAINVOL", 1);
    ini.GetDouble("LOG_CH0", "MAINVOL", 1.0);
    ini.GetText("LOG_CH0", "ROUTE_MASK", "");
    return 0;
}
