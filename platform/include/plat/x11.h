// The process's link to the X server: whether there is one, and where the
// X and GLX errors go.
//
// X errors are reported asynchronously and, by default, end the process;
// here every one is written as a line to the error sink instead, and the
// program goes on.
#pragma once
#include "plat/export.h"

namespace plat {

// Receives one line per X or GLX error (without a line end); it may run on
// any thread. The default writes to standard error. Null restores it.
using ErrorSink = void (*)(const char* line);
PLAT_API void setErrorSink(ErrorSink sink);

// True when an X server can be reached through $DISPLAY.
PLAT_API bool displayAvailable();

} // namespace plat
