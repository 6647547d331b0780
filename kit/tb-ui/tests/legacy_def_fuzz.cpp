// The legacy resource definition reader over arbitrary bytes: the manager
// is filled (no GL call is made) and its sets are looked up and measured.
#include "tb-ui/legacy/RM.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    tbui::RM rm;
    rm.CreateFromBuffer(reinterpret_cast<const char*>(data), static_cast<int>(size), "/nonexistent/");
    for (int i = 0; i < rm.imgSetList->GetCount(); ++i)
        if (tbui::RMImgSet* set = rm.imgSetList->Get(i)) {
            set->GetMinWidth();
            set->GetByImageID(0, 1);
        }
    return 0;
}
