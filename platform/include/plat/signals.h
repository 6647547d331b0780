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

// A program's start may wait where no message is looked at (a display that
// does not answer, a slow disk, a path that blocks): from this call until
// startIsOver, a SIGTERM ends the process through `duringStart`, run on a
// thread of its own. It should say why and end the process; should it not
// return within a few seconds, the process ends regardless. Needs
// quitOnTerminate first (false without it, or without a thread).
PLAT_API bool endOnTerminateDuringStart(void (*duringStart)());
// From here the thread that quitOnTerminate named takes SIGTERM as WM_QUIT,
// including one that came in the meantime and was not yet taken.
PLAT_API void startIsOver();

// SIGPIPE no longer ends the process: a write to a pipe or socket whose
// reader has gone fails with EPIPE instead. Children started by spawn get
// the signal's default back.
PLAT_API void ignoreBrokenPipes();

} // namespace plat
