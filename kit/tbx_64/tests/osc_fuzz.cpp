// Datagrams as an OSC peer may send them, read the way the receiver reads
// them, with every getter asked for every argument.
#include "tbx_64/CtbxOSC.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CtbxOSC_Bundle b;
    b.Read(data, static_cast<int>(size));
    for (int m = 0; m < b.GetCount(); ++m) {
        b.IsAddr(m, "/a");
        b.IsFmt(m, b.GetFmt(m));
        for (int a = 0; a <= b.GetArgCount(m); ++a) {
            int n = 0;
            b.GetInt(m, a);
            b.GetFloat(m, a);
            b.GetString(m, a);
            b.GetBlob(m, a, &n);
        }
    }
    return 0;
}
