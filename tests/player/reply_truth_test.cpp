// The real player tells what happened: every control line is answered, a
// refused edit leaves nothing behind, a show file that needed mending says
// so, and a configuration it cannot serve with is reported rather than run
// in silence.
#include "LoopbackClient.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

// A listener on 127.0.0.1:`port` that keeps the port from the player.
class PortHolder {
public:
    explicit PortHolder(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~PortHolder()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class ReplyTruth : public PlayerProcess {
protected:
    ReplyTruth() : PlayerProcess({"curl"}) {}

    // config.xml with the HTTP entry on `port` (service on `servicePort`),
    // `folders` and `extra` inside the root.
    void configure(int httpPort, int servicePort, const std::string& folders, const std::string& extra = "")
    {
        port = httpPort;
        writeFile(data / "config.xml", "<orx><folders>" + folders + "</folders>" + extra +
                                           "<http_server><addr ip=\"127.0.0.1\" orvanta_port=\"" +
                                           std::to_string(httpPort) + "\" service_port=\"" +
                                           std::to_string(servicePort) + "\"/></http_server></orx>");
    }
    std::string dataFolders() const
    {
        const std::string d = data.string();
        return "<media>" + d + "/image</media><target>" + d + "/target</target><project>" + d +
               "/project</project>";
    }
    // The number of log lines that hold `text`.
    size_t logCount(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : log())
            n += line.find(text) != std::string::npos;
        return n;
    }
    bool startAndServe()
    {
        pid = start({});
        return pid && ready() && served();
    }

    plat::Pid pid = 0;
};

// The first text frame of the service's status stream on `servicePort`.
std::string serviceStatus(int servicePort)
{
    std::string frame;
    waitFor([&] {
        nettest::Client client(servicePort);
        if (!client.connected() ||
            !client.send("GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n") ||
            statusOf(client.readHead(5000)) != 101)
            return false;
        const std::string head = client.readExactly(2, 5000);
        if (head.size() != 2)
            return false;
        frame = client.readExactly(static_cast<uint8_t>(head[1]) & 0x7F, 5000);
        return !frame.empty();
    }, 20.0);
    return frame;
}

} // namespace

TEST_F(ReplyTruth, EveryVolumeLineIsAnswered)
{
    const int tcpPort = freePort();
    configure(freePort(), freePort(), dataFolders(),
              "<tcp_control><addr ip=\"127.0.0.1\" port=\"" + std::to_string(tcpPort) + "\"/></tcp_control>");
    ASSERT_TRUE(startAndServe());
    nettest::Client desk(tcpPort);
    ASSERT_TRUE(desk.connected());
    struct Case {
        const char* line;
        const char* reply;
        const char* level; // get vol's answer after it, once a frame copied it
    };
    // A value that is no plain finite decimal number is refused in one line
    // and leaves the level as it was: a typo at a desk does not mute the show.
    const Case cases[] = {
        {"set vol 40", "OK", "40.0000"},     {"set vol nan", "ERROR", "40.0000"}, {"set vol inf", "ERROR", "40.0000"},
        {"set vol -nan", "ERROR", "40.0000"}, {"set vol 1e999", "ERROR", "40.0000"},
        {"set vol 0x40", "ERROR", "40.0000"}, {"set vol -inf", "ERROR", "40.0000"},
        {"set vol abc", "ERROR", "40.0000"}, {"set vol  7", "ERROR", "40.0000"}, {"set vol 250", "OK", "100.0000"},
        {"set vol", "OK", "100.0000"},        {"set vol -3", "OK", "0.0000"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(desk.send(std::string(c.line) + "\r"));
        EXPECT_EQ(desk.readLine(5000), std::string(c.reply) + "\r\n") << c.line;
        std::string level;
        EXPECT_TRUE(waitFor([&] {
            if (!desk.send("get vol\r"))
                return false;
            level = desk.readLine(5000);
            return level == std::string(c.level) + "\r\n";
        }, 10.0)) << c.line << " -> " << level;
    }
}

TEST_F(ReplyTruth, ACustomTargetThatCannotBeSavedIsNotKept)
{
    // No target folder: the sets have nowhere to go.
    const std::string d = data.string();
    configure(freePort(), freePort(), "<media>" + d + "/image</media><project>" + d + "/project</project>");
    ASSERT_TRUE(startAndServe());
    const json wall = {{"name", "wall"}, {"x", 0}, {"y", 0}, {"w", 640}, {"h", 480}};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const Reply r = post("project/custom_target/add", wall);
        EXPECT_EQ(r.status, 500) << attempt;
        EXPECT_EQ(r.value().value("error", ""), "Cannot write the custom targets (no target folder is set)") << r.body;
        EXPECT_EQ(logCount("Cannot create folder ()"), static_cast<size_t>(attempt));
    }
    EXPECT_EQ(logCount("wall already exists"), 0u);
}

