// The descriptors the real player holds follow what it works on now, not
// the size of its show or the requests it has answered: a show of many GPU
// video cues plays under a low descriptor limit, and edits that change
// nothing leave nothing open behind them.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

size_t descriptorsOf(plat::Pid pid)
{
    std::error_code ec;
    const fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(fds, fs::directory_iterator()));
}

// A connection to the player made by the test itself, so that it is
// accepted before the player's descriptors run out and asked afterwards.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // Whether the player has taken the connection off its listener: the
    // system's table names the socket of an accepted connection (one still
    // waiting to be accepted has none).
    bool accepted(int port) const
    {
        sockaddr_in self{};
        socklen_t length = sizeof self;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length) != 0)
            return false;
        char ours[16], theirs[16];
        std::snprintf(ours, sizeof ours, ":%04X", port);
        std::snprintf(theirs, sizeof theirs, ":%04X", ntohs(self.sin_port));
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                if (local.ends_with(ours) && remote.ends_with(theirs))
                    return inode != "0";
            }
        }
        return false;
    }
    bool send(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& type = "application/json") const
    {
        const std::string request = method + " /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                                    type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                    body;
        return ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    // The status and body of the reply, read to the connection's end.
    std::pair<int, std::string> reply() const
    {
        timeval wait{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        const size_t space = text.find(' ');
        const size_t end = text.find("\r\n\r\n");
        if (space == std::string::npos || end == std::string::npos)
            return {0, text};
        return {std::atoi(text.c_str() + space + 1), text.substr(end + 4)};
    }

private:
    int fd_;
    bool connected_ = false;
};

class Descriptors : public PlayerProcess {
protected:
    Descriptors() : PlayerProcess({"ffmpeg"}) {}

    // A player whose descriptors are to run short, once its GL start has
    // opened what it opens.
    plat::Pid startForShortage()
    {
        writeConfig();
        plat::Pid pid = 0;
        {
            std::vector<std::unique_ptr<plat_test::ScopedEnv>> sanitizer;
#ifdef ORX_UBSAN_READS_SUPPRESSIONS
            // The vptr check probes memory through a pipe, which no descriptor
            // is left for here: its reports are silenced for this player.
            const fs::path suppressions = fs::path(home.str()) / "ubsan.supp";
            writeFile(suppressions, "signed-integer-overflow:ubsan-reads-suppressions\nvptr:*\n");
            const auto options = [](const char* name, const std::string& more) {
                const char* had = std::getenv(name);
                return std::make_unique<plat_test::ScopedEnv>(name, ((had ? had + std::string(":") : "") + more).c_str());
            };
            sanitizer.push_back(std::make_unique<plat_test::ScopedEnv>("LD_PRELOAD", ORX_UBSAN_READS_SUPPRESSIONS));
            sanitizer.push_back(options("ASAN_OPTIONS", "verify_asan_link_order=0"));
            sanitizer.push_back(options("UBSAN_OPTIONS", "suppressions=" + suppressions.string()));
#endif
            pid = start({});
        }
        EXPECT_TRUE(ready());
        EXPECT_TRUE(served());
        EXPECT_TRUE(waitFor([&] {
            const std::vector<std::string> lines = log();
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.starts_with("[END  ] Engine : gl_OnCreate()"); });
        }));
        return pid;
    }
    // Sets the player's soft limit to `spare` descriptors above the lowest
    // free one (where they run out); the hard limit stays. The limit it had.
    static rlimit limitTo(plat::Pid pid, rlim_t spare)
    {
        rlimit had{};
        EXPECT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &had), 0);
        rlim_t lowestFree = 0;
        while (fs::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(lowestFree)))
            ++lowestFree;
        const rlimit out{lowestFree + spare, had.rlim_max};
        EXPECT_EQ(::prlimit(pid, RLIMIT_NOFILE, &out, nullptr), 0);
        return had;
    }

    // A HAP clip of a few frames.
    std::string hapClip(const std::string& name)
    {
        return encoded(name, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", "250", "-c:v", "hap"});
    }
};

