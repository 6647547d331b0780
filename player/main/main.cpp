// Orvanta: the media playback server's player program.
#include "main/Player.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Lines reach whoever watches standard output as they are logged.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int code = orx::runPlayer(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    _exit(code);
}
