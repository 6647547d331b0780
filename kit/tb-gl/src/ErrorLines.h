// Printing of a parsed info log to the application log, shared by the
// compile and the link reports.
#pragma once
#include "tb-gl/ErrorList.h"

namespace tb::glsl {

// One line per entry, numbered from 1, each preceded by `prefix`.
void appmsgErrorLines(const ErrorList& list, const char* prefix);

} // namespace tb::glsl
