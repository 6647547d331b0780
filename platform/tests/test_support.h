// What the process-level tests share: temporary folders, environment
// settings for one scope, and the helper program.
#pragma once
#include "orx/test/TempFolder.h"
#include "plat/folders.h"
#include "plat/process.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace plat_test {

// The tests' temporary folder, with names joined into text: the platform
// layer takes its paths as strings.
class TempFolder : public orx::test::TempFolder {
public:
    TempFolder() : orx::test::TempFolder("plat") {}
    std::string operator/(const std::string& name) const { return (path() / name).string(); }
};

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The helper program built beside the tests.
inline std::string childProgram()
{
    return plat::programFolder() + "/plat_test_child";
}

// Options to start a program in `folder` (empty: ours), waiting for its end
// when `exitCode` is given.
inline plat::SpawnOptions spawnOptions(std::string folder, int* exitCode = nullptr)
{
    plat::SpawnOptions o;
    o.workingFolder = std::move(folder);
    o.wait = exitCode != nullptr;
    o.exitCode = exitCode;
    return o;
}

// Runs the helper to its end and gives its exit status.
inline int runChild(const std::vector<std::string>& args, const std::string& program = childProgram())
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    if (!plat::spawn(argv, spawnOptions({}, &code)))
        return -1;
    return code;
}

// What the helper's "report" mode wrote: its folder, descriptors, arguments.
struct Report {
    std::string cwd;
    std::vector<int> fds;
    std::vector<std::string> argv;
};

inline Report readReport(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    Report r;
    std::string fds;
    std::getline(in, r.cwd);
    std::getline(in, fds);
    std::istringstream fdList(fds);
    for (int fd; fdList >> fd;)
        r.fds.push_back(fd);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t start = 0, end; (end = rest.find('\0', start)) != std::string::npos; start = end + 1)
        r.argv.push_back(rest.substr(start, end - start));
    return r;
}

} // namespace plat_test
