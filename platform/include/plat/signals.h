// Termination requests from the system.
#pragma once
#include "plat/export.h"

namespace plat {

// From this call on, SIGTERM asks the calling thread to quit, exactly as
// closing one of its windows does: WM_QUIT joins its message queue at its
// next peekMessage. The handler only writes to a pipe; the quit message is
// posted by the thread itself. Once per process (a later call from another
// thread moves the request to that thread); false when the pipe or the
// handler cannot be made.
PLAT_API bool quitOnTerminate();

// SIGPIPE no longer ends the process: a write to a pipe or socket whose
// reader has gone fails with EPIPE instead. Children started by spawn get
// the signal's default back.
PLAT_API void ignoreBrokenPipes();

} // namespace plat
