// What the tests of a slow or stalled disk under the player share: a show of
// one still that the start-up plays, the player started with the library
// that slows or holds its disk preloaded, and requests sent from a desk's
// own loopback address.
#pragma once
#include "LoopbackClient.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace playertest {

// Sends one request on `c`; false when it is not connected or the request
// could not be sent.
inline bool sendRequest(nettest::Client& c, const std::string& method, const std::string& path,
                        const std::string& body)
{
    std::string text = method + " /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return c.connected() && c.send(text);
}

class SlowDiskPlayer : public PlayerProcess {
protected:
    SlowDiskPlayer() : PlayerProcess({"convert"}) {}

    static constexpr const char* kStillTarget = "$[kalx]/[custom]/100,100,320,240";

    // A show of one still that the start-up plays.
    void writeStillShow()
    {
        const std::string still = picture("still.png", {"-size", "64x48", "xc:red"});
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn",
                  projectJson(nlohmann::json::array({cueJson({"11", still, "600", kStillTarget, "media", 30.0, true})}))
                      .dump());
    }
    bool playing() const
    {
        return waitFor([&] { return curl("GET", "playlist/1/info").value().value("status", "") == "play"; }, 60);
    }
    // The player with the library that slows or holds its disk preloaded,
    // the way asked by the environment variable `name` set to `value`.
    plat::Pid startSlowed(const char* name, const std::string& value)
    {
        const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        // The sanitizer's runtime then comes after the library; it need
        // not come first for what the player does.
        const plat_test::ScopedEnv preload("LD_PRELOAD", ORX_SLOW_SYNC);
        const plat_test::ScopedEnv options("ASAN_OPTIONS", (asan + ":verify_asan_link_order=0").c_str());
        const plat_test::ScopedEnv asked(name, value.c_str());
        return start({});
    }
};

} // namespace playertest
