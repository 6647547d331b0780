// What the media tests share: a small media kind with a real play worker
// whose end and time the test decides, its handler, an overlay audio that
// records what it is asked, the events posted to a fake engine and the log lines.
#pragma once

#include "FakeMediaSink.h"
#include "media/EMedia.h"
#include "media/EMediaHandler.h"
#include "media/OverlayAudio.h"
#include "orx/test/LogLines.h"
#include "orx/test/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <utility>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mediatest {

// Polls until `cond` holds; false after a generous bound, so a fault shows
// as a failure rather than a hang.
inline bool waitUntil(const std::function<bool()>& cond)
{
    return orx::test::waitUntil(cond, std::chrono::seconds(20));
}

// A kind whose worker plays until stopped or told to reach the end; with
// looping on, reaching the end wraps. `holdExit` keeps the worker alive
// after it has ended, as a slow one would be.
class FakeMedia : public orx::EMedia {
public:
    const char* logObjName() const override { return "FakeMedia"; }
    ~FakeMedia() override
    {
        aliveAtDelete = workerAlive();
        ++deleted;
    }

    bool OnCreate() override { return !failCreate; }
    bool OnDestroy() override
    {
        ++destroys;
        return stopNow();
    }
    bool OnGLStart(const orx::MediaTick*) override { return true; }
    bool OnGLUpdate(const orx::MediaTick*) override
    {
        ++glUpdates;
        return true;
    }
    bool OnGLFinish(const orx::MediaTick*) override
    {
        ++glFinishes;
        return true;
    }
    bool OnPlay() override
    {
        if (!threaded) {
            play_state = kPlaying;
            return true;
        }
        play_state = kStarting;
        reachEnd = false;
        return launchWorker([this] { work(); });
    }
    bool OnStop() override
    {
        if (!threaded) {
            play_state = kEnded;
            return true;
        }
        return askWorkerStop();
    }
    void Seek(double seconds) override
    {
        time = seconds;
        seek_time = seconds;
        seek_pending = true;
    }
    double GetAudioLevel() const override { return audio_level; }
    bool drawsPicture() const override { return !drawsNothing && EMedia::drawsPicture(); }

