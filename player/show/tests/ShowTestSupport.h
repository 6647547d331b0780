// What the show model tests share: an engine in a data folder of its own,
// a media handler that answers probes the way the real ones do, and the
// module log's lines.
#pragma once

#include "engine/Engine.h"
#include "media/EMediaHandler.h"
#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"
#include "show/Project.h"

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

// An engine whose uid file, config.xml and project files live in a folder
// of their own, with the fake handler installed and created, and the module
// log's lines from then on.
class ShowTest : public ::testing::Test {
protected:
    ShowTest()
    {
        engine.dataFolder = dir;
        engine.config.setPath(dir / "config.xml");
        handler = new FakeHandler;
        handler->state = 1;
        engine.mediaManager.handlers.push_back(handler);
        // The lines of setting up are not the test's.
        logLines.clear();
    }

    std::vector<std::string> takeLines() { return logLines.take(); }
    bool logged(const std::string& line) { return logLines.has(line); }

    orx::test::TempFolder folder{"show_t"};
    const std::filesystem::path& dir = folder.path();
    orx::Engine engine;
    orx::Project& project = engine.project;
    FakeHandler* handler = nullptr;
    // After the engine: the log closes before the engine goes.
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
