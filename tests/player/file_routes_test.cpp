// The project, upload, file-system and transfer routes of the real player,
// driven by curl and python: a project saved over HTTP opens again after a
// restart; an upload of 200 MiB streams through without the player holding
// it; an upload cut off leaves nothing under its name; an upload's quoted
// name is the name saved; a transfer arrives whole and is closed as done.
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace playertest;
using json = nlohmann::json;

constexpr uint64_t kUploadBytes = uint64_t{200} << 20;
// A body held whole would grow the peak by its 200 MiB. Under the address
// sanitizer the frames drawn meanwhile grow it too, by more the slower the
// upload goes on a busy machine: there the bound has room for that.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssGrowthLimitKiB = 64 * 1024;
#else
constexpr long kRssGrowthLimitKiB = 32 * 1024;
#endif

class FileRoutes : public PlayerProcess {
protected:
    FileRoutes() : PlayerProcess({"curl"}) {}

    plat::Pid startServing()
    {
        const plat::Pid pid = start({});
        EXPECT_TRUE(ready());
        EXPECT_TRUE(served());
        return pid;
    }

    // A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
    static long statusKiB(plat::Pid pid, const std::string& field)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field + ":", 0) == 0)
                return std::atol(line.c_str() + field.size() + 1);
        return -1;
    }

    // curl's multipart upload of `file` into the folder `folder`.
    std::vector<std::string> uploadArgs(const std::string& folder, const fs::path& file, const std::string& name)
    {
        return {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-F",
                "request=" + json{{"path", folder}}.dump(), "-F",
                "file=@" + file.string() + ";filename=" + name,
                "http://127.0.0.1:" + std::to_string(port) + "/op/upload"};
    }

    bool partialFilesIn(const fs::path& folder) const
    {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind(".orvanta-", 0) == 0)
                return true;
        return false;
    }
};

} // namespace

TEST_F(FileRoutes, AProjectSavedOverHttpOpensAgainAfterARestart)
{
    writeConfig();
    fs::create_directories(data / "image");
    plat::Pid pid = startServing();
    const std::string media = (data / "image").string();
    EXPECT_EQ(post("project/folder/media/add", {{"folder", media}}).status, 200);
    EXPECT_EQ(post("project/update", {{"action", "audio_level"}, {"audio_level", "42"}}).status, 200);
    EXPECT_EQ(post("project/custom_target", {{"name", "wall"}, {"x", 10}, {"y", 20}, {"w", 640}, {"h", 480}}).status,
              200);
    EXPECT_EQ(post("project/save", json::object()).status, 200);
    EXPECT_EQ(post("project/save", {{"path", "copy.kdn"}}).status, 200);
    EXPECT_EQ(post("project/save", {{"path", "../escape.kdn"}}).status, 400);
    EXPECT_EQ(post("project/save", {{"path", (data / "copy.txt").string()}}).status, 400);
    EXPECT_TRUE(fs::exists(data / "project" / "copy.kdn"));
    EXPECT_FALSE(fs::exists(data / "escape.kdn"));
    EXPECT_FALSE(fs::exists(data / "copy.txt"));
    EXPECT_EQ(curl("GET", "project?list").body.rfind("PROJECT LIST\r\nTargetPath=\r\n", 0), 0u);

    end(pid);
    fs::remove(data / "url");
    pid = startServing();
    const json project = curl("GET", "project").value();
    EXPECT_EQ(project.value("audio_level", ""), "42") << project.dump();
    EXPECT_NE(project.dump().find(json(media).dump()), std::string::npos) << project.dump();
    const json targets = curl("GET", "op/filesys?cmd=dirquery&type=files&path=%24%5Bcustom_targets%5D").value();
    EXPECT_EQ(targets.value("data", json()),
              json::parse(R"([{"h":480,"name":"wall","path":"$[custom_target]/wall.ect/wall","w":640,"x":10,"y":20}])"));
}

