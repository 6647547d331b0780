// Start-up of the GL utility library and its byte-file reader.
#pragma once
#include "tb-gl/api.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tb::gl {

// Starts the GL extension loader for the context current on the calling
// thread; true when the loader reports success. Call it with the context
// current before any other operation of the library. Every call starts the
// loader again, so a thread that changes contexts may call it once more.
TBGL_API bool initLib();

// The whole content of a regular file (anything else, or a missing path,
// gives 0 and an empty vector; `bytes` is emptied in every case). A failing
// query of the path other than "not found" throws std::filesystem's error.
TBGL_API size_t readFileBytes(std::vector<uint8_t>& bytes, std::filesystem::path path);

} // namespace tb::gl

#ifndef TBGL_EARLIER
namespace tb::glsl {

// The player knows the start-up under the GLSL namespace, the UI toolkit
// under tb::gl: one function exported under both names, so a module that
// looks either name up in the library finds it.
TBGL_API bool initLib();

} // namespace tb::glsl
#endif