    void work()
    {
        while (holdStart)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!enterPlaying()) {
            while (holdExit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        OnWorkerEvent(kWorkerStarted);
        OnWorkerEvent(kWorkerStartAudio);
        PostEvent(kEventStarted, uid, "", "", start_param);
        while (play_state == kPlaying || deaf) {
            OnWorkerEvent(kWorkerTick);
            seek_pending = false;
            if (reachEnd.exchange(false)) {
                if (!loop)
                    break;
                OnLoop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PostEvent(kEventEnded, uid, "", "", end_param);
        play_state = kEnded;
        while (holdExit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OnWorkerEvent(kWorkerEnded);
    }

    bool failCreate = false;
    // Without a thread the test itself plays the worker's part.
    bool threaded = true;
    std::atomic<bool> reachEnd{false};
    std::atomic<bool> holdExit{false};
    // Keeps the worker from taking its first step, as a slow start would.
    std::atomic<bool> holdStart{false};
    // Plays without ever drawing, as a kind that cannot show its file.
    std::atomic<bool> drawsNothing{false};
    // The worker does not look at its stop, as one held up in an open or
    // a read.
    std::atomic<bool> deaf{false};
    std::atomic<int> destroys{0};
    std::atomic<int> glFinishes{0};
    std::atomic<int> glUpdates{0};
    static inline std::atomic<int> deleted{0};
    static inline std::atomic<bool> aliveAtDelete{false};
};

// Takes files with its extension; media whose path holds `failOn` fail to
// be created.
class FakeHandler : public orx::EMediaHandler {
public:
    explicit FakeHandler(std::string extension = ".fake", std::string name = "Fake")
        : extension(std::move(extension)), name(std::move(name))
    {
    }
    const char* logObjName() const override { return "FakeHandler"; }
    const char* shortName() const override { return "fake"; }
    const char* displayName() const override { return name.c_str(); }
    bool OnCreate() override { return createOk; }
    bool OnGLStart() override
    {
        ++glStarts;
        return glStartsToFail-- <= 0;
    }
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override
    {
        if (path.extension() != extension)
            return false;
        info.width = 320;
        info.height = 240;
        info.duration = 10;
        info.fps = 25;
        info.decoder = shortName();
        return true;
    }
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int) override
    {
        ++loads;
        MediaFileInfo info;
        if (!OnGetFileInfo(path, info))
            return nullptr;
        auto m = std::make_unique<FakeMedia>();
        m->failCreate = !failOn.empty() && path.find(failOn) != std::string::npos;
        return adopt(std::move(m), uid, path, audioPath, info);
    }
    bool OnGLUpdate(const orx::MediaTick* tick) override
    {
        ++updates;
        return EMediaHandler::OnGLUpdate(tick);
    }
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }

    using MediaFileInfo = orx::MediaFileInfo;
    std::string extension;
    std::string name;
    bool createOk = true;
    std::string failOn = "bad"; // objects of paths holding it fail Create
    int glStartsToFail = 0;
    int glStarts = 0;
    int loads = 0;
    int updates = 0;
};

// Opens existing files unless their name holds "broken"; records the rest.
class FakeAudio : public orx::OverlayAudio {
public:
    bool Open(const std::filesystem::path& p) override
    {
        ++opens;
        if (p.string().find("broken") != std::string::npos)
            return false;
        opened = p;
        return true;
    }
    void Close() override
    {
        started = false;
        opened.clear();
    }
    std::filesystem::path openPath() const override { return opened; }
    std::string fileChange() override { return std::exchange(change, {}); }
    bool Start(int) override
    {
        started = true;
        return true;
    }
    bool Stop() override
    {
        started = false;
        return true;
    }
    bool isStarted() const override { return started; }
    void setDecode(bool on) override { decode = on; }
    void setAudible(bool on) override { audible = on; }
    void setVolume(double factor) override { volume = factor; }
    bool wantsPacket() const override { return true; }
    Read ReadPacket() override { return atEnd ? Read::endOfFile : Read::packet; }
    bool Seek(double seconds, bool flush) override
    {
        seeks.push_back({seconds, flush});
        return true;
    }

    struct SeekCall {
        double seconds;
        bool flush;
    };
    std::filesystem::path opened;
    std::atomic<bool> started{false};
    std::atomic<bool> decode{false};
    std::atomic<bool> audible{false};
    double volume = -1;
    bool atEnd = false;
    int opens = 0;
    std::string change; // what fileChange says once

    std::vector<SeekCall> seeks;
};

struct Event {
    int code;
    std::string uid;
    int param;
};

// The media side of an engine with its ring sized, the fake handler
// installed and the module log kept.
class MediaTest : public ::testing::Test {
protected:
    MediaTest()
    {
        engine.initMsgRing();
        handler = static_cast<FakeHandler*>(engine.mediaManager.install(new FakeHandler));
        // The lines of setting up are not the test's.
        logLines.clear();
    }
    // Every play worker ends before the engine goes: one left running would
    // post into the engine's ring after it was freed.
    void TearDown() override { EXPECT_TRUE(engine.mediaManager.endWorkers(std::chrono::seconds(30))); }

    FakeMedia* load(const std::string& uid, const std::string& path = "clip.fake", const std::string& audio = "")
    {
        return static_cast<FakeMedia*>(engine.mediaManager.LoadFile(uid, path, audio));
    }
    std::vector<Event> takeEvents()
    {
        std::vector<Event> out;
        engine.drainMsgRing([&](Posted& m) { out.push_back({m.code, m.uid, m.iPar[0]}); });
        return out;
    }
    // Takes events until `n` have come: a worker reports its start only
    // after it has entered "playing".
    std::vector<Event> eventsUntil(size_t n)
    {
        std::vector<Event> out;
        waitUntil([&] {
            for (Event& e : takeEvents())
                out.push_back(std::move(e));
            return out.size() >= n;
        });
        return out;
    }
    // Runs frames until `cond` holds.
    bool framesUntil(const std::function<bool()>& cond)
    {
        return waitUntil([&] {
            engine.mediaManager.glStep(orx::MediaTick{});
            return cond();
        });
    }
    std::vector<std::string> takeLines() { return logLines.take(); }
    static int count(const std::vector<std::string>& lines, const std::string& text)
    {
        int n = 0;
        for (const auto& l : lines)
            n += l == text;
        return n;
    }

    FakeMediaEngine engine;
    FakeHandler* handler = nullptr;
    // After the engine: the log closes before the engine goes.
    orx::test::LogLines logLines;
};

} // namespace mediatest
