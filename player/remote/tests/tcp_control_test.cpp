// The control line protocol: how lines read, and a session on the engine
// with raw TCP peers.
#include "RemoteFixture.h"
#include "remote/TcpControl.h"

#include <gtest/gtest.h>

#include <string>

using orx::remote::ControlCommand;
using orx::remote::parseControlLine;
using Kind = orx::remote::ControlCommand::Kind;

namespace {

TEST(TcpControlParse, LinesBecomeCommands)
{
    struct Case {
        const char* line;
        Kind kind;
        int cue = 0;
        const char* text = "";
        double level = 100;
    };
    const Case cases[] = {
        {"hello", Kind::Hello},
        {"HELLO", Kind::None},
        {"", Kind::None},
        {"ver", Kind::Ver},
        {"play 2", Kind::Play, 2},
        {"play", Kind::Play, 0},
        {"play x", Kind::Play, 0},
        {"play 99999999999999", Kind::Play, 2147483647},
        {"stop", Kind::Stop},
        {"pause", Kind::Pause},
        {"seek >5", Kind::Seek, 0, ">5"},
        {"seek <2.5", Kind::Seek, 0, "<2.5"},
        {"seek -1e308", Kind::Seek, 0, "-1e308"},
        {"seek 12", Kind::Seek, 0, "12"},
        // No value is no time: the engine would read it as the start.
        {"seek", Kind::Refused},
        {"seek ", Kind::Refused},
        {"seek  ", Kind::Refused},
        {"seek  5", Kind::Refused},
        {"seek <", Kind::Refused, 0, "<"},
        // A seek to no finite time would freeze the cue: refused.
        {"seek nan", Kind::Refused, 0, "nan"},
        {"seek inf", Kind::Refused, 0, "inf"},
        {"seek 1e999", Kind::Refused, 0, "1e999"},
        {"seek <1e999", Kind::Refused, 0, "<1e999"},
        {"seek >inf", Kind::Refused, 0, ">inf"},
        {"seek abc", Kind::Refused, 0, "abc"},
        {"seek 0x10", Kind::Refused, 0, "0x10"},
        {"seek 5x", Kind::Refused, 0, "5x"},
        {"get cue", Kind::GetCue},
        {"get vol", Kind::GetVol},
        {"get other", Kind::None},
        {"set vol", Kind::SetVol, 0, "", 100},
        {"set vol 42.5", Kind::SetVol, 0, "", 42.5},
        {"set vol 250", Kind::SetVol, 0, "", 100},
        {"set vol -3", Kind::SetVol, 0, "", 0},
        {"set vol .5", Kind::SetVol, 0, "", 0.5},
        {"set vol +4e1", Kind::SetVol, 0, "", 40},
        // What is no plain finite decimal number leaves the level alone.
        {"set vol abc", Kind::Refused},
        {"set vol inf", Kind::Refused},
        {"set vol -inf", Kind::Refused},
        {"set vol 1e999", Kind::Refused},
        {"set vol nan", Kind::Refused},
        {"set vol -nan", Kind::Refused},
        {"set vol 0x40", Kind::Refused},
        {"set vol 0x1p3", Kind::Refused},
        {"set vol  5", Kind::Refused},
        {"set vol  ", Kind::Refused},
        {"set vol 5x", Kind::Refused},
        {"set vol 1e", Kind::Refused},
        {"set vol .", Kind::Refused},
        {"set other 3", Kind::None},
        {"exit", Kind::Exit},
        {"quit", Kind::Exit},
    };
    for (const auto& c : cases) {
        const ControlCommand got = parseControlLine(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        if (got.kind != c.kind)
            continue;
        EXPECT_EQ(got.cue, c.cue) << c.line;
        EXPECT_EQ(got.text, c.text) << c.line;
        if (c.kind == Kind::SetVol) {
            EXPECT_EQ(got.level, c.level) << c.line;
        }
    }
}

class TcpControlTest : public remotetest::RemoteTest {
protected:
    void TearDown() override
    {
        remote.tcpServer.stop();
        RemoteTest::TearDown();
    }
    // comm_Start with one tcp_control entry on a free loopback port.
    int startTcp()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int wanted = nettest::freePort();
            {
                const orx::ShowLock lk(engine.showState());
                lk.config().tcpControl = {{"127.0.0.1", wanted}};
            }
            if (attempt == 0)
                startOnFreePort();
            else
                remote.tcpServer.start("127.0.0.1", wanted);
            const auto ports = remote.tcpServer.ports();
            if (!ports.empty())
                return ports.back();
        }
        return 0;
    }
};

