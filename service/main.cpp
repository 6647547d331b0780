// Orvanta_Service: the media playback server's watchdog program.
#include "Service.h"

#include "tb/log.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Lines reach whoever watches standard output as they are logged.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int code = orx::svc::runService(std::vector<std::string>(argv + 1, argv + argc));
    log_Flush();
    std::fflush(stdout);
    _exit(code);
}
