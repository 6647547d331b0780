// Orvanta: the media playback server's player program.
#include "main/Player.h"

#include "tb/log.h"

#include <cstdio>
#include <unistd.h>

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