TEST_F(ReplyTruth, CuesSharingAUidGetFreshOnesAndTheOperatorIsTold)
{
    configure(freePort(), freePort(), dataFolders());
    json cues = json::array();
    for (const char* uid : {"11", "11", "12", "11"})
        cues.push_back(cueJson({.uid = uid, .media = "$[proc]/blank", .length = "10", .target = "", .type = "pause"}));
    writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
    ASSERT_TRUE(startAndServe());

    json info;
    EXPECT_TRUE(waitFor([&] {
        info = curl("GET", "playlist/1/info").value();
        return info.value("sys_message", "").find("11 is now") != std::string::npos;
    }, 20.0)) << info;
    const json list = curl("GET", "playlist/1").value();
    std::vector<std::string> uids;
    for (const json& item : list.value("items", json::array()))
        uids.push_back(item.value("uid", ""));
    ASSERT_EQ(uids.size(), 4u) << list;
    EXPECT_EQ(uids[0], "11");
    EXPECT_EQ(uids[2], "12");
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 4u) << list;
    EXPECT_EQ(logCount("Cue uid (11) is held twice"), 2u);
}

TEST_F(ReplyTruth, PortsOutOfRangeAreReportedAndTheDefaultsTaken)
{
    // A foreign address: whatever port it gets, nothing here listens on it.
    configure(freePort(), freePort(), dataFolders(),
              "<tcp_control><addr ip=\"192.0.2.1\" port=\"-5\"/></tcp_control>"
              "<osc_in><addr ip=\"192.0.2.1\" port=\"70000\"/></osc_in>");
    std::string config = readFile(data / "config.xml");
    config.insert(config.find("</http_server>"), "<addr ip=\"192.0.2.1\" orvanta_port=\"99999\"/>");
    writeFile(data / "config.xml", config);
    ASSERT_TRUE(startAndServe());
    EXPECT_GT(logCount("The port orvanta_port=\"99999\" of 192.0.2.1 is out of range (1 to 65535); the default 80 "
                       "is used"),
              0u);
    EXPECT_GT(logCount("The port port=\"-5\" of 192.0.2.1 is out of range (1 to 65535); the default 8000 is used"),
              0u);
    EXPECT_GT(logCount("The port port=\"70000\" of 192.0.2.1 is out of range (1 to 65535); the default 1337 is used"),
              0u);
    EXPECT_EQ(logCount("Cannot serve on (192.0.2.1:80)"), 1u);
}

