// What the engine's tests share: a data folder of their own, the module
// log's lines, an engine made the way the start-up makes it (procedural
// media installed, and a calibration kind that takes paths under "cal/"),
// and the messages it posts.
#pragma once
#include "engine/Engine.h"
#include "engine/RemoteLink.h"
#include "media/proc/Proc_EMediaHandler.h"
#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"
#include "orx/test/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace enginetest {

using orx::test::LogLines;
using orx::test::TempFolder;

// A step a test holds, as a driver call or a disk that hangs does: the
// thread that comes to it waits there until the test lets it go.
class Gate {
public:
    void pass()
    {
        std::unique_lock lk(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lk, [this] { return released_; });
    }
    bool waitEntered()
    {
        std::unique_lock lk(mutex_);
        return changed_.wait_for(lk, std::chrono::seconds(20), [this] { return entered_; });
    }
    void release()
    {
        std::lock_guard lk(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// A calibration that places nothing and plays at once.
class NullCal : public orx::ECal {
public:
    bool OnCreate() override { return true; }
    bool OnDestroy() override { return true; }
    bool OnGLStart() override { return true; }
    bool step(double) override { return true; }
    bool OnGLFinish() override { return true; }
    bool OnPlay() override
    {
        startedAtPlay = (flags.load() & kGLStarted) != 0;
        playState.exchange(kPlaying);
        return true;
    }
    bool OnStop() override { return true; }
    // Whether its last play came after its GL start (a kind may place its
    // outputs only from there).
    bool startedAtPlay = false;
};

class NullCalHandler : public orx::ECalHandler {
public:
    const char* getShortName() const override { return "null"; }
    const char* getDisplayName() const override { return "Null"; }
    bool OnCreate() override { return true; }
    bool OnGetFileInfo(const std::string& path, orx::CalFileInfo&) override { return path.rfind("cal/", 0) == 0; }
    orx::ECal* OnLoadFile(const std::string& uid, const std::string& path) override
    {
        return openCal<NullCal>(uid, path);
    }
    bool step(double t) override { return stepCals(t); }
    size_t getCalCount() const override { return calCount(); }
    orx::ECal* getCal(size_t i) const override { return calAt(i); }
};

// A media object that only reports a picture size, for the composition.
class SizedMedia : public orx::EMedia {
public:
    SizedMedia(const std::string& id, int w, int h, bool playing)
    {
        uid = id;
        info.width = w;
        info.height = h;
        play_state = playing ? kPlaying : kIdle;
    }
};

struct Posted {
    int code = 0;
    std::string uid;
    std::string path;
    int iPar0 = 0;
    int iPar1 = 0;
    bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Posted& p)
{
    return os << "{" << p.code << ",\"" << p.uid << "\",\"" << p.path << "\"," << p.iPar0 << "," << p.iPar1 << "}";
}

inline const char* kProc = "$[proc]/blank";

// Remote control as the engine sees it: what it tells the info clients,
// in order, as one client connected all along would get it.
class InfoClients : public orx::RemoteLink {
public:
    void postToInfoClients(const std::string& text) override
    {
        std::lock_guard lk(mutex);
        texts.push_back(text);
    }
    void stopServing() override {}
    // The texts told since the last take.
    std::vector<std::string> take()
    {
        std::lock_guard lk(mutex);
        return std::exchange(texts, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

// An engine made as the start-up makes it, without windows.
class EngineTest : public ::testing::Test {
protected:
    EngineTest()
    {
        engine.Create(nullptr, folder.path());
        engine.connectRemote(&infoClients);
        engine.media().handlers().install(new mh::Proc_EMediaHandler);
        engine.frameLoop().calHandlers().install<NullCalHandler>();
    }

    // Under the show lock: a "media" cue on procedural media in playlist
    // `list`, with `length` seconds.
    orx::PlayListItem* addCue(size_t list, const std::string& length = "10", const std::string& target = "")
    {
        const orx::ShowLock lk(engine.showState());
        while (lk.project().playlists.size() <= list)
            lk.project().addPlayList("");
        orx::MediaFileInfo info;
        info.width = 640;
        info.height = 480;
        info.fps = 60;
        orx::PlayListItem* cue = lk.project().playlists[list]->addProbedMedia(kProc, info, -1);
        cue->length = length;
        cue->target_path = target;
        return cue;
    }
    // Loads the cue's media the way message 200 does.
    orx::EMedia* load(const orx::PlayListItem* cue)
    {
        engine.postMsg(orx::LoadMedia, cue->uid, kProc, "", 0, 0);
        runMessages();
        orx::EMedia* m = engine.media().items().FindByUID(cue->uid);
        if (m)
            m->SetDuration(std::atof(cue->length.c_str()));
        return m;
    }
    // The messages posted so far, taken out without being carried out.
    std::vector<Posted> posted()
    {
        std::vector<Posted> out;
        engine.drainMsgRing([&](orx::EngineMsg& m) { out.push_back({m.code, m.uid, m.path, m.iPar[0], m.iPar[1]}); });
        return out;
    }
    void runMessages()
    {
        engine.drainMsgRing([this](orx::EngineMsg& m) { engine.processMsg(m); });
    }
    void post(int code, const std::string& uid, const std::string& path = "", const std::string& par = "",
              int iPar0 = 0, int iPar1 = 0)
    {
        engine.postMsg(code, uid, path, par, iPar0, iPar1);
    }
    // Frames without GL (handler steps, messages, playlist pass) until
    // `done` holds or `seconds` pass.
    bool framesUntil(const std::function<bool()>& done, double seconds = 5.0)
    {
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
        return orx::test::waitUntil(
            [&] {
                engine.frameStep(tb::syo::clockSeconds());
                return done();
            },
            limit, std::chrono::milliseconds(2));
    }
    orx::CueStatus status()
    {
        const orx::ShowLock lk(engine.showState());
        return lk.cueStatus();
    }
    std::filesystem::path projectFile()
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        return lk.projectFilePath();
    }

    TempFolder folder{"engine"};
    LogLines lines;
    InfoClients infoClients; // outlives the engine, which is connected to it
    orx::Engine engine;
};

} // namespace enginetest
