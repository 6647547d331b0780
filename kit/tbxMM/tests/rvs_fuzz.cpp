// RVS files as anyone may hand them over: the reader opens the bytes from a
// file and loads every frame and a group.
#include "tbxMM/tbxRVS.h"
#include "FuzzReader.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzInputFile("rvs", data, size);
    CtbxVProc_RVSSimple r;
    if (r.Open(path.c_str()) != 0)
        return 0;
    std::vector<char> buf(r.maxFrameSize ? r.maxFrameSize : 1);
    for (int i = 0; i < r.frameCount && i < 16; ++i) {
        int n = 0;
        r.LoadRawFrame(buf.data(), i, &n);
    }
    loadFirstGroup(r, r.table);
    return 0;
}
