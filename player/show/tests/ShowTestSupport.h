// What the show model tests share: the engine as the show model sees it
// (fresh uids, a configuration in a folder of its own, the media probe),
// a media handler that answers probes the way the real ones do, and the
// module log's lines.
#pragma once

#include "media/EMediaHandler.h"
#include "orx/Config.h"
#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"
#include "show/Project.h"
#include "show/ShowContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace showtest {

// Claims "*.mov" like a video handler and "$[proc]/blank" like the
// procedural one; anything else it refuses.
class FakeHandler : public orx::EMediaHandler {
public:
    const char* shortName() const override { return "fake"; }
    bool OnCreate() override { return true; }
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override
    {
        ++probes;
        if (path == "$[proc]/blank") {
            info.width = 640;
            info.height = 480;
            info.fps = 60;
            return true;
        }
        if (path.extension() == ".mov") {
            info.width = 1920;
            info.height = 1080;
            info.fps = 25;
            info.duration = 12.5;
            return true;
        }
        return false;
    }
    std::atomic<int> probes{0};
};

// Hands out 1, 2, 3 ... as a fresh data folder's uid counter does, and
// probes through its media manager.
class FakeShow : public orx::ShowContext, public orx::MediaSink {
public:
    FakeShow() { mediaManager.setSink(this); }
    bool postMsg(int, std::string, std::string, std::string, int, int) override { return false; }
    uint64_t nextUID() override { return ++uidLast; }
    orx::Config& showConfig() override { return config; }
    orx::MediaFileInfo probeMedia(const std::string& path) override
    {
        return orx::PlayList::probeMedia(mediaManager, path);
    }

    std::atomic<uint64_t> uidLast{0};
    orx::Config config;
    orx::EMediaManager mediaManager;
    orx::Project project{this};
};

inline std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A show whose config.xml and project files live in a folder of their own,
// with the fake handler installed and created, and the module log's lines
// from then on.
class ShowTest : public ::testing::Test {
protected:
    ShowTest()
    {
        engine.config.setPath(dir / "config.xml");
        handler = static_cast<FakeHandler*>(engine.mediaManager.install(new FakeHandler));
        // The lines of setting up are not the test's.
        logLines.clear();
    }

    std::vector<std::string> takeLines() { return logLines.take(); }
    bool logged(const std::string& line) { return logLines.has(line); }

    orx::test::TempFolder folder{"show_t"};
    const std::filesystem::path& dir = folder.path();
    FakeShow engine;
    orx::Project& project = engine.project;
    FakeHandler* handler = nullptr;
    // After the show: the log closes before the show goes.
    orx::test::LogLines logLines;
};

inline std::vector<std::string> uids(const orx::PlayList& list)
{
    std::vector<std::string> out;
    for (const auto& item : list.items)
        out.push_back(item->uid);
    return out;
}

} // namespace showtest