TEST_F(FileRoutes, AnUploadStreamsThroughAndOneCutOffLeavesNothing)
{
    // What a sanitizer build keeps of freed memory would grow the player's
    // RSS with every frame drawn, upload or not.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    env.push_back(std::make_unique<plat_test::ScopedEnv>(
        "ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=1").c_str()));
    writeConfig();
    fs::create_directories(data / "image");
    const plat::Pid pid = startServing();
    const fs::path big = fs::path(home.str()) / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (uint64_t i = 0; i < kUploadBytes >> 20; ++i) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const std::string media = (data / "image").string();
    const long peakBefore = statusKiB(pid, "VmHWM");
    ASSERT_GT(peakBefore, 0);
    int code = -1;
    const std::string statusFile = (fs::path(home.str()) / "upload.status").string();
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >\"$0\"", statusFile};
    const auto args = uploadArgs(media, big, "big.bin");
    argv.insert(argv.end(), args.begin(), args.end());
    plat::spawn(argv, plat_test::spawnOptions({}, &code));
    EXPECT_EQ(readFile(statusFile), "200");
    EXPECT_EQ(fs::file_size(data / "image" / "big.bin"), kUploadBytes);
    const long growth = statusKiB(pid, "VmHWM") - peakBefore;
    EXPECT_LT(growth, kRssGrowthLimitKiB) << "the player's peak RSS grew by " << growth << " KiB";

    // Cut off half-way: curl is killed while it sends.
    std::vector<std::string> slow = uploadArgs(media, big, "cut.bin");
    slow.insert(slow.begin() + 1, {"--limit-rate", "20M"});
    const plat::Pid client = plat::spawn(slow);
    ASSERT_TRUE(client);
    EXPECT_TRUE(waitFor([&] { return partialFilesIn(data / "image"); }));
    kill(client, SIGKILL);
    plat::waitForExit(client, 5000);
    EXPECT_TRUE(waitFor([&] { return !partialFilesIn(data / "image"); }, 60));
    EXPECT_FALSE(fs::exists(data / "image" / "cut.bin"));

    // A refused destination answers at once and writes nothing.
    const auto outside = uploadArgs(home.str(), big, "out.bin");
    std::vector<std::string> refused{"/bin/sh", "-c", "exec \"$@\" >\"$0\"", statusFile};
    refused.insert(refused.end(), outside.begin(), outside.end());
    plat::spawn(refused, plat_test::spawnOptions({}, &code));
    EXPECT_EQ(readFile(statusFile), "403");
    EXPECT_FALSE(fs::exists(fs::path(home.str()) / "out.bin"));
}

TEST_F(FileRoutes, AQuotedUploadNameIsSavedAsWrittenOrRefused)
{
    writeConfig();
    fs::create_directories(data / "image");
    startServing();
    const std::string media = (data / "image").string();
    // The filename parameter as it stands in the part's head, after "filename=".
    const struct {
        std::string written;
        int status;
        std::string saved; // empty: nothing saved
    } cases[] = {
        {R"("q\"uote.bin")", 200, "q\"uote.bin"},
        {R"("semi;colon.bin")", 200, "semi;colon.bin"},
        {R"(plain.bin)", 200, "plain.bin"},
        {R"("q\"uote-cut.bin)", 400, ""},
        {R"("q"uote-bare.bin")", 400, ""},
        {R"("back\\slash.bin")", 400, ""},
        {R"("win\dows.bin")", 400, ""},
    };
    const std::string bodyFile = (fs::path(home.str()) / "form.body").string();
    const std::string statusFile = (fs::path(home.str()) / "upload.status").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        writeFile(bodyFile, "--XyZ\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n" +
                                json{{"path", media}}.dump() +
                                "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=" + c.written +
                                "\r\nContent-Type: application/octet-stream\r\n\r\nbytes\r\n--XyZ--\r\n");
        int code = -1;
        plat::spawn({"/bin/sh", "-c", "exec \"$@\" >\"$0\"", statusFile, "curl", "-s", "-o", "/dev/null", "-w",
                     "%{http_code}", "-H", "Content-Type: multipart/form-data; boundary=XyZ", "--data-binary",
                     "@" + bodyFile, "http://127.0.0.1:" + std::to_string(port) + "/op/upload"},
                    plat_test::spawnOptions({}, &code));
        EXPECT_EQ(readFile(statusFile), std::to_string(c.status));
        // A refused part's staging file goes just after the reply.
        EXPECT_TRUE(waitFor([&] { return !partialFilesIn(data / "image"); }, 10));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(data / "image"))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, c.saved.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.saved});
        if (!c.saved.empty()) {
            EXPECT_EQ(readFile(data / "image" / c.saved), "bytes");
            fs::remove(data / "image" / c.saved);
        }
    }
}

