// What the still tests share: pictures and sounds made by the ffmpeg tool
// when a test first asks for them, and an engine with the procedural and
// still handlers installed in their start-up order, its posted events and
// its log lines.
#pragma once

#include "media/tests/FakeMediaSink.h"
#include "media/still/Still_EMediaHandler.h"
#include "orx/test/LogLines.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace stilltest {

// A file of the recipe table by name ("stripes.jpg", "rgba.png", "tone.wav"
// ...), made once per process. Fails the calling test when the tool fails.
std::filesystem::path file(const std::string& name);
// The process's temporary folder (removed at exit), for files a test writes.
std::filesystem::path folder();

// Polls until `cond` holds; false after `limit`, so a fault shows as a
// failure rather than a hang.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20));

struct Event {
    int code;
    std::string uid;
    int param;
    bool operator==(const Event&) const = default;
};

class StillEngine {
public:
    StillEngine();
    ~StillEngine();
    StillEngine(const StillEngine&) = delete;
    StillEngine& operator=(const StillEngine&) = delete;

    // Through the media manager, as engine message 200 loads; null when no
    // handler made an object.
    mh::Still_EMedia* load(const std::filesystem::path& path, const std::string& audio = "");
    // One frame of the handlers (GL thread: needs a current context).
    void frame();
    std::vector<Event> takeEvents();
    bool logged(const std::string& line) const;
    size_t loggedTimes(const std::string& line) const;

    mediatest::FakeMediaEngine engine;
    mh::Still_EMediaHandler* still = nullptr;

private:
    // After the engine: the log closes before the engine goes.
    orx::test::LogLines lines;
};

} // namespace stilltest
