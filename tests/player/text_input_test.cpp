// The real player given text that is not UTF-8 at each of its inputs: the
// HTTP query and body, a TCP control line and an OSC datagram each refuse
// it, the show keeps what it had, and the edits that follow still reach
// the project file.
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

class TextInput : public PlayerProcess {
protected:
    TextInput() : PlayerProcess({"curl"}) {}

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        tcpPort = freePort();
        oscInPort = freePort();
        writeConfig("<tcp_control><addr ip=\"127.0.0.1\" port=\"" + std::to_string(tcpPort) +
                    "\"/></tcp_control><osc_in prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"" +
                    std::to_string(oscInPort) + "\"/></osc_in>");
        pid = start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }

    // The cue as the playlist reply gives it; an empty object when the
    // reply holds none.
    json cue(size_t index) const
    {
        const json list = curl("GET", "playlist/1").value();
        const auto items = list.find("items");
        if (items == list.end() || !items->is_array() || index >= items->size())
            return json::object();
        return (*items)[index];
    }
    std::string savedLabel(size_t index) const
    {
        const json saved = json::parse(readFile(data / "project" / "project.kdn"), nullptr, false);
        if (!saved.is_object() || !saved["playlist"].is_array() || saved["playlist"].empty())
            return "<no project file>";
        const json& items = saved["playlist"][0]["items"];
        return items.is_array() && index < items.size() ? items[index].value("label", "") : "<no cue>";
    }
    // The bytes of `datagram` (a Python bytes literal) to the OSC input.
    void sendOsc(const std::string& datagram) const
    {
        EXPECT_EQ(nettest::run({"python3", "-c",
                                "import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); "
                                "s.sendto(" + datagram + ",('127.0.0.1',int(sys.argv[1])))",
                                std::to_string(oscInPort)})
                      .exitCode,
                  0);
    }

    plat::Pid pid = 0;
    int tcpPort = 0;
    int oscInPort = 0;
};

} // namespace

TEST_F(TextInput, EachInputRefusesTextThatIsNotUtf8AndLaterEditsAreSaved)
{
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    const Reply added = post("playlist/1", {{"cmd", "add/pause"}, {"ipos", ""}});
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string uid = added.value().value("uid", "");
    ASSERT_FALSE(uid.empty()) << added.body;
    const auto setLabel = [&](const std::string& label) {
        return curl("POST", "playlist/1",
                    R"({"cmd":"update","uid":")" + uid + R"(","action":"label","item":{"label":")" + label + R"("}})");
    };
    ASSERT_EQ(setLabel("Act I").status, 200);

    // HTTP: the query of the report, and a cue label in a body.
    EXPECT_EQ(curl("GET", "verbose?dict=set&uid=" + uid + "&key=k&value=%ff%fe").status, 400);
    EXPECT_EQ(setLabel("Act\xff\xfe").status, 400);
    const Reply kept = curl("GET", "verbose?dict=get&uid=" + uid + "&key=k");
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.value().value("value", "?"), "") << kept.body;
    EXPECT_EQ(cue(0).value("label", ""), "Act I");

    // TCP: the line is answered as refused, and the session reads on.
    nettest::Client desk(tcpPort);
    ASSERT_TRUE(desk.send("set vol 1\xff" "5\rhello\r"));
    EXPECT_EQ(desk.readExactly(14), "ERROR\r\nhallo\r\n");

    // OSC: a stop whose address is not UTF-8 is dropped, and said so.
    sendOsc(R"(b'/show/stop\xff\x00,\x00\x00\x00')");
    EXPECT_TRUE(waitFor([&] {
        return logged("[ERROR] Engine : OSC datagram of 16 bytes: 1 message(s) dropped, malformed or not UTF-8");
    }, 10));

    // The show can still be read whole, and the next edit is saved.
    const Reply project = curl("GET", "project");
    EXPECT_EQ(project.status, 200);
    EXPECT_TRUE(json::parse(project.body, nullptr, false).is_object()) << project.body;
    const Reply edit = setLabel("Act II");
    EXPECT_EQ(edit.status, 200) << edit.body;
    EXPECT_TRUE(waitFor([&] { return savedLabel(0) == "Act II"; }, 10)) << savedLabel(0);
    EXPECT_TRUE(plat::isAlive(pid));
}
