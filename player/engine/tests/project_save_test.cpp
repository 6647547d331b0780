// The engine's whole-project saves: many threads editing and saving never
// put an older text back over a newer one.
#include "engine/Engine.h"
#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// Until the thread `tid` (once set) sleeps: a thread that does nothing
// but wait in the call it made sleeps only there.
bool waitAsleep(const std::atomic<pid_t>& tid)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (const pid_t t = tid.load()) {
            std::string stat;
            std::getline(std::ifstream("/proc/self/task/" + std::to_string(t) + "/stat"), stat);
            const size_t name = stat.rfind(')');
            if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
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

// Holds the saver's next write open until let go, and counts the writes.
class WriteGate {
public:
    explicit WriteGate(orx::ProjectSaver& saver) : saver(saver)
    {
        saver.setWriteHook([this](const std::filesystem::path&) {
            std::unique_lock lk(mutex);
            ++writes;
            if (!holding)
                return;
            holding = false;
            held = true;
            changed.notify_all();
            changed.wait(lk, [this] { return !held; });
        });
    }
    ~WriteGate()
    {
        release();
        saver.setWriteHook({});
    }
    void holdNext()
    {
        std::lock_guard lk(mutex);
        holding = true;
    }
    // Until the held write has begun.
    void waitHeld()
    {
        std::unique_lock lk(mutex);
        changed.wait(lk, [this] { return held; });
    }
    void release()
    {
        {
            std::lock_guard lk(mutex);
            held = false;
        }
        changed.notify_all();
    }
    int count()
    {
        std::lock_guard lk(mutex);
        return writes;
    }

private:
    orx::ProjectSaver& saver;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false; // mutex
    bool held = false;    // mutex
    int writes = 0;       // mutex
};

class SaverOrder : public ProjectSave {
protected:
    SaverOrder()
    {
        const orx::ShowLock lk(engine.showState());
        lk.projectFilePath() = file;
    }
    // Adds a playlist: the show's count of them after it.
    size_t edit()
    {
        const orx::ShowLock lk(engine.showState());
        lk.project().addPlayList("edit");
        return lk.project().playlists.size();
    }
    size_t playlistsInFile() const { return json::parse(readBytes(file))["playlist"].size(); }

    const std::filesystem::path file = dir / "project" / "project.kdn";
    orx::ProjectSaver& saver = engine.projectSaver();
};

} // namespace

TEST_F(ProjectSave, DesksEditingWhileAnotherSavesToTheShowsFileNeverLoseAnAnsweredEdit)
{
    const std::filesystem::path file = dir / "project" / "project.kdn";
    {
        const orx::ShowLock lk(engine.showState());
        lk.projectFilePath() = file;
    }
    std::atomic<bool> editing{true};
    std::thread saving([&] {
        while (editing.load())
            EXPECT_TRUE(engine.saveProjectAs(file));
    });
    std::vector<std::thread> editors;
    for (int t = 0; t < 3; ++t) {
        editors.emplace_back([this, &file] {
            for (int i = 0; i < 20; ++i) {
                size_t mine = 0;
                {
                    const orx::ShowLock lk(engine.showState());
                    mine = lk.project().addPlayList("edit") ? lk.project().playlists.size() : 0;
                }
                EXPECT_TRUE(engine.saveProject());
                // Held from the answer on, whoever saves meanwhile.
                for (int look = 0; look < 5; ++look)
                    EXPECT_GE(json::parse(readBytes(file))["playlist"].size(), mine);
            }
        });
    }
    for (auto& t : editors)
        t.join();
    editing = false;
    saving.join();
}

