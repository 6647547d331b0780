// A stand-in for the player program in the service's control tests: it
// writes its arguments to "args" in its folder once it runs, then waits for
// SIGTERM, which it ignores when the folder holds a file "stubborn". With a
// file "no-display" there it ends at once, as a player without a display;
// with "ends-later", the same after a second and a half without serving.
#include "plat/folders.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    const std::filesystem::path folder = plat::programFolder();
    if (std::filesystem::exists(folder / "no-display"))
        return 3;
    if (std::filesystem::exists(folder / "ends-later")) {
        usleep(1500 * 1000);
        return 3;
    }
    // Before it says it runs: a test may ask it to end at once.
    if (std::filesystem::exists(folder / "stubborn"))
        signal(SIGTERM, SIG_IGN);
    {
        std::ofstream out(folder / "args", std::ios::binary | std::ios::app);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << ' ';
        out << '\n';
    }
    for (;;)
        pause();
}
