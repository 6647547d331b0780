#include "orx/util.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

uint64_t util_ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    std::error_code ec;
    // A folder opens for reading (only the reads fail) and a FIFO would
    // block until a writer comes.
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return 0;
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return 0;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        bytes.clear();
        return 0;
    }
    return static_cast<uint64_t>(size);
}