TEST_F(ReplyTruth, APlayerThatCanListenNowhereSaysSoAndIsNotServing)
{
    if (!fs::exists(plat::programFolder() + "/Orvanta_Service"))
        GTEST_SKIP() << "the service is not built";
    const int httpPort = freePort();
    const int servicePort = freePort();
    const std::string said = "Cannot serve on any HTTP address: the player cannot be reached";
    struct Case {
        bool portTaken;
        const char* status;
    };
    for (const Case& c : {Case{true, "offline"}, Case{false, "online"}}) {
        SCOPED_TRACE(c.portTaken ? "port taken" : "port free");
        PortHolder holder(c.portTaken ? httpPort : freePort());
        ASSERT_TRUE(holder.held());
        fs::remove(data / "url");
        fs::remove(home / "player.out");
        configure(httpPort, servicePort, dataFolders());
        pid = start({});
        ASSERT_TRUE(ready());
        EXPECT_EQ(served(), !c.portTaken);
        EXPECT_EQ(logCount(said), c.portTaken ? 1u : 0u);
        EXPECT_EQ(readFile(home / "player.out").find(said) != std::string::npos, c.portTaken);
        EXPECT_EQ(serviceStatus(servicePort),
                  std::string(R"({"status_orvanta":")") + c.status + R"(","status_service":"online"})");
        end(pid);
        fs::remove(data / "orvanta.log");
    }
}

// The cue route answers 400 to a body it cannot read, and changes nothing:
// a desk's broken request never reads as done.
TEST_F(ReplyTruth, TheCueRouteRefusesWhatItCannotReadAndChangesNothing)
{
    configure(freePort(), freePort(), dataFolders());
    ASSERT_TRUE(startAndServe());
    const auto level = [&] { return curl("GET", "playlist/1/info").value().value("audio_level", -1.0); };
    ASSERT_EQ(curl("POST", "playlist/1/cue", R"({"cmd":"audio_level","audio_level":40})").status, 200);
    ASSERT_TRUE(waitFor([&] { return level() == 40.0; }, 10)) << level();
    const char* bodies[] = {
        "garbage",
        R"({"cmd":"stop")",
        "[1,2]",
        R"("stop")",
        R"({"cmd":"audio_level","audio_level":1e999999})",
        R"({"cmd":"audio_level","audio_level":NaN})",
        R"({"cmd":"audio_level","audio_level":Infinity})",
        R"({"cmd":"audio_level","audio_level":"30"})",
        R"({"cmd":"audio_level","audio_level":null})",
        R"({"cmd":"seek","cue_time":1e999})",
    };
    for (const char* body : bodies) {
        const Reply reply = curl("POST", "playlist/1/cue", body);
        EXPECT_EQ(reply.status, 400) << body << " -> " << reply.body;
    }
    // A later good request is carried out after them, so the level read
    // then would show any bad one that had been.
    ASSERT_EQ(curl("POST", "playlist/1/cue", R"({"cmd":"stop"})").status, 200);
    EXPECT_EQ(level(), 40.0);
}

// A level text that is not wholly a plain decimal number would read as 0
// and mute the show: each route that keeps a level refuses it and keeps the
// level it had.
TEST_F(ReplyTruth, LevelsThatAreNoPlainNumberAreRefusedAndChangeNothing)
{
    configure(freePort(), freePort(), dataFolders());
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cueJson({.uid = "11", .media = "$[proc]/blank", .length = "600",
                                                .target = "", .type = "pause"})}))
                  .dump());
    ASSERT_TRUE(startAndServe());
    const auto listLevel = [&](const std::string& level) {
        return json{{"action", "audio_level"}, {"audio_level", level}};
    };
    const auto cueLevel = [&](const std::string& level) {
        return json{{"cmd", "update"}, {"uid", "11"}, {"action", "audio_level"}, {"item", {{"audio_level", level}}}};
    };
    ASSERT_EQ(post("playlist/1/update", listLevel("40")).status, 200);
    ASSERT_EQ(post("project/update", listLevel("60")).status, 200);
    ASSERT_EQ(post("playlist/1", cueLevel("70")).status, 200);
    for (const char* level : {"abc", "5x", " 5", "0x40"}) {
        EXPECT_EQ(post("playlist/1/update", listLevel(level)).status, 400) << level;
        EXPECT_EQ(post("project/update", listLevel(level)).status, 400) << level;
        EXPECT_EQ(post("playlist/1", cueLevel(level)).status, 400) << level;
    }
    const json list = curl("GET", "playlist/1").value();
    EXPECT_EQ(list.value("audio_level", ""), "40") << list;
    ASSERT_EQ(list.value("items", json::array()).size(), 1u) << list;
    EXPECT_EQ(list["items"][0].value("audio_level", ""), "70") << list;
    const json project = curl("GET", "project").value();
    EXPECT_EQ(project.value("audio_level", ""), "60");
}

// An add whose cue another desk empties away before its media loaded is
// answered once the cue is gone, and says so, rather than after a long wait
// with a uid that no playlist holds. The other desk empties the playlist as
// soon as it sees the new cue in it.
TEST_F(ReplyTruth, AnAddWhoseCueIsEmptiedAwayIsAnsweredWithoutAWait)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    configure(freePort(), freePort(), dataFolders());
    ASSERT_TRUE(startAndServe());
    const std::string clip =
        encoded("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p"});
    const auto request = [&](const std::string& head) {
        nettest::Client client(port);
        if (!client.connected() || !client.send(head + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n"))
            return std::string();
        return client.readAll(5000);
    };
    size_t gone = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        std::atomic<bool> added{false};
        std::thread other([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!added && std::chrono::steady_clock::now() < until) {
                if (request("GET /playlist/1 HTTP/1.1\r\n").find("\"items\":[{") != std::string::npos) {
                    request("POST /playlist/1/empty HTTP/1.1\r\nContent-Length: 0\r\n");
                    return;
                }
            }
        });
        const auto asked = std::chrono::steady_clock::now();
        const Reply add = post("playlist/1", {{"cmd", "add/media"}, {"filepath", clip}}, "add");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        added = true;
        other.join();
        // The wait for a load lasts 10 s; an answer this late is one.
        EXPECT_LT(seconds, 6.0) << add.body;
        ASSERT_TRUE(add.status == 200 || add.status == 409) << add.status << " " << add.body;
        if (add.status == 409) {
            ++gone;
            const std::string uid = add.value().value("uid", "");
            EXPECT_EQ(add.value().value("error", ""), "The cue (" + uid + ") was removed before its media loaded");
            EXPECT_EQ(curl("GET", "playlist/1").body.find("\"" + uid + "\""), std::string::npos);
        }
    }
    std::printf("%zu of 8 adds found their cue emptied away\n", gone);
}
