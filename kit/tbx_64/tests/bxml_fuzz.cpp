// Configuration sections as anyone may write them: parsed, then walked with
// every getter.
#include "tbx_64/CtbxBXML_Section.h"

#include <cstdint>
#include <cstddef>

namespace {

void walk(const CtbxBXML_Section& s, int depth)
{
    int range[2];
    s.GetKeyInt("POS", 0);
    s.GetKeyText("BIGENDIAN", "FALSE");
    s.GetKeyIntArray("RANGE", range, 2);
    for (int i = 0; i < s.GetChildCount() && depth < 100; ++i)
        walk(*s.GetChild(i), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CtbxBXML_Section s;
    if (s.LoadFromText(reinterpret_cast<const char*>(data), size) == 0)
        walk(s, 0);
    return 0;
}
