#include "plat/process.h"

#include "plat/sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace plat {

namespace {

int exitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

pid_t waitChild(pid_t pid, int* status, int flags)
{
    pid_t r;
    do
        r = waitpid(pid, status, flags);
    while (r < 0 && errno == EINTR);
    return r;
}

class SpawnSetup {
public:
    explicit SpawnSetup(const std::string& workingFolder)
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
        // Descriptors a library opened without O_CLOEXEC must not reach the
        // child either: close everything but the standard streams.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions_, workingFolder.c_str());
        // A thread of ours may block or ignore signals (SIGTERM for orderly
        // shutdown, SIGPIPE for sockets); the child must not start that way.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attr_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

std::string lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Image names compare as the Windows build named its programs: without case
// and without the ".exe" its program files carried.
std::string comparableImageName(std::string_view name)
{
    std::string out = lowered(name);
    constexpr std::string_view exe = ".exe";
    if (out.size() > exe.size() && out.ends_with(exe))
        out.resize(out.size() - exe.size());
    return out;
}

// The file name of a process's image; empty when it cannot be read (it
// belongs to another user, or it is a kernel thread or a zombie).
std::string imageFileName(const char* pidText)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/%s/exe", pidText);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    std::string_view path(target, static_cast<size_t>(n));
    // A program replaced on disk while it runs still runs under its name.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted))
        path.remove_suffix(deleted.size());
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool parsePid(const char* text, pid_t* pid)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v <= 0)
        return false;
    *pid = static_cast<pid_t>(v);
    return true;
}

bool isZombie(Pid pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    // The state follows the command name, which may itself hold ") ".
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

} // namespace

Pid spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    if (argv.empty() || argv[0].empty())
        return 0;
    std::string program = argv[0];
    bool usePath = program.find('/') == std::string::npos;
    if (!usePath && program.front() != '/') {
        std::error_code ec;
        program = std::filesystem::absolute(program, ec).string();
        if (ec)
            return 0;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup(options.workingFolder);
    pid_t pid = 0;
    int rc = usePath
        ? posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), args.data(), environ)
        : posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), args.data(), environ);
    if (rc != 0 || pid <= 0)
        return 0;
    if (options.wait) {
        int status = 0;
        int code = waitChild(pid, &status, 0) == pid ? exitStatusOf(status) : -1;
        if (options.exitCode)
            *options.exitCode = code;
    }
    return pid;
}

bool isExecutableFile(const std::string& path)
{
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string searchPath(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    const char* env = std::getenv("PATH");
    std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (!path.empty()) {
        size_t colon = path.find(':');
        std::string_view dir = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
        // An empty entry would mean the current folder; a program found
        // there by accident is worse than none.
        if (dir.empty())
            continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (isExecutableFile(candidate.string())) {
            std::error_code ec;
            std::filesystem::path abs = std::filesystem::absolute(candidate, ec);
            return ec ? candidate.string() : abs.string();
        }
    }
    return {};
}

bool findProcess(const std::string& imageName, Pid* pid, std::string* image)
{
    const std::string wanted = comparableImageName(imageName);
    if (wanted.empty())
        return false;
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const pid_t self = getpid();
    bool found = false;
    while (dirent* e = readdir(proc)) {
        pid_t p = 0;
        if (!parsePid(e->d_name, &p) || p == self)
            continue;
        std::string name = imageFileName(e->d_name);
        if (name.empty() || comparableImageName(name) != wanted)
            continue;
        if (pid)
            *pid = p;
        if (image)
            *image = name;
        found = true;
        break;
    }
    closedir(proc);
    return found;
}

Pid ownPid()
{
    return getpid();
}

std::string imageName(Pid pid)
{
    return pid > 0 ? imageFileName(std::to_string(pid).c_str()) : std::string();
}

bool terminate(Pid pid)
{
    // kill() with 0 or a negative pid signals whole process groups.
    return pid > 0 && kill(pid, SIGTERM) == 0;
}

bool forceEnd(Pid pid)
{
    return pid > 0 && kill(pid, SIGKILL) == 0;
}

bool isAlive(Pid pid)
{
    if (pid <= 0)
        return false;
    int status = 0;
    pid_t r = waitChild(pid, &status, WNOHANG);
    if (r == pid)
        return false;
    if (r == 0)
        return true;
    // Not a child of ours.
    return isRunning(pid);
}

bool isRunning(Pid pid)
{
    // It exists while it can be signalled (or refuses us); a zombie, such
    // as a child of ours not yet waited for, has already ended.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    return !isZombie(pid);
}

bool waitForExit(Pid pid, uint32_t ms, int* exitCode)
{
    if (pid <= 0)
        return false;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        pid_t r = waitChild(pid, &status, ms == kInfinite ? 0 : WNOHANG);
        if (r == pid) {
            if (exitCode)
                *exitCode = exitStatusOf(status);
            return true;
        }
        if (r < 0 && !isAlive(pid)) {
            if (exitCode)
                *exitCode = -1;
            return true;
        }
        if (ms != kInfinite && clock::now() >= deadline)
            return false;
        // No descriptor to wait on for a process that is not our child;
        // a short poll keeps this simple and is only used at shutdown.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

DescriptorLimit raiseDescriptorLimit(uint64_t most)
{
    DescriptorLimit out;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return out;
    const auto count = [](rlim_t v) { return v == RLIM_INFINITY ? uint64_t{0} : static_cast<uint64_t>(v); };
    out.before = out.soft = count(limit.rlim_cur);
    out.hard = count(limit.rlim_max);
    uint64_t want = most;
    if (limit.rlim_max != RLIM_INFINITY)
        want = std::min<uint64_t>(want, out.hard);
    if (limit.rlim_cur != RLIM_INFINITY && want > out.soft) {
        limit.rlim_cur = static_cast<rlim_t>(want);
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            out.soft = want;
    }
    return out;
}

} // namespace plat
