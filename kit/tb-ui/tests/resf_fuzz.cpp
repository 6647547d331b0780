// Compiled archives from anywhere: the reader opens the bytes as a file and
// reads every entry its table names.
#include "tb-ui/res/ResFile.h"
#include "tbx_64/appmsg.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/resf_fuzz_" + std::to_string(getpid()) + ".resf";
    appmsgSetSink([](const char*, void*) {});
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    tbui::res::ResFile archive;
    if (archive.OpenFromFile(path)) {
        std::vector<uint8_t> out;
        for (const auto& e : std::vector<tbui::res::ResFile::e_entry>(archive.entries))
            archive.ReadEntry(out, std::string(e.name, strnlen(e.name, sizeof e.name)));
    }
    return 0;
}
