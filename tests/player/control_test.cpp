// The real player driven by a show-control desk: TCP command lines and OSC
// datagrams play, step and stop the cues of a playlist built over HTTP, and
// the OSC status goes out to the configured peer.
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

class Control : public PlayerProcess {
protected:
    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        if (plat::searchPath("curl").empty() || plat::searchPath("convert").empty() ||
            plat::searchPath("oscsend").empty() || plat::searchPath("oscdump").empty())
            GTEST_SKIP() << "curl, ImageMagick or the liblo tools are missing";
        tcpPort = freePort();
        oscInPort = freePort();
        oscOutPort = freePort();
        writeConfig("<tcp_control><addr ip=\"127.0.0.1\" port=\"" + std::to_string(tcpPort) +
                    "\"/></tcp_control><osc_in prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"" +
                    std::to_string(oscInPort) + "\"/></osc_in><osc_out prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"" +
                    std::to_string(oscOutPort) + "\"/></osc_out>");
        pid = start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }

    json cueStatus() const { return curl("GET", "playlist/1/info").value(); }
    bool cueIs(const std::string& uid, const std::string& status) const
    {
        return waitFor([&] {
            const json s = cueStatus();
            return s.value("cue_uid", "") == uid && s.value("status", "") == status;
        }, 15);
    }
    std::string addStill(const std::string& name, const std::string& colour)
    {
        const std::string path = picture(name, {"-size", "160x120", "xc:" + colour});
        const Reply r = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", path}});
        EXPECT_EQ(r.status, 200) << r.body;
        const std::string uid = r.value().value("uid", "");
        EXPECT_EQ(post("playlist/1", {{"cmd", "update"}, {"uid", uid}, {"action", "length"},
                                      {"item", {{"length", "600"}}}})
                      .status,
                  200);
        return uid;
    }
    // One reply line with its CR LF.
    static std::string readLine(nettest::Client& c)
    {
        std::string line;
        while (!line.ends_with("\r\n")) {
            const std::string b = c.readExactly(1);
            if (b.empty())
                break;
            line += b;
        }
        return line;
    }
    void oscsend(const std::vector<std::string>& what) const
    {
        std::vector<std::string> argv{"oscsend", "127.0.0.1", std::to_string(oscInPort)};
        argv.insert(argv.end(), what.begin(), what.end());
        EXPECT_EQ(nettest::run(argv).exitCode, 0);
    }

    plat::Pid pid = 0;
    int tcpPort = 0;
    int oscInPort = 0;
    int oscOutPort = 0;
};

} // namespace

TEST_F(Control, TcpLinesAndOscDatagramsDriveTheCues)
{
    ASSERT_TRUE(logged("[OK] TCP Control serving on (127.0.0.1:" + std::to_string(tcpPort) + ")"));
    ASSERT_TRUE(logged("[OK] OSC Listening on (127.0.0.1:" + std::to_string(oscInPort) + ")"));
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    const std::string red = addStill("red.png", "red");
    const std::string green = addStill("green.png", "green");

    nettest::Client desk(tcpPort);
    ASSERT_TRUE(desk.send("hello\r\n"));
    EXPECT_EQ(readLine(desk), "hallo\r\n");
    ASSERT_TRUE(desk.send("ver\r"));
    EXPECT_TRUE(readLine(desk).starts_with("Orvanta,"));

    ASSERT_TRUE(desk.send("play 2\r"));
    EXPECT_EQ(readLine(desk), "OK\r\n");
    EXPECT_TRUE(cueIs(green, "play"));
    ASSERT_TRUE(desk.send("play 1\r"));
    EXPECT_EQ(readLine(desk), "OK\r\n");
    EXPECT_TRUE(cueIs(red, "play"));
    ASSERT_TRUE(desk.send("seek 30.5\r"));
    EXPECT_EQ(readLine(desk), "OK\r\n");
    EXPECT_TRUE(waitFor([&] { return cueStatus().value("cue_time", 0.0) >= 30.5; }, 10));
    ASSERT_TRUE(desk.send("pause\r"));
    EXPECT_EQ(readLine(desk), "OK\r\n");
    EXPECT_TRUE(cueIs(red, "pause"));
    ASSERT_TRUE(desk.send("get cue\r"));
    const std::string cue = readLine(desk);
    EXPECT_TRUE(cue.starts_with("pause,1,")) << cue;
    EXPECT_EQ(std::count(cue.begin(), cue.end(), ','), 5) << cue;
    ASSERT_TRUE(desk.send("set vol 40\r"));
    EXPECT_EQ(readLine(desk), "OK\r\n");
    EXPECT_TRUE(waitFor([&] {
        desk.send("get vol\r");
        return readLine(desk) == "40.0000\r\n";
    }, 10));

    // OSC: play with an int and with a float, then stop.
    oscsend({"/show/play", "i", "2"});
    EXPECT_TRUE(cueIs(green, "play"));
    oscsend({"/show/play", "f", "1.9"});
    EXPECT_TRUE(cueIs(red, "play"));
    oscsend({"/show/pause"});
    EXPECT_TRUE(cueIs(red, "pause"));

    // The status bundle of the main loop, read by a peer.
    const auto dump = nettest::run({"sh", "-c", "oscdump -L " + std::to_string(oscOutPort) + " | head -n 5"});
    for (const char* line : {"/show/cueindex i 1", "/show/cueframe i ", "/show/cuetime f ", "/show/cueduration f ",
                             "/show/status i 2"})
        EXPECT_NE(dump.output.find(line), std::string::npos) << line << "\n" << dump.output;
}

TEST_F(Control, FiftyDesksAtOnceAndHostileInputLeaveThePlayerServing)
{
    std::vector<std::unique_ptr<nettest::Client>> desks;
    for (int i = 0; i < 50; ++i) {
        desks.push_back(std::make_unique<nettest::Client>(tcpPort));
        ASSERT_TRUE(desks.back()->connected());
        ASSERT_TRUE(desks.back()->send("hello\r"));
    }
    for (auto& d : desks)
        EXPECT_EQ(d->readExactly(7), "hallo\r\n");
    desks.clear();

    nettest::Client huge(tcpPort);
    huge.send(std::string(1 << 20, 'a'));
    nettest::Client::End end;
    huge.readAll(10000, &end);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
    nettest::Client garbage(tcpPort);
    std::string bytes;
    for (int i = 0; i < 65536; ++i)
        bytes.push_back(static_cast<char>((i * 131) & 0xff));
    garbage.send(bytes);

    // An empty datagram and one whose string runs past its end.
    EXPECT_EQ(nettest::run({"python3", "-c",
                            "import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); "
                            "a=('127.0.0.1',int(sys.argv[1])); s.sendto(b'',a); s.sendto(b'/show/play',a); "
                            "s.sendto(b'#bundle\\0'+b'\\0'*8+b'\\x7f\\xff\\xff\\xff',a)",
                            std::to_string(oscInPort)})
                  .exitCode,
              0);

    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    const std::string red = addStill("red.png", "red");
    oscsend({"/show/play", "i", "1"});
    EXPECT_TRUE(cueIs(red, "play"));
    nettest::Client after(tcpPort);
    ASSERT_TRUE(after.send("hello\r"));
    EXPECT_EQ(readLine(after), "hallo\r\n");
    EXPECT_TRUE(plat::isAlive(pid));
}
