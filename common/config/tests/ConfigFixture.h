// Shared by the config tests: a scratch folder per test and an object with
// every member set.
#pragma once

#include "orx/Config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace orx::test {

inline std::string readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string golden(const char* name) { return readBytes(std::filesystem::path(ORX_CONFIG_TEST_DATA) / name); }

// Every member that reaches the file or the JSON view differs from its
// default, and the texts need escaping. config_json_expected.py types the
// same values again to write the JSON goldens on its own.
inline Config fullConfig()
{
    Config c;
    c.mediaFolders = {"/srv/media/clips", "D:\\Show & Tell\\<main>", "/srv/media/Grüße \"quoted\" 'n'"};
    c.targetFolders = {"/srv/targets"};
    c.projectFolders = {"/srv/projects"};
    c.writeFolders = {"/srv/media/clips", "/srv/in & out"};
    c.projectFileFolders = {"/srv/shows"};
    c.tempFolder = "/tmp/orx";
    c.extMedia = "mp4;mov;";
    c.extImage = "jpg;png;tif;";
    c.extAudio = "wav;";
    c.extTarget = "hzx;ect;";
    c.httpServer = {{"*", 80, 81}, {"192.168.1.10", 8080, 9090}};
    c.tcpControl = {{"0.0.0.0", 8000}, {"127.0.0.1", 8001}};
    c.oscIn = {{"*", 1337}};
    c.oscInPrefix = "/orx\"in'";
    c.oscOut = {{"10.0.0.5", 9000}, {"10.0.0.6", 9001}};
    c.oscOutPrefix = "/status&more<>";
    c.audioAdapter = "Speakers <USB>";
    c.audioLevel = "85";
    c.videoClock = "audio";
    c.bufferSize = "4";
    c.fadeType = "linear";
    c.fadeIn = "0.5";
    c.fadeOut = "1.5";
    c.launchUI = 1;
    c.lastProject = "/srv/projects/a&b.kdn";
    c.backColor = {10, 20, 30};
    c.globalOffset = {-1920, 1080};
    c.startupProject = "/srv/projects/show.kdn";
    c.startupPlaylist = "2";
    c.startupCue = "3";
    c.fullscreen = 1;
    c.autostart = 1;
    c.autostartDelay = 5;
    return c;
}

class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        dir = std::filesystem::temp_directory_path() / ("orx_config_test_" + std::to_string(random()));
        std::filesystem::create_directories(dir);
        file = dir / "config.xml";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::filesystem::path file;
};

} // namespace orx::test
