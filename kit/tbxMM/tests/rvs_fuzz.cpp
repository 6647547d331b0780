// RVS files as anyone may hand them over: the reader opens the bytes from a
// file and loads every frame and a group.
#include "tbxMM/tbxRVS.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/rvs_fuzz_" + std::to_string(::getpid()) + ".rvs";
    static const struct Remove {
        ~Remove() { std::remove(path.c_str()); }
    } remove;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CtbxVProc_RVSSimple r;
    if (r.Open(path.c_str()) != 0)
        return 0;
    std::vector<char> buf(r.maxFrameSize ? r.maxFrameSize : 1);
    for (int i = 0; i < r.frameCount && i < 16; ++i) {
        int n = 0;
        r.LoadRawFrame(buf.data(), i, &n);
    }
    uint64_t all = 0;
    for (int i = 0; i < r.frameCount && i < 4; ++i)
        all += r.table[i].size;
    std::vector<char> group(all ? all : 1);
    std::vector<void*> ptrs(4);
    int total = 0;
    r.LoadRawFrameGroup(group.data(), 0, 4, &total, ptrs.data());
    return 0;
}