TEST_F(SaverOrder, ASaveToTheShowsFileNeverPutsAnOlderCopyOverAnAnsweredEdit)
{
    edit();
    ASSERT_TRUE(engine.saveProject());
    WriteGate gate(saver);
    gate.holdNext();
    std::atomic<int> savedAs{-1};
    std::thread desk([&] { savedAs = engine.saveProjectAs(file) ? 1 : 0; });
    gate.waitHeld();
    // Another desk edits while that save's copy is being written.
    const size_t edited = edit();
    std::atomic<bool> answered{false};
    std::thread editor([&] {
        EXPECT_TRUE(engine.saveProject());
        answered = true;
    });
    // The edit's answer may wait for the held write; it is not waited for
    // long.
    for (int i = 0; i < 200 && !answered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gate.release();
    desk.join();
    editor.join();
    EXPECT_EQ(savedAs.load(), 1);
    EXPECT_EQ(playlistsInFile(), edited);
}

TEST_F(SaverOrder, EditsAskedDuringAWriteGoIntoOneNextFile)
{
    WriteGate gate(saver);
    gate.holdNext();
    edit();
    const uint64_t first = saver.ask();
    gate.waitHeld();
    std::vector<uint64_t> during;
    size_t edited = 0;
    for (int i = 0; i < 3; ++i) {
        edited = edit();
        during.push_back(saver.ask());
    }
    gate.release();
    EXPECT_TRUE(saver.waitWritten(first));
    for (uint64_t number : during)
        EXPECT_TRUE(saver.waitWritten(number));
    EXPECT_EQ(gate.count(), 2);
    EXPECT_EQ(playlistsInFile(), edited);
}

TEST_F(SaverOrder, AFailedWriteAnswersFalseToEveryEditItHeld)
{
    // A file where the project folder should be: nothing can be written.
    writeBytes(dir / "project", "not a folder");
    WriteGate gate(saver);
    gate.holdNext();
    edit();
    const uint64_t first = saver.ask();
    gate.waitHeld();
    edit();
    const uint64_t second = saver.ask();
    edit();
    const uint64_t third = saver.ask();
    gate.release();
    EXPECT_FALSE(saver.waitWritten(first));
    EXPECT_FALSE(saver.waitWritten(second));
    EXPECT_FALSE(saver.waitWritten(third));
    EXPECT_EQ(gate.count(), 2);
    // The next write that can be done holds every edit, and is answered so.
    std::filesystem::remove(dir / "project");
    const size_t edited = edit();
    EXPECT_TRUE(saver.save());
    EXPECT_EQ(playlistsInFile(), edited);
}

// A write the disk holds past an edit's bound answers the edit that it is
// not written yet, naming the file, rather than holding its request for as
// long as the disk stalls; once the disk answers, the edit is in the file.
TEST_F(SaverOrder, AnEditWaitsForAHeldWriteOnlyUpToItsBound)
{
    WriteGate gate(saver);
    gate.holdNext();
    const size_t edited = edit();
    const uint64_t number = saver.ask();
    gate.waitHeld();
    std::string why;
    EXPECT_FALSE(saver.waitWritten(number, &why, std::chrono::milliseconds(200)));
    EXPECT_NE(why.find(file.string()), std::string::npos) << why;
    EXPECT_NE(why.find("not answered"), std::string::npos) << why;
    gate.release();
    EXPECT_TRUE(saver.waitWritten(number));
    EXPECT_EQ(playlistsInFile(), edited);
}

// The stop begins while the write before it is held open, so it must wait
// for that write and for the one asked after it: it returns with both in the
// file.
TEST_F(SaverOrder, TheStopWritesWhatWasAskedBeforeIt)
{
    WriteGate gate(saver);
    gate.holdNext();
    edit();
    saver.ask();
    gate.waitHeld();
    const size_t edited = edit();
    const uint64_t last = saver.ask();
    std::atomic<pid_t> stopper{0};
    std::thread stop([&] {
        stopper = gettid();
        saver.finish(std::chrono::seconds(60));
    });
    const bool stopWaits = waitAsleep(stopper);
    gate.release();
    stop.join();
    ASSERT_TRUE(stopWaits) << "the stop never waited";
    EXPECT_EQ(playlistsInFile(), edited) << "the stop returned before the last edit was written";
    EXPECT_TRUE(saver.waitWritten(last));
    EXPECT_EQ(saver.ask(), 0u) << "nothing is taken after the stop";
}
