// A benchmark that measures each case in a process of its own runs itself
// with the case's arguments and reads back the "RESULT key value" lines the
// case printed; every other line (a player's log, say) is passed over.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline std::map<std::string, double> runCase(const std::string& self, const std::vector<std::string>& args)
{
    std::string command = "'" + self + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    std::map<std::string, double> results;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return results;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char key[128];
        double value = 0;
        if (std::sscanf(line, "RESULT %127s %lf", key, &value) == 2)
            results[key] = value;
    }
    pclose(p);
    return results;
}

} // namespace bench
