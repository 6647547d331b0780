// The real player given text that is not UTF-8 at each of its inputs: the
// HTTP query and body, an upload's file name, a TCP control line and an OSC
// datagram each refuse it, the show keeps what it had, and the edits that
// follow still reach the project file. Paths with a NUL character in them
// are refused as well.
#include "ControlDesk.h"
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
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
        writeConfig(deskInputs(tcpPort, oscInPort));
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

    // The status of an upload of "bytes" named `name` (written as it is,
    // quoted) into `folder`.
    int upload(const fs::path& folder, const std::string& name) const
    {
        const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n" +
                                 json{{"path", folder.string()}}.dump() +
                                 "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                                 "\"\r\nContent-Type: application/octet-stream\r\n\r\nbytes\r\n--XyZ--\r\n";
        nettest::Client client(port);
        if (!client.send("POST /op/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                         "boundary=XyZ\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body))
            return 0;
        return statusOf(client.readAll(10000));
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

TEST_F(TextInput, UploadNamesThatAreNotUtf8AreRefusedAndNothingIsStored)
{
    const fs::path folder = data / "image";
    fs::create_directories(folder);
    const std::pair<const char*, std::string> names[] = {
        {"overlong slash", "bad\xC0\xAF.txt"},
        {"overlong, three bytes", "bad\xE0\x80\xAF.txt"},
        {"a surrogate", "bad\xED\xA0\x80.txt"},
        {"a five-byte form", "bad\xF8\x88\x80\x80\x80.txt"},
        {"a six-byte form", "bad\xFC\x84\x80\x80\x80\x80.txt"},
        {"above U+10FFFF", "bad\xF4\x90\x80\x80.txt"},
        {"a lone C3", "bad\xC3.txt"},
        {"FE FF", "bad\xFE\xFF.txt"},
        {"a sequence cut at the end", "bad\xE2\x82"},
    };
    for (const auto& [what, name] : names) {
        SCOPED_TRACE(what);
        EXPECT_EQ(upload(folder, name), 400);
    }
    // A refused upload's staging file goes just after the reply.
    EXPECT_TRUE(waitFor([&] { return fs::is_empty(folder); }, 10)) << "something was stored";
    EXPECT_EQ(upload(folder, "caf\xC3\xA9.txt"), 200);
    EXPECT_EQ(readFile(folder / "caf\xC3\xA9.txt"), "bytes");
    EXPECT_TRUE(plat::isAlive(pid));
}

TEST_F(TextInput, PathsWithANulCharacterAreRefusedAndNotStored)
{
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    const Reply added = post("playlist/1", {{"cmd", "add/pause"}, {"ipos", ""}});
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string uid = added.value().value("uid", "");
    const std::string nul("clip\0.mp4", 9);
    struct Case {
        const char* route;
        json body;
    };
    const Case cases[] = {
        {"playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", nul}}},
        {"playlist/1", {{"cmd", "add/pause"}, {"ipos", ""}, {"filepath", nul}}},
        {"playlist/1", {{"cmd", "update"}, {"uid", uid}, {"action", "target"},
                        {"item", {{"target_name", "t"}, {"target_path", nul}}}}},
        {"playlist/1", {{"cmd", "update"}, {"uid", uid}, {"action", "audio"},
                        {"item", {{"audio_name", "a"}, {"audio_path", nul}}}}},
        {"playlist/1", {{"cmd", "update"}, {"uid", uid}, {"action", "all"},
                        {"item", {{"uid", uid}, {"type", "media"}, {"media_path", nul}}}}},
        {"playlist/1/update", {{"action", "target"}, {"target_name", "t"}, {"target_path", nul}}},
        {"project/update", {{"action", "target"}, {"target_name", "t"}, {"target_path", nul}}},
        {"project/save", {{"path", (data / "project" / nul).string()}}},
        {"sys/config/folder/media/add", {{"folder", nul}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
        EXPECT_EQ(post(c.route, c.body).status, 400);
    }
    const std::string show = curl("GET", "project").body;
    EXPECT_EQ(show.find("clip"), std::string::npos) << show;
    EXPECT_EQ(readFile(data / "config.xml").find("clip"), std::string::npos);
    EXPECT_TRUE(fs::exists(data / "project" / "project.kdn"));
    EXPECT_EQ(readFile(data / "project" / "project.kdn").find("clip"), std::string::npos);
    EXPECT_TRUE(plat::isAlive(pid));
}
