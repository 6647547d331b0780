// What the show model tests share: an engine in a data folder of its own,
// a media handler that answers probes the way the real ones do, and the
// module log's lines.
#pragma once

#include "engine/Engine.h"
#include "media/EMediaHandler.h"
#include "show/Project.h"
#include "tb/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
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

inline std::filesystem::path freshFolder(const char* what)
{
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("orx_show_" + std::string(what) + "_" + std::to_string(stamp) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir;
}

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
// log opened on a callback that keeps the lines without their time stamp.
class ShowTest : public ::testing::Test {
protected:
    ShowTest() : dir(freshFolder("t"))
    {
        engine.dataFolder = dir;
        engine.config.setPath(dir / "config.xml");
        handler = new FakeHandler;
        handler->state = 1;
        engine.mediaManager.handlers.push_back(handler);
        log_Open({}, [this](const char* line) {
            std::lock_guard lk(linesMutex);
            lines.emplace_back(std::string(line).substr(13));
        });
    }
    ~ShowTest() override
    {
        log_Open({}, {});
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::vector<std::string> takeLines()
    {
        std::lock_guard lk(linesMutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    bool logged(const std::string& line)
    {
        std::lock_guard lk(linesMutex);
        for (const std::string& l : lines) {
            if (l == line)
                return true;
        }
        return false;
    }

    std::filesystem::path dir;
    orx::Engine engine;
    orx::Project& project = engine.project;
    FakeHandler* handler = nullptr;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

inline std::vector<std::string> uids(const orx::PlayList& list)
{
    std::vector<std::string> out;
    for (const auto& item : list.items)
        out.push_back(item->uid);
    return out;
}

} // namespace showtest
