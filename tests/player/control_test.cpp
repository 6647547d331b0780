// The real player driven by a show-control desk: TCP command lines and OSC
// datagrams play, step and stop the cues of a playlist built over HTTP, and
// the OSC status goes out to the configured peer, telling which cue of the
// playlist plays.
#include "ControlDesk.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

} // namespace

TEST_F(Control, TcpLinesAndOscDatagramsDriveTheCues)
{
    ASSERT_TRUE(loggedSoon("[OK] TCP Control serving on (127.0.0.1:" + std::to_string(tcpPort) + ")"));
    ASSERT_TRUE(loggedSoon("[OK] OSC Listening on (127.0.0.1:" + std::to_string(oscInPort) + ")"));
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    const std::string red = addStill("red.png", "red");
    const std::string green = addStill("green.png", "green");

    nettest::Client desk(tcpPort);
    ASSERT_TRUE(desk.send("hello\r\n"));
    EXPECT_EQ(desk.readLine(), "hallo\r\n");
    ASSERT_TRUE(desk.send("ver\r"));
    EXPECT_TRUE(desk.readLine().starts_with("Orvanta,"));

    ASSERT_TRUE(desk.send("play 2\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    EXPECT_TRUE(cueIs(green, "play"));
    ASSERT_TRUE(desk.send("play 1\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    EXPECT_TRUE(cueIs(red, "play"));
    ASSERT_TRUE(desk.send("seek 30.5\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    EXPECT_TRUE(waitFor([&] { return cueStatus().value("cue_time", 0.0) >= 30.5; }, 10));
    ASSERT_TRUE(desk.send("pause\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    EXPECT_TRUE(cueIs(red, "pause"));
    ASSERT_TRUE(desk.send("get cue\r"));
    const std::string cue = desk.readLine();
    EXPECT_TRUE(cue.starts_with("pause,1,")) << cue;
    EXPECT_EQ(std::count(cue.begin(), cue.end(), ','), 5) << cue;
    ASSERT_TRUE(desk.send("set vol 40\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    // The level as set, at once: not the one the status took at its last frame.
    ASSERT_TRUE(desk.send("get vol\r"));
    EXPECT_EQ(desk.readLine(), "40.0000\r\n");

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
    EXPECT_EQ(after.readLine(), "hallo\r\n");
    EXPECT_TRUE(plat::isAlive(pid));
}

TEST_F(Control, TheCueIndexIsThePlayingCuesPlaceInItsPlaylist)
{
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    addStill("red.png", "red");
    addStill("green.png", "green");
    const std::string blue = addStill("blue.png", "blue");
    nettest::Client desk(tcpPort);
    ASSERT_TRUE(desk.send("play 3\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    ASSERT_TRUE(cueIs(blue, "play"));
    // Asked long after the frame that started it: once the cue's own time,
    // the fourth field of the answer, has run for 0.3 s.
    std::string cue;
    EXPECT_TRUE(waitFor([&] {
        if (!desk.send("get cue\r"))
            return true;
        cue = desk.readLine();
        double time = 0;
        return std::sscanf(cue.c_str(), "%*[^,],%*d,%*d,%lf", &time) != 1 || time >= 0.3;
    }, 15)) << cue;
    EXPECT_TRUE(cue.starts_with("play,3,")) << cue;
    const auto dump = nettest::run({"sh", "-c", "oscdump -L " + std::to_string(oscOutPort) + " | head -n 5"});
    EXPECT_NE(dump.output.find("/show/cueindex i 3"), std::string::npos) << dump.output;
}

// A seek line without a value is a desk's slip, not a time: it is answered
// ERROR and the cue plays on from where it was rather than from its start.
TEST_F(Control, ASeekWithoutAValueIsRefusedAndLeavesTheTime)
{
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    const std::string red = addStill("red.png", "red");
    nettest::Client desk(tcpPort);
    ASSERT_TRUE(desk.send("play 1\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    ASSERT_TRUE(cueIs(red, "play"));
    ASSERT_TRUE(desk.send("seek 30.5\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    ASSERT_TRUE(waitFor([&] { return cueStatus().value("cue_time", 0.0) >= 30.5; }, 10));
    for (const char* line : {"seek", "seek ", "seek  ", "seek  5", "seek <"}) {
        ASSERT_TRUE(desk.send(std::string(line) + "\r"));
        EXPECT_EQ(desk.readLine(), "ERROR\r\n") << line;
    }
    // A pause goes through the message ring after anything the lines
    // before it posted: once it shows, so would a seek of theirs.
    ASSERT_TRUE(desk.send("pause\r"));
    EXPECT_EQ(desk.readLine(), "OK\r\n");
    ASSERT_TRUE(cueIs(red, "pause"));
    ASSERT_TRUE(desk.send("get cue\r"));
    const std::string cue = desk.readLine();
    double time = 0;
    ASSERT_EQ(std::sscanf(cue.c_str(), "%*[^,],%*d,%*d,%lf", &time), 1) << cue;
    EXPECT_GE(time, 30.5) << cue;
    EXPECT_TRUE(cue.starts_with("pause,1,")) << cue;
}
