// Loads arbitrary bytes as a project file.
#include "orx/Config.h"
#include "show/Project.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// What a project needs of its owner; loading asks for nothing but uids.
class Context : public orx::ShowContext {
public:
    // Increments before returning, so the first uid is 1 and 0 is not handed out, as the interface
    // demands.
    uint64_t nextUID() override { return ++uid; }
    orx::Config& showConfig() override { return config; }
    orx::MediaFileInfo probeMedia(const std::string&) override { return {}; }

    uint64_t uid = 0;
    orx::Config config;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "fuzz_project";
        fs::create_directories(d);
        return d;
    }();
    const fs::path file = dir / "project.kdn";
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the load opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Context and project outlive each input, so a load meets whatever state the last one left.
    static Context* context = new Context;
    static orx::Project* project = new orx::Project(context);
    project->LoadFromFile(file);
    nlohmann::json out;
    project->toJSON(out, true);
    return 0;
}
