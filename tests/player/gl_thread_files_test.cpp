// The GL thread only draws: the files of the show are opened, probed, read
// and written by other threads, as the real player's system calls show.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

class GLThreadFiles : public PlayerProcess {
protected:
    GLThreadFiles() : PlayerProcess({"convert"}) {}
};

// The id of the thread of `pid` named `name`; 0 when there is none.
long threadNamed(plat::Pid pid, const std::string& name)
{
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (readFile(task.path() / "comm") == name + "\n")
            return std::atol(task.path().filename().c_str());
    }
    return 0;
}

// The file a traced call (strace -y) works on: the descriptor's path of a
// read or a write, the path named by an open or a stat (joined to the
// folder of its descriptor when relative); empty for none.
std::string fileOf(const std::string& call)
{
    static const std::regex onDescriptor(R"re(^(?:read|pread64|readv|write|pwrite64|writev|fstat)\(\d+<([^>]*)>)re");
    static const std::regex named(R"re(^\w+\((?:(?:AT_FDCWD|\d+)(?:<([^>]*)>)?, )?"([^"]*)")re");
    std::smatch m;
    if (std::regex_search(call, m, onDescriptor))
        return m[1];
    if (!std::regex_search(call, m, named))
        return {};
    const std::string path = m[2];
    return path.starts_with("/") || !m[1].matched ? path : m[1].str() + "/" + path;
}

// Twenty cues added one by one and a show of twenty cues loaded: the
// files are opened, probed and read on the requests' threads, and the GL
// thread touches none of them, nor the show's file.
TEST_F(GLThreadFiles, MediaAddsAndAProjectLoadOpenNoFileOnTheGLThread)
{
    if (plat::searchPath("strace").empty())
        GTEST_SKIP() << "strace is missing";
    std::vector<std::string> stills;
    json cues = json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "still" + std::to_string(i);
        stills.push_back(picture(name + ".png", {"-size", "64x48", "xc:red"}));
        cues.push_back(cueJson({std::to_string(1001 + i), picture(name + ".jpg", {"-size", "64x48", "xc:lime"}), "600", ""}));
    }
    writeConfig();
    writeFile(data / "project" / "show.kdn", projectJson(cues).dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    long gl = 0;
    ASSERT_TRUE(waitFor([&] { return (gl = threadNamed(pid, "orx-gl")) != 0; }));

    // Each thread's calls in a file of its own, descriptors shown with the
    // paths they stand for.
    const fs::path traces = fs::path(home.str()) / "traces";
    fs::create_directories(traces);
    const plat::Pid tracer =
        plat::spawn({"strace", "-q", "-ff", "-y", "-s", "64", "-e",
                     "trace=open,openat,openat2,creat,stat,lstat,fstat,newfstatat,statx,access,faccessat,faccessat2,"
                     "read,pread64,readv,write,pwrite64,writev",
                     "-o", (traces / "call").string(), "-p", std::to_string(pid)});
    ASSERT_TRUE(tracer);
    started.push_back(tracer);
    ASSERT_TRUE(waitFor([&] { return tracedThreads(pid); }));
    for (const std::string& still : stills) {
        const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", still}});
        ASSERT_EQ(added.status, 200) << added.body;
        EXPECT_FALSE(added.value().value("uid", "").empty()) << added.body;
    }
    // Each load went through the GL thread's ring (the reply waits for it)
    // and found its file.
    for (const std::string& still : stills)
        EXPECT_TRUE(loggedSoon("Engine : LoadMedia(" + still + ")")) << still;
    ASSERT_EQ(post("project/load", {{"path", "show.kdn"}}).status, 200);
    ASSERT_TRUE(waitFor([&] { return curl("GET", "project").value().value("name", "") == "show.kdn"; }, 60));
    // The load was carried out, its cues' media opened, once a later
    // message of the same ring was.
    ASSERT_TRUE(ringPassed("1020", "600"));
    EXPECT_TRUE(loggedSoon("[OK] Engine : Media opened (" + cues[19].value("media_path", "") + ")"))
        << cues[19].dump();
    for (const std::string& line : log())
        EXPECT_EQ(line.find("Cannot open media"), std::string::npos) << line;
    ASSERT_TRUE(plat::terminate(tracer));
    EXPECT_GE(exitCode(tracer), 0);

    const std::string glCalls = readFile(traces / ("call." + std::to_string(gl)));
    ASSERT_FALSE(glCalls.empty()) << "no trace of the GL thread " << gl;
    const std::string images = (data / "image").string() + "/";
    size_t calls = 0;
    for (const std::string& call : splitLines(glCalls)) {
        ++calls;
        const std::string file = fileOf(call);
        EXPECT_FALSE(file.starts_with(images) || file.ends_with(".kdn")) << call;
    }
    EXPECT_GT(calls, 0u);
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