// A show of more HAP cues than the player may hold descriptors opens,
// takes one cue more, saves it and plays its cues: a cue holds its file
// open only while it plays.
TEST_F(Descriptors, AShowOfManyHapCuesPlaysUnderALowLimit)
{
    constexpr int kCues = 150;
    descriptorLimit = 128;
    const std::string clip = hapClip("clip.mov");
    json cues = json::array();
    for (int i = 0; i < kCues; ++i)
        cues.push_back(cueJson({std::to_string(100 + i), clip, "", kTarget}));
    writeConfig();
    writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_TRUE(logged("Descriptors   : 128 at once (soft limit; 128 at the start, hard limit 128)"));

    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", clip}});
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string uid = added.value().value("uid", "");
    EXPECT_NE(readFile(data / "project" / "project.kdn").find("\"uid\":\"" + uid + "\""), std::string::npos)
        << "saved";
    const std::pair<int, std::string> plays[] = {{0, "100"}, {kCues - 1, std::to_string(100 + kCues - 1)}, {kCues, uid}};
    for (const auto& [index, played] : plays) {
        SCOPED_TRACE(played);
        EXPECT_EQ(curl("GET", "verbose?playitem=" + std::to_string(index)).status, 200);
        EXPECT_TRUE(statusIs(played, "play"));
    }
    EXPECT_LT(descriptorsOf(pid), size_t{100});
}

// Target edits of a playlist that is not there, each naming another
// calibration file: answered 404, they leave the player's descriptors
// where they were.
TEST_F(Descriptors, EditsThatChangeNothingLeaveNoDescriptorBehind)
{
    writeConfig();
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    constexpr int kEdits = 150;
    for (int i = 0; i < kEdits; ++i)
        writeFile(data / "target" / ("t" + std::to_string(i) + ".hzx"), "not much of a calibration");
    const size_t before = descriptorsOf(pid);
    ASSERT_GT(before, 0u);
    for (int i = 0; i < kEdits; ++i) {
        const std::string path = (data / "target" / ("t" + std::to_string(i) + ".hzx")).string();
        ASSERT_EQ(post("playlist/999/update", {{"action", "target"}, {"target_name", "t"}, {"target_path", path}})
                      .status,
                  404)
            << i;
    }
    EXPECT_LE(descriptorsOf(pid), before + 4) << "from " << before;
}

// When the player's descriptors run out, its first add (the first media
// open) is answered 500 with what it lacks and ends nothing, a save 500
// naming the file and why, the failing accepts are logged once per run of
// them, and once descriptors come back it takes connections and adds and
// saves again.
TEST_F(Descriptors, RunningOutIsSaidTrulyAndServingResumes)
{
    const std::string clip = hapClip("clip.mov");
    const plat::Pid pid = startForShortage();
    ASSERT_FALSE(HasFailure());

    const Connection adding(port), saving(port);
    ASSERT_TRUE(adding.connected() && saving.connected());
    ASSERT_TRUE(waitFor([&] { return adding.accepted(port) && saving.accepted(port); })) << "accepted";
    // Where the player's run out; a limit of 0 would refuse even a poll of
    // one descriptor.
    const rlimit had = limitTo(pid, 0);

    // A connection arriving now waits until descriptors come back. It asks
    // only then: were it taken meanwhile, its answer would free a
    // descriptor the save below could have.
    const Connection waiting(port);
    ASSERT_TRUE(waiting.connected());
    const std::string refused = "[ERROR] orx::net::Socket : accept() - err=24 (Too many open files)";
    EXPECT_TRUE(loggedSoon(refused));
    ASSERT_TRUE(adding.send("POST", "playlist/1", json{{"cmd", "add/media"}, {"ipos", -1}, {"filepath", clip}}.dump()));
    const auto [addStatus, addBody] = adding.reply();
    EXPECT_EQ(addStatus, 500) << addBody;
    EXPECT_NE(addBody.find("Too many open files"), std::string::npos) << addBody;
    EXPECT_EQ(addBody.find("no media kind"), std::string::npos) << addBody;
    // The answered connection's descriptor is the player's again: out with
    // it too.
    EXPECT_TRUE(waitFor([&] { return !adding.accepted(port); }));
    limitTo(pid, 0);
    ASSERT_TRUE(saving.send("POST", "project/save", "{}"));
    const auto [saveStatus, saveBody] = saving.reply();
    EXPECT_EQ(saveStatus, 500) << saveBody;
    const json saveError = json::parse(saveBody, nullptr, false);
    const std::string notWritten = saveError.is_object() ? saveError.value("error", "") : "";
    EXPECT_EQ(notWritten.rfind("Cannot write project file " + (data / "project" / "project.kdn").string(), 0), 0u)
        << saveBody;
    EXPECT_NE(notWritten.find("Too many open files"), std::string::npos) << saveBody;
    EXPECT_TRUE(plat::isAlive(pid));

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &had, nullptr), 0);
    const std::string cameBack = "[OK] orx::net::Socket : accept() - descriptors came back: connections are taken again";
    EXPECT_TRUE(loggedSoon(cameBack));
    ASSERT_TRUE(waiting.send("GET", "playlist/1/info"));
    const auto [waitedStatus, waitedBody] = waiting.reply();
    EXPECT_EQ(waitedStatus, 200) << waitedBody;
    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", clip}});
    EXPECT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(post("project/save", json::object()).status, 200);
    // Once per run of failures: a connection the player closed meanwhile
    // (an answered add) may let one accept through, and a new run begins.
    const std::vector<std::string> lines = log();
    EXPECT_GE(countLogged(lines, refused), 1u);
    EXPECT_EQ(countLogged(lines, refused), countLogged(lines, cameBack));
}

} // namespace

