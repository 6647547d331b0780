// Termination requests (internal).
#pragma once

namespace plat {

// On the thread that asked for them (quitOnTerminate): posts WM_QUIT to its
// queue when a SIGTERM arrived since the last call. Nothing elsewhere.
void takeTerminateRequest();
// The descriptor the calling thread's terminate requests arrive on, or -1
// on every other thread.
int terminateFdOfThisThread();

} // namespace plat
