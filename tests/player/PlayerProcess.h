// The real player program under the X server, started the way a user
// starts it: HOME in a temporary folder (so its data folder is fresh), the
// XDG settings cleared, and the "open" of web addresses watched through
// ORX_OPEN_COMMAND. Every player a test starts, and any it restarts, is
// ended when the test ends.
#pragma once
#include "orx/test/WaitUntil.h"
#include "orx_version.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/x11.h"
#include "test_support.h"
#include "x11_observer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace playertest {

namespace fs = std::filesystem;

// What the file holds; empty when it cannot be read, as a file of /proc
// whose thread ended between its open and its read cannot.
inline std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    try {
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

inline void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A port of 127.0.0.1 that nothing listens on right now.
inline int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The resident memory of a process, in bytes; 0 when it cannot be read.
inline size_t residentBytes(plat::Pid pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Whether the player's frame loop sleeps in its idle wait: a poll with a
// time limit on its thread (the X library's waits for a reply have none).
// Start-up is over then, what it drew and loaded is in memory.
inline bool frameLoopAsleep(plat::Pid pid)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "orx-gl")
            continue;
        // "NR ARG1 ARG2 ARG3 ...", or "running" for a thread in no call.
        std::ifstream call(entry.path() / "syscall");
        long nr = -1;
        std::string fds, count, timeout;
        // No limit is -1, as the register holds it whole or its low half.
        return (call >> nr >> fds >> count >> timeout) && nr == SYS_poll && timeout != "0xffffffffffffffff" &&
               timeout != "0xffffffff";
    }
    return false;
}

// The status code of a whole HTTP reply; 0 when it is none.
inline int statusOf(const std::string& reply)
{
    return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

inline std::string bodyOf(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// A Python interpreter that has python3-websockets, empty when none has:
// the Debian one carries the Debian python3-* packages, one earlier on the
// path may not.
inline std::string websocketsPython()
{
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        int found = -1;
        plat::spawn({"/bin/sh", "-c", "exec \"$0\" -c 'import websockets' 2>/dev/null", candidate},
                    plat_test::spawnOptions({}, &found));
        if (found == 0)
            return candidate;
    }
    return {};
}

// Conditions here mostly ask the player over the network: a pause between.
inline bool waitFor(const std::function<bool()>& done, double seconds = 30.0)
{
    return orx::test::waitUntil(
        done, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)),
        std::chrono::milliseconds(25));
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The log's lines without their time stamps.
inline std::vector<std::string> logLines(const std::string& text)
{
    std::vector<std::string> lines = splitLines(text);
    for (std::string& line : lines)
        line = line.size() > 13 ? line.substr(13) : "";
    return lines;
}

// How often `line` was logged: the log writes a line that comes again
// right after itself once, followed by "... repeated N times".
inline size_t countLogged(const std::vector<std::string>& lines, const std::string& line)
{
    size_t n = 0;
    bool afterLine = false;
    for (const std::string& l : lines) {
        unsigned long long again = 0;
        if (l == line) {
            ++n;
            afterLine = true;
        } else if (afterLine && std::sscanf(l.c_str(), "... repeated %llu times", &again) == 1) {
            n += again;
        } else {
            afterLine = false;
        }
    }
    return n;
}

// The id of the thread of `pid` named `name`; 0 when there is none.
inline long threadNamed(plat::Pid pid, const std::string& name)
{
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (readFile(task.path() / "comm") == name + "\n")
            return std::atol(task.path().filename().c_str());
    }
    return 0;
}

// Every thread of `pid` is traced.
inline bool tracedThreads(plat::Pid pid)
{
    std::error_code ec;
    size_t threads = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ++threads;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line) && !line.starts_with("TracerPid:")) {
        }
        if (std::atoi(line.c_str() + std::strlen("TracerPid:")) == 0)
            return false;
    }
    return threads > 0;
}

inline size_t indexOf(const std::vector<std::string>& lines, const std::string& line)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line)
            return i;
    }
    return lines.size();
}

enum class Colour { red, green, blue, black, other };