TEST_F(FileRoutes, APythonClientTransfersAFileIntoTheMediaFolder)
{
    const std::string python = websocketsPython();
    if (python.empty())
        GTEST_SKIP() << "python3-websockets is missing";
    writeConfig();
    fs::create_directories(data / "image");
    startServing();
    const fs::path source = fs::path(home.str()) / "source.bin";
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13);
    writeFile(source, bytes);
    int code = -1;
    plat::spawn({python, ORX_PLAYER_TEST_DIR "/file_transfer_check.py", std::to_string(port),
                 (data / "image" / "sent.bin").string(), source.string()},
                plat_test::spawnOptions({}, &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(waitFor([&] { return fs::exists(data / "image" / "sent.bin"); }));
    EXPECT_TRUE(readFile(data / "image" / "sent.bin") == bytes);
    // Listed by the file-system route like any other file.
    const json listing = json::parse(
        curl("GET", "op/filesys?cmd=dirquery&type=files&filter=bin&path=" + (data / "image").string()).body);
    EXPECT_EQ(listing["data"], json::parse(R"([{"name":"sent.bin","path":")" + (data / "image" / "sent.bin").string() +
                                           R"("}])"));
}

// A transfer that the disk stops half-way closes with 1011, as the README
// says, rather than dropping the connection, and keeps nothing. The write
// folder is a small file system of the player's own (a mount namespace of
// its own); the disk fills once the transfer's size has been checked.
TEST_F(FileRoutes, ATransferOntoAFullDiskClosesWith1011AndKeepsNothing)
{
    const std::string python = websocketsPython();
    if (python.empty())
        GTEST_SKIP() << "python3-websockets is missing";
    const fs::path small = fs::path(home.str()) / "small";
    fs::create_directories(small);
    writeConfig("");
    std::string config = readFile(data / "config.xml");
    config.replace(config.find("</folders>"), 0, "<write>" + small.string() + "</write>");
    writeFile(data / "config.xml", config);
    const plat::Pid pid = plat::spawn(
        {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
         "mount -t tmpfs -o size=2m orvanta-test \"$1\" && exec \"$0\" >>\"$ORX_TEST_OUT\" 2>&1", program(),
         small.string()});
    ASSERT_TRUE(pid);
    started.push_back(pid);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    // The player's view of its folder, from outside its namespace.
    const fs::path seen = "/proc/" + std::to_string(pid) + "/root" + small.string();
    const fs::path source = fs::path(home.str()) / "source.bin";
    writeFile(source, std::string(512 << 10, 'x'));
    int code = -1;
    plat::spawn({python, ORX_PLAYER_TEST_DIR "/file_transfer_check.py", std::to_string(port),
                 (small / "sent.bin").string(), source.string(), "1011", (seen / "filler").string()},
                plat_test::spawnOptions({}, &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(waitFor([&] { return !partialFilesIn(seen); }));
    EXPECT_FALSE(fs::exists(seen / "sent.bin"));
    EXPECT_TRUE(fs::exists(seen / "filler"));
    EXPECT_TRUE(waitFor([&] {
        return readFile(data / "orvanta.log").find("Cannot write " + (small / "sent.bin").string()) != std::string::npos;
    }));
}
