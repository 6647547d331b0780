// Orvanta: the media playback server's player program.
#include "engine/ShowState.h"
#include "main/Player.h"

#include "tb/log.h"

#include <cstdio>
#include <unistd.h>

// Offered to a library preloaded to watch the player: which hold of the show
// lock is in force now (ShowState::holdNow).
extern "C" __attribute__((visibility("default"))) uint64_t orxShowLockHold()
{
    return orx::ShowState::holdNow();
}

int main(int argc, char** argv)
{
    // Lines reach whoever watches standard output when they reach the log
    // file: the log flushes it (a line a system call cost a large show's
    // opening most of its time).
    std::setvbuf(stdout, nullptr, _IOFBF, size_t{64} << 10);
    const int code = orx::runPlayer(std::vector<std::string>(argv + 1, argv + argc));
    log_Flush();
    std::fflush(stdout);
    _exit(code);
}
