// What /proc says of a process or thread: its parent and the processor
// time it used.
#pragma once
#include "plat/process.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

inline std::string statText(const std::string& statFile)
{
    std::ifstream in(statFile);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The parent in a stat text; 0 when it cannot be read.
inline plat::Pid parentIn(const std::string& text)
{
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return 0;
    // After the name: the state, then the parent.
    return std::atoi(text.c_str() + close + 4);
}

// User and system seconds in a stat text; -1 when it cannot be read.
inline double cpuSecondsIn(const std::string& text)
{
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; fields >> f && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::atof(f.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

inline plat::Pid parentOf(plat::Pid pid)
{
    return parentIn(statText("/proc/" + std::to_string(pid) + "/stat"));
}

// Processor seconds of a process so far; -1 when it is gone.
inline double processSeconds(plat::Pid pid)
{
    return cpuSecondsIn(statText("/proc/" + std::to_string(pid) + "/stat"));
}

} // namespace bench
