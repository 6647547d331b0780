// The GL thread only draws: the files of the show, the uid file, config.xml
// and the log are opened, probed, read, written and synced by other
// threads, as the real player's system calls show.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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

    void SetUp() override
    {
        PlayerProcess::SetUp();
        // The GL driver's own cache of compiled shaders is not the player's.
        env.push_back(std::make_unique<plat_test::ScopedEnv>("MESA_SHADER_CACHE_DISABLE", "true"));
    }
};

// The file a traced call (strace -y) works on: the descriptor's path of a
// read or a write, the path named by an open or a stat (joined to the
// folder of its descriptor when relative); empty for none.
std::string fileOf(const std::string& call)
{
    static const std::regex onDescriptor(
        R"re(^(?:read|pread64|readv|write|pwrite64|writev|fstat|fsync|fdatasync|syncfs|sync_file_range|ftruncate)\(\d+<([^>]*)>)re");
    static const std::regex named(R"re(^\w+\((?:(?:AT_FDCWD|\d+)(?:<([^>]*)>)?, )?"([^"]*)")re");
    std::smatch m;
    if (std::regex_search(call, m, onDescriptor))
        return m[1];
    if (!std::regex_search(call, m, named))
        return {};
    const std::string path = m[2];
    return path.starts_with("/") || !m[1].matched ? path : m[1].str() + "/" + path;
}

// Whether `call` opens, reads, writes, renames or syncs a file on a disk
// (not a socket, pipe, device, a file in memory or the kernel's own /proc
// and /sys).
bool worksOnDiskFile(const std::string& call, const std::string& file)
{
    static const std::regex work(
        R"re(^(?:open|openat|openat2|creat|read|pread64|readv|write|pwrite64|writev|rename|renameat|renameat2|fsync|fdatasync|syncfs|sync_file_range|ftruncate|truncate|unlink|unlinkat)\()re");
    return std::regex_search(call, work) && file.starts_with("/") && !file.starts_with("/dev/") &&
           !file.starts_with("/proc/") && !file.starts_with("/sys/") && !file.starts_with("/memfd:");
}

// A warp-and-blend calibration of one channel showing the whole picture.
std::string calibration(int x)
{
    return "hzx 1\nchannel c" + std::to_string(x) + "\nrect " + std::to_string(x) +
           " 0 320 240\ngrid 2 2\npoint 0 0\npoint 1 0\npoint 0 1\npoint 1 1\nend\n";
}

// Twenty cues added one by one, targets changed, a new project made and a
// show of twenty cues with targets loaded: the files are opened, probed,
// read and written on the requests' and the writers' threads, and the GL
// thread touches no file on the disk: not the media, the calibrations, the
// show's file, the uid file, config.xml nor the log.
TEST_F(GLThreadFiles, AddsTargetEditsANewProjectAndALoadTouchNoFileOnTheGLThread)
{
    if (plat::searchPath("strace").empty())
        GTEST_SKIP() << "strace is missing";
    std::vector<std::string> stills;
    // Calibration files: the loaded show's, and those the edits set.
    std::vector<std::string> calibrations;
    for (int i = 0; i < 6; ++i) {
        calibrations.push_back((data / "target" / ("wall" + std::to_string(i) + ".hzx")).string());
        writeFile(calibrations.back(), calibration(100 * i));
    }
    json cues = json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "still" + std::to_string(i);
        stills.push_back(picture(name + ".png", {"-size", "64x48", "xc:red"}));
        const std::string target = i % 4 == 1   ? "$[kalx]/[custom]/" + std::to_string(10 * i) + ",0,320,240"
                                   : i % 4 == 3 ? calibrations[2 + (i / 8) % 2]
                                                : "";
        cues.push_back(cueJson({std::to_string(1001 + i), picture(name + ".jpg", {"-size", "64x48", "xc:lime"}), "600",
                                target}));
    }
    writeConfig();
    json show = projectJson(cues);
    show["playlist"][0]["target_path"] = calibrations[0];
    show["target_path"] = calibrations[1];
    // Each calibration's GL start, which reads its file, is done.
    const auto calibrationStarted = [&](const std::string& file) {
        const std::string done = "[END  ] HZX_ECal : OnGLStart(" + file + ")";
        return waitFor([&] {
            const std::vector<std::string> lines = log();
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(done); });
        });
    };
    writeFile(data / "project" / "show.kdn", show.dump());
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
                     "read,pread64,readv,write,pwrite64,writev,rename,renameat,renameat2,fsync,fdatasync,syncfs,"
                     "sync_file_range,truncate,ftruncate,unlink,unlinkat",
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
    // Targets of the playlist and of a cue changed: each is opened by the
    // GL thread's ring.
    ASSERT_EQ(post("playlist/1/update",
                   {{"action", "target"}, {"target_name", "wall"}, {"target_path", "$[kalx]/[custom]/0,0,320,240"}})
                  .status,
              200);
    ASSERT_EQ(post("playlist/1/update", {{"action", "target"}, {"target_name", "wall"}, {"target_path", calibrations[4]}})
                  .status,
              200);
    const std::string firstUid = curl("GET", "playlist/1").value()["items"][0].value("uid", "");
    ASSERT_EQ(post("playlist/1", {{"cmd", "update"},
                                  {"uid", firstUid},
                                  {"action", "target"},
                                  {"item", {{"target_name", "side"}, {"target_path", "$[kalx]/[custom]/5,5,320,240"}}}})
                  .status,
              200);
    ASSERT_EQ(post("playlist/1", {{"cmd", "update"},
                                  {"uid", firstUid},
                                  {"action", "target"},
                                  {"item", {{"target_name", "side"}, {"target_path", calibrations[5]}}}})
                  .status,
              200);
    EXPECT_TRUE(calibrationStarted(calibrations[4]));
    EXPECT_TRUE(calibrationStarted(calibrations[5]));
    // A new project: made on the GL thread, with a playlist of its own.
    ASSERT_EQ(post("project/new", json::object()).status, 200);
    ASSERT_TRUE(waitFor([&] {
        const json list = curl("GET", "playlist/1").value();
        return list.contains("items") && list["items"].empty();
    }, 60));
    ASSERT_EQ(post("project/load", {{"path", "show.kdn"}}).status, 200);
    ASSERT_TRUE(waitFor([&] { return curl("GET", "project").value().value("name", "") == "show.kdn"; }, 60));
    // The load was carried out, its cues' media opened, once a later
    // message of the same ring was.
    ASSERT_TRUE(ringPassed("1020", "600"));
    EXPECT_TRUE(loggedSoon("[OK] Engine : Media opened (" + cues[19].value("media_path", "") + ")"))
        << cues[19].dump();
    for (const std::string& file : {calibrations[0], calibrations[1], calibrations[2], calibrations[3]}) {
        EXPECT_TRUE(loggedSoon("[OK] Engine : Calibration opened (" + file + ")")) << file;
        EXPECT_TRUE(calibrationStarted(file)) << file;
    }
    for (const std::string& line : log()) {
        EXPECT_EQ(line.find("Cannot open media"), std::string::npos) << line;
        EXPECT_EQ(line.find("HZX ("), std::string::npos) << line;
    }
    ASSERT_TRUE(plat::terminate(tracer));
    EXPECT_GE(exitCode(tracer), 0);

    const std::string glCalls = readFile(traces / ("call." + std::to_string(gl)));
    ASSERT_FALSE(glCalls.empty()) << "no trace of the GL thread " << gl;
    const std::string images = (data / "image").string() + "/";
    size_t calls = 0;
    for (const std::string& call : splitLines(glCalls)) {
        ++calls;
        const std::string file = fileOf(call);
        EXPECT_FALSE(file.starts_with(images) || file.ends_with(".kdn") || worksOnDiskFile(call, file)) << call;
    }
    EXPECT_GT(calls, 0u);
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
