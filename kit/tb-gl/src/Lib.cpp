#include "tb-gl/Lib.h"

#include "tb-gl/File.h"

#include <GL/glew.h>

namespace tb::gl {

bool initLib()
{
    return glewInit() == GLEW_OK;
}

size_t readFileBytes(std::vector<uint8_t>& bytes, std::filesystem::path path)
{
    bytes.clear();
    // A folder or a device would open and then read as garbage or block.
    if (!std::filesystem::is_regular_file(std::filesystem::status(path)))
        return 0;
    tb::win::File file;
    if (!file.Open(path))
        return 0;
    const uint64_t size = file.GetSize();
    if (size == 0)
        return 0;
    bytes.resize(size);
    // A file cut short since its size was taken must not read as zeros.
    bytes.resize(file.Read(bytes.data(), size));
    return bytes.size();
}

} // namespace tb::gl

#ifndef TBGL_EARLIER
namespace tb::glsl {

// A second name of the same function, not a forwarder: both names give the
// same address.
bool initLib() __attribute__((alias("_ZN2tb2gl7initLibEv")));

} // namespace tb::glsl
#endif