namespace {

// A multipart upload of `bytes` as `name` into `folder`.
std::string uploadForm(const fs::path& folder, const std::string& name, const std::string& bytes)
{
    return "--XyZ\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n" + json{{"path", folder.string()}}.dump() +
           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
}

constexpr const char* kForm = "multipart/form-data; boundary=XyZ";

} // namespace

// Uploads with few descriptors to spare: one the limit allows (a few
// descriptors, however deep its folder) is written whole; one it does not
// is answered 500 naming the file and the true reason, and the log counts
// the bytes that came.
TEST_F(Descriptors, UploadsUnderAShortageAreWrittenWholeOrSayWhyNot)
{
    const plat::Pid pid = startForShortage();
    ASSERT_FALSE(HasFailure());
    const fs::path folder = data / "image" / "a" / "b" / "c";
    fs::create_directories(folder);
    const Connection allowed(port), refused(port);
    ASSERT_TRUE(allowed.connected() && refused.connected());
    ASSERT_TRUE(waitFor([&] { return allowed.accepted(port) && refused.accepted(port); })) << "accepted";

    const rlimit had = limitTo(pid, 4);
    ASSERT_TRUE(allowed.send("POST", "op/upload", uploadForm(folder, "whole.txt", "12345"), kForm));
    const auto [allowedStatus, allowedBody] = allowed.reply();
    EXPECT_EQ(allowedStatus, 200) << allowedBody;
    EXPECT_EQ(readFile(folder / "whole.txt"), "12345");

    limitTo(pid, 0);
    ASSERT_TRUE(refused.send("POST", "op/upload", uploadForm(folder, "short.txt", "12345"), kForm));
    const auto [refusedStatus, refusedBody] = refused.reply();
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &had, nullptr), 0);
    EXPECT_EQ(refusedStatus, 500) << refusedBody;
    const json why = json::parse(refusedBody, nullptr, false);
    EXPECT_EQ(why.is_object() ? why.value("error", "") : "",
              "Cannot write " + (folder / "short.txt").string() + ": Too many open files")
        << refusedBody;
    EXPECT_FALSE(fs::exists(folder / "short.txt"));
    const auto logged = [&](const std::string& part) {
        const std::vector<std::string> lines = log();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    // The log's writer thread writes the line a moment after the reply.
    EXPECT_TRUE(waitFor([&] { return logged("Write 5 bytes to " + (folder / "short.txt").string()); }));
    EXPECT_FALSE(logged("Write 0 bytes"));
    EXPECT_TRUE(plat::isAlive(pid));
}
