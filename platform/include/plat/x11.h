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

// Called once when a connection to the X server breaks (the server ended,
// or the link to it went), on the thread that noticed, with a line that
// says which display was lost. Xlib cannot go on after that: the handler
// must end the process (after its last log lines); the others noticing
// it too wait meanwhile. Without a handler, or when it returns, the line
// goes to standard error and the process ends with exit code 1, as Xlib's
// own handler ends it. Null restores that.
using DisplayLostHandler = void (*)(const char* line);
PLAT_API void setDisplayLostHandler(DisplayLostHandler handler);

// True when an X server can be reached through $DISPLAY.
PLAT_API bool displayAvailable();

} // namespace plat
