// PIV files as anyone may hand them over: the reader opens the bytes from a
// file, loads and decodes its first frames (each decoder by the file's own
// compression name) and reads a group.
#include "tbxMM/tbxPIV.h"
#include "FuzzReader.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzInputFile("piv", data, size);
    CtbxVProc_PIVSimple r;
    if (r.Open(const_cast<char*>(path.c_str())) != 0)
        return 0;
    // Bounded so that a claimed huge frame does not stall the run.
    if (r.maxFrameSize > (1u << 24) || r.decodedSize > (1 << 24))
        return 0;
    std::vector<char> raw(r.maxFrameSize ? r.maxFrameSize : 1);
    std::vector<char> out(r.decodedSize ? static_cast<size_t>(r.decodedSize) : 1);
    for (int i = 0; i < r.frameCount && i < 8; ++i) {
        int n = 0, outLen = 0;
        if (r.LoadRawFrame(raw.data(), i, &n) == 0)
            r.DecodeFrame(out.data(), raw.data(), n, &outLen);
    }
    loadFirstGroup(r, r.GetTable());
    return 0;
}
