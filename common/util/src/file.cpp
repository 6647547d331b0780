#include "orx/util.h"

#include "orx/PlainFile.h"

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

uint64_t util_ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    // Opened without waiting: a FIFO would block until a writer comes, and
    // a name checked first may be a FIFO by the time it is opened.
    size_t length = 0;
    const bool read = orx::readPlainFile(
        path,
        [&bytes](size_t size) -> char* {
            try {
                bytes.resize(size);
            } catch (const std::bad_alloc&) {
                return nullptr;
            } catch (const std::length_error&) {
                return nullptr;
            }
            return reinterpret_cast<char*>(bytes.data());
        },
        length, std::numeric_limits<size_t>::max());
    if (!read || length == 0) {
        bytes.clear();
        return 0;
    }
    bytes.resize(length);
    return static_cast<uint64_t>(length);
}
