// Network-like threads edit the show while a GL-thread-like reader walks it
// every "frame", all under the engine's show lock. Run under ThreadSanitizer
// this shows the model is never read half-made.
#include "engine/Engine.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <random>
#include <thread>

TEST(ShowLock, EditsAndFrameReadsNeverOverlap)
{
    const orx::test::TempFolder dir("show_lock");
    orx::Engine e;
    e.dataFolder = dir.path();
    {
        std::lock_guard lk(e.showMutex);
        e.project.addPlayList("main");
    }

    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread gl([&] {
        while (!stop) {
            std::lock_guard lk(e.showMutex);
            size_t cues = 0;
            for (const auto& pl : e.project.playlists)
                for (const auto& item : pl->items) {
                    ++cues;
                    std::string next = item->getNextUID();
                    std::string target = item->getTargetPath();
                    if (!next.empty()) {
                        EXPECT_NE(e.project.findItemByUID(next), nullptr);
                    }
                    pl->resolveJumps(item.get());
                }
            frames += static_cast<long>(cues > 0);
        }
    });

    std::vector<std::thread> editors;
    for (int t = 0; t < 3; ++t)
        editors.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int i = 0; i < 300; ++i) {
                std::lock_guard lk(e.showMutex);
                orx::PlayList* pl = e.project.playlists.front().get();
                int n = static_cast<int>(pl->items.size());
                switch (rng() % 4) {
                case 0:
                    pl->addMedia("clip" + std::to_string(i) + ".mp4", false, n ? static_cast<int>(rng() % n) : -1);
                    break;
                case 1:
                    if (n)
                        pl->removeItemByUID(pl->items[rng() % n]->uid);
                    break;
                case 2:
                    if (n)
                        pl->moveItemByUID(pl->items[rng() % n]->uid, static_cast<int>(rng() % n));
                    break;
                default: {
                    orx::PlayListItem* jump = pl->addJump("1", false, -1);
                    jump->subtype = "cue";
                    nlohmann::json view;
                    e.project.toJSON(view, false);
                    break;
                }
                }
            }
        });
    for (auto& t : editors)
        t.join();
    stop = true;
    gl.join();
    EXPECT_GT(frames.load(), 0);
}
