// Processes: starting programs, finding running ones by image name, and
// watching or ending them.
#pragma once
#include "plat/export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using Pid = int;

struct SpawnOptions {
    // The folder the program starts in; empty: the caller's.
    std::string workingFolder;
    // Block until the program ends.
    bool wait = false;
    // With `wait`: receives the exit status, or 128 + the signal number
    // when a signal ended the program.
    int* exitCode = nullptr;
};

// Starts argv[0] with the arguments argv, never through a shell. argv[0] is
// a path (a relative one is taken from the caller's current folder, not
// from the working folder) or a bare name looked up along PATH. The child
// gets the standard streams and no other descriptor, default signal
// dispositions and an empty signal mask. Returns the child's pid, or 0 when
// it could not be started (no such program, no such working folder...).
//
// A child that is not waited for stays the caller's until isAlive() or
// waitForExit() sees that it ended.
PLAT_API Pid spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// True when `path` is a regular file this process may execute.
PLAT_API bool isExecutableFile(const std::string& path);
// The absolute path of the executable `name` found along PATH; empty when
// there is none.
PLAT_API std::string searchPath(const std::string& name);

// Finds a running process other than the calling one whose image file name
// equals `imageName` without regard to case, a ".exe" suffix ignored on
// either side. The image is what the process runs (its executable), not the
// name it gives itself. Fills the first match's pid and its image file name
// when asked; false when there is none or the process list cannot be read.
PLAT_API bool findProcess(const std::string& imageName, Pid* pid = nullptr, std::string* image = nullptr);

PLAT_API Pid ownPid();
// The image file name of a running process (as findProcess compares it);
// empty when there is no such process or its image cannot be read.
PLAT_API std::string imageName(Pid pid);
// Asks the process to end (SIGTERM). False when there is no such process
// or it may not be signalled.
PLAT_API bool terminate(Pid pid);
// Ends the process at once (SIGKILL): for one that did not end when asked.
PLAT_API bool forceEnd(Pid pid);
// False once the process has ended; an ended child of ours is reaped here.
PLAT_API bool isAlive(Pid pid);
// False once the process has ended, as isAlive, but an ended child of ours
// is left for waitForExit: a look from another thread does not take its
// exit code from the one that waits for it.
PLAT_API bool isRunning(Pid pid);
// Waits up to `ms` milliseconds (kInfinite of plat/sync.h: no limit) for
// the process to end; true when it has. `exitCode` as in SpawnOptions for
// a child of ours, -1 for any other process.
PLAT_API bool waitForExit(Pid pid, uint32_t ms, int* exitCode = nullptr);

// The descriptors a process may hold at once. A server holds one for
// each connection and open file, and the usual soft limit (1024) is far
// below what the system allows it (the hard limit).
struct DescriptorLimit {
    uint64_t before = 0; // the soft limit found
    uint64_t soft = 0;   // the soft limit now
    uint64_t hard = 0;   // 0: none
};
// Raises the process's soft descriptor limit toward its hard limit, up to
// `most`; a soft limit above that stays. Call at the start, before threads.
PLAT_API DescriptorLimit raiseDescriptorLimit(uint64_t most = 65536);

} // namespace plat