inline Colour colourOf(unsigned long rgb)
{
    const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
              b = static_cast<int>(rgb & 0xFF);
    const auto high = [](int v) { return v > 200; };
    const auto low = [](int v) { return v < 50; };
    if (high(r) && low(g) && low(b))
        return Colour::red;
    if (low(r) && high(g) && low(b))
        return Colour::green;
    if (low(r) && low(g) && high(b))
        return Colour::blue;
    if (low(r) && low(g) && low(b))
        return Colour::black;
    return Colour::other;
}

// Follows the info stream and writes the text of every "task" it receives
// to a file, one JSON string a line; "connected" comes first, once the
// first status frame has arrived.
constexpr const char* kInfoFollower = R"(
import asyncio, json, sys, websockets
async def main():
    async with websockets.connect("ws://127.0.0.1:" + sys.argv[1] + "/info") as ws:
        with open(sys.argv[2], "a") as out:
            first = True
            while True:
                frame = json.loads(await ws.recv())
                if first:
                    out.write(json.dumps("connected") + "\n")
                    first = False
                for task in frame.get("task", []):
                    out.write(json.dumps(task["task"]) + "\n")
                out.flush()
asyncio.run(main())
)";

class PlayerProcess : public ::testing::Test {
protected:
    // `tools`: the programs of the search path the suite's cases run.
    explicit PlayerProcess(std::vector<std::string> tools = {}) : needed(std::move(tools)) {}

