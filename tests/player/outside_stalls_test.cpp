// What lies around the real player cannot freeze or end it: paths that
// name FIFOs.
#include "LoopbackClient.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

// The status of one request sent from the loopback address `source`; 0 when
// no answer came within `ms`.
int requestFrom(int port, const std::string& source, const std::string& method, const std::string& path,
                const std::string& body = "", int ms = 15000)
{
    nettest::Client c(port, source);
    std::string text = method + " /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (!c.connected() || !c.send(text))
        return 0;
    return statusOf(c.readHead(ms));
}

class OutsideStalls : public PlayerProcess {
protected:
    OutsideStalls() : PlayerProcess({"convert"}) {}

    // A show of one still that the start-up plays.
    void writeStillShow()
    {
        const std::string still = picture("still.png", {"-size", "64x48", "xc:red"});
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn",
                  projectJson(json::array({cueJson({"11", still, "600", kTarget, "media", 30.0, true})})).dump());
    }
    bool playing() const
    {
        return waitFor([&] { return curl("GET", "playlist/1/info").value().value("status", "") == "play"; }, 60);
    }
};

// Requests naming FIFOs, fourteen at once from each of three addresses, as
// a cue's media, a pause's picture, a cue's audio and a playlist's target:
// each is refused at once, and a desk at a fourth address is answered while
// the show plays on.
TEST_F(OutsideStalls, PathsNamingFifosAreRefusedAndHoldNoWorker)
{
    writeStillShow();
    fs::create_directories(data / "image");
    fs::create_directories(data / "target");
    const fs::path media = data / "image" / "clip.mov";
    const fs::path audio = data / "image" / "sound.wav";
    const fs::path target = data / "target" / "wall.hzx";
    for (const fs::path& f : {media, audio, target})
        ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_TRUE(playing());

    struct Ask {
        const char* what;
        std::string path;
        json body;
    };
    const std::vector<Ask> asks = {
        {"media", "playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", media.string()}}},
        {"pause", "playlist/1", {{"cmd", "add/pause"}, {"ipos", -1}, {"filepath", media.string()}}},
        {"audio", "playlist/1",
         {{"cmd", "update"}, {"uid", "11"}, {"action", "audio"},
          {"item", {{"audio_name", "sound"}, {"audio_path", audio.string()}}}}},
        {"target", "playlist/1/update",
         {{"action", "target"}, {"target_name", "wall"}, {"target_path", target.string()}}},
    };
    std::vector<std::thread> peers;
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    for (int a = 2; a <= 4; ++a) {
        for (int i = 0; i < 14; ++i) {
            const Ask& ask = asks[static_cast<size_t>(i) % asks.size()];
            peers.emplace_back([&, a, ask] {
                const int status =
                    requestFrom(port, "127.0.0." + std::to_string(a), "POST", ask.path, ask.body.dump());
                (status == 400 ? refused : other)++;
            });
        }
    }
    for (std::thread& t : peers)
        t.join();
    EXPECT_EQ(refused.load(), 42);
    EXPECT_EQ(other.load(), 0);
    // Nothing was stored: the cue has no audio, the playlist no target and
    // no cue was added.
    const json list = curl("GET", "playlist/1").value();
    ASSERT_TRUE(list.contains("items")) << list.dump();
    EXPECT_EQ(list["items"].size(), 1u) << list.dump();
    EXPECT_EQ(list["items"][0].value("audio_path", "?"), "");
    EXPECT_EQ(list.value("target_path", "?"), "");

    EXPECT_EQ(requestFrom(port, "127.0.0.5", "GET", "playlist/1/info", "", 5000), 200);
    EXPECT_TRUE(playing());
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 10), 0);
}

} // namespace
