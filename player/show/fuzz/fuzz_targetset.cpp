// Reads arbitrary bytes as a ".ect" target set.
#include "show/CTargetSet.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "fuzz_targetset";
        fs::create_directories(d);
        return d;
    }();
    const fs::path file = dir / "wall.ect";
    // Truncating drops the tail of a longer earlier input, and the temporary stream closes before
    // Load opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    orx::CTargetSet set;
    set.Load(file);
    // Load's result is not looked at, so the names are built from whatever the set holds
    // afterwards.
    for (const orx::CTarget& t : set)
        (void)t.getFullName();
    return 0;
}
