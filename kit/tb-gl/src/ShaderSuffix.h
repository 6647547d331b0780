// The shader-file suffix table, shared by both forms of the file source.
#pragma once
#include "tb-gl/ShaderStorage.h"

#include <string>

namespace tb::glsl {

// The type a suffix such as ".vert" or "_fs.glsl" names, compared byte for
// byte; None for any other text.
ShaderType typeOfSuffix(const std::string& suffix);

} // namespace tb::glsl
