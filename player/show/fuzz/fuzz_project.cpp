// Loads arbitrary bytes as a project file.
#include "engine/Engine.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "fuzz_project";
        fs::create_directories(d);
        return d;
    }();
    const fs::path file = dir / "project.kdn";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    static orx::Engine* engine = [] {
        auto* e = new orx::Engine;
        e->dataFolder = dir;
        return e;
    }();
    std::lock_guard lk(engine->showMutex);
    engine->project.LoadFromFile(file);
    nlohmann::json out;
    engine->project.toJSON(out, true);
    return 0;
}
