// Reads arbitrary bytes as config.xml. Besides crashes and sanitizer
// reports it checks that what the writer produces always reads back, and
// that a second write of a re-read file is a fixed point: a first round may
// still drop what the file format cannot hold (empty texts read as no text).
#include "orx/Config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

std::filesystem::path scratch;

std::string readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::random_device random;
    scratch = std::filesystem::temp_directory_path() / ("fuzz_config_" + std::to_string(random()));
    std::filesystem::create_directories(scratch);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path input = scratch / "config.xml";
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    orx::Config config;
    config.LoadFromFile(input);
    // A file that does not parse is kept aside under a free name; one at a
    // time keeps that name free.
    std::error_code gone;
    std::filesystem::remove(scratch / "config.xml.bad", gone);

    nlohmann::json view;
    check(config.ToJson(view));
    (void)view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    const std::filesystem::path first = scratch / "first.xml";
    const std::filesystem::path second = scratch / "second.xml";
    const std::filesystem::path third = scratch / "third.xml";
    check(config.SaveToFile(first));
    orx::Config again;
    check(again.LoadFromFile(first));
    check(again.SaveToFile(second));
    orx::Config settled;
    check(settled.LoadFromFile(second));
    check(settled.SaveToFile(third));
    check(readBytes(second) == readBytes(third));
    return 0;
}
