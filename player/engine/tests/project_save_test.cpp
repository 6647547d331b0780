// The engine's whole-project saves: many threads editing and saving never
// put an older text back over a newer one.
#include "engine/Engine.h"
#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProjectSave : public ::testing::Test {
protected:
    ProjectSave()
    {
        engine.uidCounter().setFolder(dir);
        const orx::ShowLock lk(engine.showState());
        lk.config().setPath(dir / "config.xml");
    }

    orx::test::TempFolder folder{"save_t"};
    const std::filesystem::path& dir = folder.path();
    orx::Engine engine;
    // After the engine: the log closes before the engine goes.
    orx::test::LogLines logLines;
};

TEST_F(ProjectSave, SavesFromManyThreadsNeverPutAnOlderTextBack)
{
    const std::filesystem::path file = dir / "project" / "project.kdn";
    {
        const orx::ShowLock lk(engine.showState());
        lk.projectFilePath() = file;
    }
    constexpr int kThreads = 4;
    constexpr int kEdits = 25;
    std::vector<std::thread> editors;
    for (int t = 0; t < kThreads; ++t) {
        editors.emplace_back([this, &file] {
            for (int i = 0; i < kEdits; ++i) {
                size_t mine = 0;
                {
                    const orx::ShowLock lk(engine.showState());
                    mine = lk.project().addPlayList("edit") ? lk.project().playlists.size() : 0;
                }
                EXPECT_TRUE(engine.saveProject());
                // Once my save is done, no older text may replace it.
                const json saved = json::parse(readBytes(file));
                EXPECT_GE(saved["playlist"].size(), mine);
            }
        });
    }
    for (auto& t : editors)
        t.join();

    const orx::ShowLock lk(engine.showState());
    EXPECT_EQ(lk.project().path, file);
    EXPECT_EQ(lk.project().name, "project.kdn");
    const json saved = json::parse(readBytes(file));
    EXPECT_EQ(saved["playlist"].size(), static_cast<size_t>(kThreads * kEdits));
}

} // namespace