TEST_F(TcpControlTest, RepliesToThePeer)
{
    const int tcp = startTcp();
    ASSERT_NE(tcp, 0);
    EXPECT_TRUE(lines.has("[OK] TCP Control serving on (127.0.0.1:" + std::to_string(tcp) + ")"));
    nettest::Client c(tcp);
    ASSERT_TRUE(c.send("hello\r\n"));
    EXPECT_EQ(c.readExactly(7), "hallo\r\n");
    // Unknown and upper-case lines get nothing: the next reply is hallo's.
    ASSERT_TRUE(c.send("HELLO\rget other\rhello\r"));
    EXPECT_EQ(c.readExactly(7), "hallo\r\n");
    ASSERT_TRUE(c.send("ver\r"));
    EXPECT_TRUE(c.readLine().starts_with("Orvanta,"));
    ASSERT_TRUE(c.send("play 99\rstop\rpause\rseek >5\r"));
    EXPECT_EQ(c.readExactly(16), "OK\r\nOK\r\nOK\r\nOK\r\n");
    ASSERT_TRUE(c.send("set vol 250\r"));
    EXPECT_EQ(c.readExactly(4), "OK\r\n");
    EXPECT_EQ(engine.showState().masterAudioLevel(), 100.0);
    ASSERT_TRUE(c.send("set vol 12.5\r"));
    EXPECT_EQ(c.readExactly(4), "OK\r\n");
    EXPECT_EQ(engine.showState().masterAudioLevel(), 12.5);
    // A volume that is no plain finite decimal number is one line of
    // refusal, and the level stays: a typo at a desk does not mute the show.
    for (const char* line : {"set vol nan", "set vol abc", "set vol 0x1p3", "set vol  5", "set vol 1e999",
                             "set vol -inf", "seek nan", "seek 1e999", "seek <inf"}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(c.send(std::string(line) + "\rhello\r"));
        EXPECT_EQ(c.readExactly(14), "ERROR\r\nhallo\r\n");
        EXPECT_EQ(engine.showState().masterAudioLevel(), 12.5);
    }
    // A line with bytes that are not UTF-8 is refused whole, rather than
    // read as the command its other bytes make; the session goes on.
    ASSERT_TRUE(c.send("set vol 1\xff" "5\rset vol 2\xC3\r"));
    EXPECT_EQ(c.readExactly(14), "ERROR\r\nERROR\r\n");
    EXPECT_EQ(engine.showState().masterAudioLevel(), 12.5);
    ASSERT_TRUE(c.send("hello \xC3\xA9\r"));
    EXPECT_EQ(c.readExactly(7), "hallo\r\n") << "well-formed UTF-8 bytes are dropped as before";
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueStatus().status = "pause";
        lk.cueStatus().cueIndex = 2;
        lk.cueStatus().frameIndex = 75;
        lk.cueStatus().time = 3.0f;
        lk.cueStatus().length = 10.5f;
        lk.cueStatus().fps = 25.0f;
        lk.cueStatus().audioLevel = 80.0f;
    }
    ASSERT_TRUE(c.send("get cue\r"));
    const std::string cue = "pause,3,75,3.0000,10.5000,25.0000\r\n";
    EXPECT_EQ(c.readExactly(cue.size()), cue);
    // The master level as set, not the status's copy of it.
    ASSERT_TRUE(c.send("get vol\r"));
    EXPECT_EQ(c.readExactly(9), "12.5000\r\n");
    ASSERT_TRUE(c.send("quit\r"));
    nettest::Client::End end;
    c.readAll(5000, &end);
    EXPECT_EQ(end, nettest::Client::End::Closed);
}

TEST_F(TcpControlTest, HostileBytesEndOnlyTheirSession)
{
    const int tcp = startTcp();
    ASSERT_NE(tcp, 0);
    nettest::Client garbage(tcp);
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.push_back(static_cast<char>((i * 131) & 0xff));
    garbage.send(bytes);
    nettest::Client huge(tcp);
    huge.send(std::string(1 << 20, 'a'));
    nettest::Client::End end;
    huge.readAll(10000, &end);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
    nettest::Client after(tcp);
    ASSERT_TRUE(after.send("hello\r"));
    EXPECT_EQ(after.readExactly(7), "hallo\r\n");
}

} // namespace
