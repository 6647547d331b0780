// A small program the process tests start, copy and look for.
//
//   sleep               sleeps until ended (two minutes at most)
//   exit CODE           ends with CODE
//   report FILE ARG...  writes its folder, its open descriptors and its
//                       arguments to FILE
//   lock NAME           ends with 0 when it could take the named mutex
//   find IMAGE          ends with 0 when another process runs IMAGE
#include "plat/named_mutex.h"
#include "plat/process.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Line 1: the working folder; line 2: the open descriptors; then every
// argument followed by a zero byte.
int report(const char* file, int argc, char** argv)
{
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d))
                continue;
            fds += e->d_name;
            fds += ' ';
        }
        closedir(d);
    }
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        return 3;
    std::ofstream out(file, std::ios::binary);
    out << cwd << '\n' << fds << '\n';
    for (int i = 0; i < argc; ++i)
        out.write(argv[i], static_cast<std::streamsize>(std::strlen(argv[i]) + 1));
    return out ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (mode == "report" && argc > 2)
        return report(argv[2], argc, argv);
    if (mode == "lock" && argc > 2)
        return plat::NamedMutex(argv[2]).tryAcquire() ? 0 : 1;
    if (mode == "find" && argc > 2)
        return plat::findProcess(argv[2]) ? 0 : 1;
    return 2;
}
