// libFuzzer target: any bytes as a BMP file for the bitmap DC's reader and
// as a WAV file for the AVI writer's chunk walk. Both read files, so the
// input goes through a file of its own.
#include "tbxMM/stgBMPDC.h"
#include "tbxMM/tbxAvi.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/orx_imaging_fuzz_" + std::to_string(getpid());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    CstgBMPDC dc;
    dc.CreateFromFile(path.c_str());
    if (HAVI avi = CreateAvi("/dev/null", 40, nullptr)) {
        AddAviWav(avi, path.c_str(), SND_FILENAME);
        CloseAvi(avi);
    }
    return 0;
}
