// A player with a show-control desk's inputs and outputs: TCP command
// lines, OSC datagrams in, and the OSC status out to a peer of the test.
#pragma once
#include "LoopbackClient.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace playertest {

// The configuration of a desk's inputs: TCP command lines on `tcpPort` and
// OSC datagrams in on `oscInPort` (prefix "show").
inline std::string deskInputs(int tcpPort, int oscInPort)
{
    return "<tcp_control><addr ip=\"127.0.0.1\" port=\"" + std::to_string(tcpPort) +
           "\"/></tcp_control><osc_in prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"" + std::to_string(oscInPort) +
           "\"/></osc_in>";
}

// A player with a desk's TCP and OSC inputs on ports of its own.
class DeskShow : public PlayerProcess {
protected:
    explicit DeskShow(std::vector<std::string> tools = {}) : PlayerProcess(std::move(tools)) {}

    // The player on a project of `cues`; `extra` goes into the
    // configuration.
    void startShow(const nlohmann::json& cues, const std::string& extra = "")
    {
        tcpPort = freePort();
        oscInPort = freePort();
        writeConfig(extra + deskInputs(tcpPort, oscInPort));
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        pid = start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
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
};

class Control : public DeskShow {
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
        writeConfig(deskInputs(tcpPort, oscInPort) + "<osc_out prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"" +
                    std::to_string(oscOutPort) + "\"/></osc_out>");
        pid = start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }

    nlohmann::json cueStatus() const { return curl("GET", "playlist/1/info").value(); }
    bool cueIs(const std::string& uid, const std::string& status) const
    {
        return waitFor([&] {
            const nlohmann::json s = cueStatus();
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

    int oscOutPort = 0;
};

} // namespace playertest