    void SetUp() override
    {
        if (!plat::displayAvailable())
            GTEST_SKIP() << "no X display";
        if (plat::findProcess("Orvanta"))
            GTEST_SKIP() << "a player already runs on this machine";
        for (const std::string& tool : needed)
            if (plat::searchPath(tool).empty())
                GTEST_SKIP() << tool << " is missing";
        opener = home / "opener";
        writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (home / "opened") + "\"\n");
        fs::permissions(opener, fs::perms::owner_all);
        env.push_back(std::make_unique<plat_test::ScopedEnv>("HOME", home.str().c_str()));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("XDG_CONFIG_HOME", nullptr));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("XDG_DOCUMENTS_DIR", nullptr));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("ORX_OPEN_COMMAND", opener.c_str()));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("ORX_TEST_OUT", (home / "player.out").c_str()));
        data = fs::path(home.str()) / "Documents" / "Orvanta";
    }

    void TearDown() override
    {
        for (plat::Pid pid : started)
            end(pid);
        // A player that a restart started is nobody's child here.
        plat::Pid other = 0;
        while (plat::findProcess("Orvanta", &other))
            end(other);
        // Nor is the watchdog service a player starts when none runs.
        while (plat::findProcess("Orvanta_Service", &other))
            end(other);
        // What the player said is gone with the home folder: show the end of
        // it with a failure.
        if (HasFailure()) {
            for (const fs::path& f : {fs::path(home.str()) / "player.out", data / "orvanta.log"}) {
                const std::vector<std::string> lines = splitLines(readFile(f));
                std::printf("--- the last lines of %s\n", f.filename().c_str());
                for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
                    std::printf("%s\n", lines[i].c_str());
            }
        }
    }

    static void end(plat::Pid pid)
    {
        if (!plat::isAlive(pid))
            return;
        plat::terminate(pid);
        if (!plat::waitForExit(pid, 15000)) {
            kill(pid, SIGKILL);
            plat::waitForExit(pid, 5000);
        }
    }

    static std::string program() { return plat::programFolder() + "/Orvanta"; }

    // Starts the player with its output in player.out (the shell only
    // redirects, sets `descriptorLimit` when one is given, and becomes the
    // player, keeping its pid).
    plat::Pid start(const std::vector<std::string>& args)
    {
        std::string script = "exec \"$0\" \"$@\" >>\"$ORX_TEST_OUT\" 2>&1";
        // Soft and hard limit both: the player cannot raise it.
        if (descriptorLimit > 0)
            script = "ulimit -n " + std::to_string(descriptorLimit) + " || exit 97; " + script;
        std::vector<std::string> argv{"/bin/sh", "-c", script, program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const plat::Pid pid = plat::spawn(argv);
        if (pid)
            started.push_back(pid);
        return pid;
    }

    // Waits for the player's end; -1 when it did not end in time.
    static int exitCode(plat::Pid pid, double seconds = 20.0)
    {
        int code = -1;
        if (!plat::waitForExit(pid, static_cast<uint32_t>(seconds * 1000), &code))
            return -1;
        return code;
    }

    // Up and serving (or not) once the "url" file is written.
    bool ready() const
    {
        return waitFor([this] { return fs::exists(data / "url"); });
    }
    std::vector<std::string> log() const { return logLines(readFile(data / "orvanta.log")); }
    bool logged(const std::string& line) const
    {
        const std::vector<std::string> lines = log();
        return indexOf(lines, line) < lines.size();
    }
    // The log holds lines and writes them in batches: a line a running
    // player logs is waited for.
    bool loggedSoon(const std::string& line, double seconds = 30) const
    {
        return waitFor([&] { return logged(line); }, seconds);
    }
    bool served() const
    {
        for (const std::string& l : log()) {
            if (l.starts_with("[OK] Serving on ("))
                return true;
        }
        return false;
    }
    std::vector<std::string> opened() const { return splitLines(readFile(home / "opened")); }
    // Whether what was asked of the GL thread through its message ring
    // before now is done: a later message of the same ring, the cue `uid`
    // of playlist 1 given again the `length` it has, is.
    bool ringPassed(const std::string& uid, const std::string& length) const
    {
        const std::string done = "[END  ] Engine : SetMediaDuration(uid=" + uid + ",par=" + length + ")";
        const auto times = [&] {
            const std::vector<std::string> lines = log();
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(done); });
        };
        const auto before = times();
        const nlohmann::json edit = {{"cmd", "update"}, {"uid", uid}, {"action", "length"}, {"item", {{"length", length}}}};
        return curl("POST", "playlist/1", edit.dump()).status == 200 && waitFor([&] { return times() > before; }, 60);
    }

    // A reply of the player's HTTP interface, read through the curl
    // command line as a script would.
    struct Reply {
        int status = 0; // 0: no answer
        std::string body;
        // The body as a JSON object; an empty one when it is none.
        nlohmann::json value() const
        {
            nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
            return j.is_object() ? j : nlohmann::json::object();
        }
    };
    // `as` names the files the reply goes through: requests sent at once
    // from threads of a test each need their own.
    Reply curl(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& as = "reply") const
    {
        const std::string bodyFile = (fs::path(home.str()) / (as + ".body")).string();
        const std::string statusFile = (fs::path(home.str()) / (as + ".status")).string();
        // Neither file of an earlier request may pass for this one's.
        fs::remove(bodyFile);
        fs::remove(statusFile);
        std::vector<std::string> argv{"/bin/sh", "-c",
                                      "f=$1; shift; exec curl -s -m 30 -o \"$f\" -w '%{http_code}' \"$@\" >\"$0\"",
                                      statusFile, bodyFile, "-X", method};
        if (!body.empty())
            argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + path);
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        return {std::atoi(readFile(statusFile).c_str()), readFile(bodyFile)};
    }
    Reply post(const std::string& path, const nlohmann::json& body, const std::string& as = "reply") const
    {
        return curl("POST", path, body.dump(), as);
    }

    // config.xml of the data folder, served on a port of its own so that
    // the test never meets another program's listener; `extra` goes inside
    // the root element.
    void writeConfig(const std::string& extra = "")
    {
        port = freePort();
        const std::string d = data.string();
        writeFile(data / "config.xml",
                  "<orx><folders><media>" + d + "/image</media><target>" + d + "/target</target><project>" + d +
                      "/project</project></folders>" + extra + "<http_server><addr ip=\"127.0.0.1\" orvanta_port=\"" +
                      std::to_string(port) + "\" service_port=\"" + std::to_string(port + 1) +
                      "\"/></http_server></orx>");
    }

    // The player's top-level windows that are on screen.
    std::vector<uintptr_t> shownWindows(plat::Pid pid) const
    {
        std::vector<uintptr_t> out;
        for (uintptr_t w : x11.topLevel()) {
            const std::vector<long> owner = x11.property(w, "_NET_WM_PID");
            if (!owner.empty() && owner[0] == pid && x11.mapped(w))
                out.push_back(w);
        }
        return out;
    }
    std::vector<uintptr_t> allWindows(plat::Pid pid) const
    {
        std::vector<uintptr_t> out;
        for (uintptr_t w : x11.topLevel()) {
            const std::vector<long> owner = x11.property(w, "_NET_WM_PID");
            if (!owner.empty() && owner[0] == pid)
                out.push_back(w);
        }
        return out;
    }

    // A media file `name` of the media folder, made by a command line
    // (`tool` and its arguments, the file's path last).
    std::string made(std::vector<std::string> tool, const std::vector<std::string>& args, const std::string& name)
    {
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        tool.insert(tool.end(), args.begin(), args.end());
        tool.push_back(path);
        int code = -1;
        plat::spawn(tool, plat_test::spawnOptions({}, &code));
        EXPECT_EQ(code, 0) << name;
        return path;
    }
    // A still picture made by the ImageMagick command line.
    std::string picture(const std::string& name, const std::vector<std::string>& drawing)
    {
        return made({"convert"}, drawing, name);
    }
    // A clip made by the ffmpeg command line.
    std::string encoded(const std::string& name, const std::vector<std::string>& args)
    {
        return made({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"}, args, name);
    }

    // The cue status of the first playlist, and a wait for its cue and state.
    nlohmann::json status() const { return curl("GET", "playlist/1/info").value(); }
    bool statusIs(const std::string& uid, const std::string& state, double seconds = 20) const
    {
        return waitFor([&] {
            const nlohmann::json s = status();
            return s.value("cue_uid", "") == uid && s.value("status", "") == state;
        }, seconds);
    }
    uintptr_t output(plat::Pid pid)
    {
        uintptr_t out = 0;
        waitFor([&] {
            const std::vector<uintptr_t> shown = shownWindows(pid);
            out = shown.empty() ? 0 : shown.front();
            return out != 0;
        });
        return out;
    }
    // Keeps a picture of the screen beside the test for a person to look at.
    static void screenshot(const std::string& name)
    {
        if (plat::searchPath("import").empty())
            return;
        int code = -1;
        plat::spawn({"import", "-window", "root", "player_" + name + ".png"}, plat_test::spawnOptions({}, &code));
    }

    // Starts following the info stream; true once it receives.
    bool followInfo()
    {
        const std::string python = websocketsPython();
        if (python.empty())
            return false;
        tasksFile = (fs::path(home.str()) / "tasks").string();
        const plat::Pid follower = plat::spawn({"/bin/sh", "-c", "exec \"$0\" -c \"$1\" \"$2\" \"$3\" 2>/dev/null",
                                                python, kInfoFollower, std::to_string(port), tasksFile});
        if (!follower)
            return false;
        started.push_back(follower);
        return waitFor([&] { return !tasks().empty(); }, 20);
    }
    // The task texts received so far, "connected" first.
    std::vector<std::string> tasks() const
    {
        std::vector<std::string> out;
        for (const std::string& line : splitLines(readFile(tasksFile))) {
            const nlohmann::json text = nlohmann::json::parse(line, nullptr, false);
            if (text.is_string())
                out.push_back(text.get<std::string>());
        }
        return out;
    }

    std::vector<std::string> needed;
    int descriptorLimit = 0; // the descriptors a started player may hold; 0: as the test's
    plat_test::TempFolder home;
    fs::path data;
    std::string opener;
    int port = 0;
    std::vector<std::unique_ptr<plat_test::ScopedEnv>> env;
    std::string tasksFile; // what followInfo writes
    std::vector<plat::Pid> started;
    plat_test::X11Observer x11;
};

// A player started with the plain configuration and serving before each
// case.
class ServingPlayer : public PlayerProcess {
protected:
    using PlayerProcess::PlayerProcess;

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        writeConfig();
        pid = start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }

    plat::Pid pid = 0;
};

} // namespace playertest
