// Stills without GL: which files the handler claims, the files it cannot
// make an object of, and the play worker's clock. What fails only in the
// decode shows on the GL thread (still_gl_test). The plays here decode
// their picture and, the handler's GL side never started, make no texture
// of it: the test's thread takes it as the GL thread would, without a
// context.
#include "StillTestSupport.h"

#include "tb/syo/Stopwatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

using namespace stilltest;
using orx::EMedia;

namespace {

class StillTest : public ::testing::Test, public StillEngine {
protected:
    // Plays the still, taking its decoded picture as the GL thread's ticks
    // would, until it plays.
    static bool play(mh::Still_EMedia* m)
    {
        return m->Play(0) && waitUntil([&] {
                   m->OnGLUpdate(nullptr);
                   return m->play_state == EMedia::kPlaying;
               });
    }
    // Loads the grey picture and plays it for `seconds`.
    mh::Still_EMedia* playFor(double seconds)
    {
        mh::Still_EMedia* m = load(file("grey.png"));
        if (!m)
            return nullptr;
        m->SetDuration(seconds);
        return play(m) ? m : nullptr;
    }
    static bool ended(const EMedia* m)
    {
        return waitUntil([&] { return m->play_state == EMedia::kEnded; }, std::chrono::seconds(10));
    }
    // The worker reads the clock, then clears a pending seek, once a turn.
    // Raising the flag twice and seeing it cleared twice therefore spans at
    // least one whole turn begun after this call: what the worker shows
    // afterwards follows from what the test did before it.
    static bool wholeWorkerTurn(mh::Still_EMedia* m)
    {
        for (int i = 0; i < 2; ++i) {
            m->seek_pending = true;
            if (!waitUntil([&] { return !m->seek_pending; }))
                return false;
        }
        return true;
    }
};

void writeBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

// How often the play workers of the process have gone to sleep so far: a
// worker that polls does so hundreds of times a second.
uint64_t playWorkerSleeps()
{
    uint64_t sleeps = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "play-worker")
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps += std::stoull(line.substr(line.find(':') + 1));
    }
    return sleeps;
}

} // namespace

TEST_F(StillTest, ItIsTheSecondHandlerAndClaimsJpgAndPngByTheirLowerCasedExtension)
{
    ASSERT_NE(still, nullptr);
    ASSERT_EQ(engine.mediaManager.installed().size(), 2u);
    EXPECT_EQ(engine.mediaManager.installed()[1], still);

    struct Case {
        const char* name;
        bool claimed;
        int width, height, bpp;
    };
    const Case cases[] = {
        {"small.JPG", true, 17, 9, 24},
        {"rgba.png", true, 4, 2, 32},
        {"deep64.png", true, 4, 2, 64},
        {"small.jpeg", false, 0, 0, 0},
        {"small.bmp", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orx::MediaFileInfo info;
        EXPECT_EQ(still->OnGetFileInfo(file(c.name), info), c.claimed);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bpp, c.bpp);
        if (c.claimed) {
            EXPECT_EQ(info.duration, 10.0);
            EXPECT_EQ(info.fps, 60.0);
            EXPECT_EQ(info.decoder, "Still");
        }
    }
    EXPECT_TRUE(logged("Still_EMediaHandler : Ext=[jpg]"));
    EXPECT_TRUE(logged("[OK] Still_EMediaHandler : A STILL!"));
    EXPECT_TRUE(logged("Still_EMediaHandler : 17x9 bpp=24"));

    mh::Still_EMedia* m = load(file("small.JPG"));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(logged("EMediaManager : MediaHandler is Still"));
    EXPECT_EQ(m->GetDuration(), 10.0);
    EXPECT_EQ(m->pixels_size, 17u * 9u * 4u);
    EXPECT_TRUE(m->picture_opaque.load()) << "a JPEG hides what lies beneath it";
    mh::Still_EMedia* alpha = load(file("rgba.png"));
    ASSERT_NE(alpha, nullptr);
    EXPECT_FALSE(alpha->picture_opaque.load());
}

TEST_F(StillTest, AFileItCannotReadOrSizeMakesNoObject)
{
    writeBytes(folder() / "garbage.png", "not a picture at all");
    writeBytes(folder() / "empty.jpg", "");

    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"missing.jpg", "[ERROR] Still_EMediaHandler : Cannot read still file (%s)"},
        {"empty.jpg", "[ERROR] Still_EMediaHandler : Cannot read still file (%s)"},
        {"garbage.png", "[ERROR] Still_EMediaHandler : Cannot decode size of still"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder() / c.name;
        EXPECT_EQ(load(path), nullptr);
        char line[512];
        std::snprintf(line, sizeof line, c.line, path.c_str());
        EXPECT_TRUE(logged(line));
    }
    EXPECT_EQ(still->GetMediaCount(), 0u);
}

TEST_F(StillTest, ABatchOfLoadsReadsAFileHeaderOnceAndTheNextBatchReadsItAgain)
{
    const auto shared = folder() / "shared.png";
    const auto info = [&] {
        orx::MediaFileInfo i;
        return still->OnGetFileInfo(shared, i) ? i.bpp : -1;
    };
    const auto replaceWith = [&](const char* name) {
        std::filesystem::copy_file(file(name), shared, std::filesystem::copy_options::overwrite_existing);
    };
    engine.mediaManager.beginLoads();
    // A file that cannot be read is tried again for the next cue.
    EXPECT_EQ(info(), -1);
    replaceWith("rgba.png");
    EXPECT_EQ(info(), 32);
    // A cue of the same file in the batch takes what the first read, and
    // logs it as its own probe would.
    replaceWith("deep64.png");
    EXPECT_EQ(info(), 32);
    EXPECT_EQ(loggedTimes("Still_EMediaHandler : 4x2 bpp=32"), 2u);
    engine.mediaManager.endLoads();
    EXPECT_EQ(info(), 64);
}

// A header further in is looked for within a bound: a huge file without
// one (or with one past the bound) costs neither its size in memory nor the
// time to read it.
TEST_F(StillTest, AJpegWhoseHeaderLiesBehindLongMetadataIsSizedWithinABound)
{
    std::ifstream in(file("small.JPG"), std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(jpeg.size(), 2u);
    // Application segments of the largest size come before the frame
    // header: one is more than the probe's first read holds, five more than
    // its second, 300 (20 MB) more than it reads at most.
    std::string segment = "\xFF\xEF\xFF\xFF";
    segment.resize(2 + 0xFFFF, '\0');
    for (const int segments : {1, 5, 300}) {
        SCOPED_TRACE(segments);
        std::string padded = jpeg.substr(0, 2);
        for (int i = 0; i < segments; ++i)
            padded += segment;
        padded += jpeg.substr(2);
        const auto path = folder() / ("metadata" + std::to_string(segments) + ".jpg");
        writeBytes(path, padded);

        mh::Still_EMedia* m = load(path);
        if (segments == 300) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->pixels_size, 17u * 9u * 4u);
    }
}

// A file replaced since its still was made is decoded at the geometry it
// has now, unless the context could not hold that picture.
TEST_F(StillTest, ADecodeTakesTheGeometryTheFileHasNow)
{
    mh::StillGeometry g;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(mh::readStillFile(file("small.JPG"), bytes));
    ASSERT_TRUE(mh::stillGeometry(bytes, "jpg", g));
    struct Case {
        const char* what;
        mh::StillGeometry made;
        int maxSide;
        int state;
        bool resized;
    };
    const Case cases[] = {
        {"unchanged", g, 0, mh::StillDecode::kDone, false},
        {"narrower now", {g.width + 1, g.height, g.bits}, 0, mh::StillDecode::kDone, true},
        {"made deeper", {g.width, g.height, 32}, 0, mh::StillDecode::kDone, true},
        {"beyond the context now", {g.width / 2, g.height, g.bits}, g.width - 1, mh::StillDecode::kFailed, true},
    };
    mh::StillDecoders decoders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto job = std::make_shared<mh::StillDecode>();
        job->path = file("small.JPG");
        job->format = "jpg";
        job->width = c.made.width;
        job->height = c.made.height;
        job->bits = c.made.bits;
        job->max_side = c.maxSide;
        ASSERT_TRUE(job->reservation.take(job->peakBytes()));
        ASSERT_TRUE(decoders.decode(job));
        ASSERT_TRUE(waitUntil([&] { return job->state.load() != mh::StillDecode::kRunning; }));
        EXPECT_EQ(job->state.load(), c.state);
        EXPECT_EQ(job->pixels != nullptr, c.state == mh::StillDecode::kDone);
        if (c.state == mh::StillDecode::kDone) {
            EXPECT_EQ(job->resized, c.resized);
            EXPECT_EQ((mh::StillGeometry{job->width, job->height, job->bits}), g);
            EXPECT_EQ(job->reservation.held(), job->keptBytes()) << "the budget holds the new picture";
        }
    }
}

// A decode of the small JPEG cut into 1-pixel tiles, so that it asks for
// the loader's lock before its end: a test holding that lock holds the
// decode's thread there.
std::shared_ptr<mh::StillDecode> heldDecode(const std::shared_ptr<mh::StillLoaderShare>& loader)
{
    auto job = std::make_shared<mh::StillDecode>();
    job->path = file("small.JPG");
    job->format = "jpg";
    job->width = 17;
    job->height = 9;
    job->bits = 24;
    job->tile_side = 1;
    job->loader = loader;
    return job;
}

TEST_F(StillTest, DecodesBeyondTheThreadLimitWaitForAThreadAndAllEndInTheirTurn)
{
    auto loader = std::make_shared<mh::StillLoaderShare>();
    mh::StillDecoders decoders(2);
    EXPECT_EQ(decoders.threadCount(), 0u) << "no thread before there is work";
    std::vector<std::shared_ptr<mh::StillDecode>> jobs;
    {
        std::lock_guard held(loader->lock);
        for (int i = 0; i < 12; ++i) {
            jobs.push_back(heldDecode(loader));
            ASSERT_TRUE(decoders.decode(jobs.back()));
        }
        // Two decodes come to the lock and wait there; the ten others wait
        // for a thread.
        EXPECT_EQ(decoders.threadCount(), 2u);
        EXPECT_EQ(std::count_if(jobs.begin(), jobs.end(),
                                [](const auto& j) { return j->state.load() != mh::StillDecode::kRunning; }),
                  0);
    }
    for (const auto& job : jobs)
        EXPECT_TRUE(waitUntil([&] { return job->state.load() == mh::StillDecode::kDone; }));
    EXPECT_LE(decoders.threadCount(), 2u);
}

TEST_F(StillTest, ADecodeLetGoOfBeforeItsTurnIsDroppedAndItsBytesAreBackAtOnce)
{
    auto loader = std::make_shared<mh::StillLoaderShare>();
    mh::StillDecoders decoders(1);
    mh::StillBudget& budget = mh::StillBudget::process();
    std::shared_ptr<mh::StillDecode> first = heldDecode(loader);
    // The only thread takes the first decode, which then waits at the lock.
    std::unique_lock held(loader->lock);
    ASSERT_TRUE(decoders.decode(first));

    std::shared_ptr<mh::StillDecode> second = heldDecode(loader);
    const uint64_t before = budget.used();
    ASSERT_TRUE(second->reservation.take(second->peakBytes()));
    ASSERT_TRUE(decoders.decode(second));
    std::weak_ptr<mh::StillDecode> waiting = second;
    second.reset(); // as an unloaded still lets go of its decode
    EXPECT_TRUE(waiting.expired()) << "the queue keeps no decode its still let go of";
    EXPECT_EQ(budget.used(), before);

    held.unlock();
    EXPECT_TRUE(waitUntil([&] { return first->state.load() == mh::StillDecode::kDone; }));
}

// A still's file is read up to the end of its picture and no further, the
// read stops when asked, and no further than the bound it is given: a file
// of zeros after its picture, a stopped read, and a file whose picture's
// end cannot be found.
TEST_F(StillTest, AStillsFileIsReadUpToItsPictureWithinItsBoundAndStopsWhenAsked)
{
    const std::string picture = [] {
        std::ifstream in(file("grey.png"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_FALSE(picture.empty());
    const auto padded = folder() / "padded.png";
    const auto endless = folder() / "endless.png";
    {
        std::ofstream(padded, std::ios::binary) << picture;
        std::ofstream(endless, std::ios::binary) << picture.substr(0, 8);
    }
    // Sparse: the zeros cost the disk nothing.
    std::filesystem::resize_file(padded, uint64_t(64) << 20);
    std::filesystem::resize_file(endless, uint64_t(64) << 20);
    constexpr uint64_t kMost = uint64_t(16) << 20;
    std::atomic<bool> stop{false};
    std::vector<uint8_t> bytes;
    EXPECT_EQ(mh::readStillPicture(padded, "png", stop, kMost, bytes), mh::StillRead::kRead);
    ASSERT_EQ(bytes.size(), picture.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), picture.begin(), [](uint8_t a, char b) { return a == uint8_t(b); }));

    // Zeros where a chunk's length should be: its end is never found, and
    // the read goes on in slices up to its bound.
    EXPECT_EQ(mh::readStillPicture(endless, "png", stop, kMost, bytes), mh::StillRead::kTooLarge);
    EXPECT_TRUE(bytes.empty());

    stop = true;
    EXPECT_EQ(mh::readStillPicture(endless, "png", stop, uint64_t(1) << 30, bytes), mh::StillRead::kStopped);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(StillTest, ItEndsAfterItsDurationWithTheStartThenTheEndEvent)
{
    mh::Still_EMedia* m = playFor(0.2);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(ended(m));
    EXPECT_GT(m->GetTime(), 0.2);
    EXPECT_EQ(m->loop_count, 0u);
    // The end event's bit 1 lets the engine play the next cue.
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{1000, "s1", 0}, {1001, "s1", 2}}));
    EXPECT_FALSE(m->OnGLDraw(nullptr, nullptr, 0, 0, 1, 1, 0)) << "an ended still draws nothing";
}

TEST_F(StillTest, WithLoopingOnItWrapsAndCountsUntilStopped)
{
    mh::Still_EMedia* m = load(file("grey.png"));
    ASSERT_NE(m, nullptr);
    m->SetDuration(0.05);
    m->SetLoop(true);
    ASSERT_TRUE(play(m));
    ASSERT_TRUE(waitUntil([&] { return m->loop_count >= 3; }));
    EXPECT_EQ(m->play_state, EMedia::kPlaying);
    EXPECT_LE(m->GetTime(), 0.2) << "each wrap starts the clock again";

    ASSERT_TRUE(m->Stop(nullptr));
    EXPECT_FALSE(m->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !m->workerAlive(); }));
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{1000, "s1", 0}, {1001, "s1", 0}}));
}

TEST_F(StillTest, PauseHoldsTheClockAndResumeGoesOnFromWhereItStopped)
{
    mh::Still_EMedia* m = playFor(0.5);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(waitUntil([&] { return m->GetTime() >= 0.1; }));
    ASSERT_TRUE(m->Pause(true));
    EXPECT_TRUE(m->IsPaused());
    ASSERT_TRUE(wholeWorkerTurn(m));
    const double held = m->GetTime();

    // Paused past the moment the still would have ended, and the worker has
    // looked at its clock since: it must not have ended.
    tb::syo::Stopwatch sincePause;
    sincePause.Start();
    ASSERT_TRUE(waitUntil([&] { return sincePause.Elapsed() > 0.5 - held + 0.05; }));
    ASSERT_TRUE(wholeWorkerTurn(m)) << "the worker stopped: the paused still ended";
    EXPECT_EQ(m->GetTime(), held);
    EXPECT_EQ(m->play_state, EMedia::kPlaying);
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{1000, "s1", 0}}));

    tb::syo::Stopwatch sinceResume;
    sinceResume.Start();
    ASSERT_TRUE(m->Pause(false));
    EXPECT_GE(m->GetTime(), held);
    ASSERT_TRUE(ended(m));
    EXPECT_GE(sinceResume.Elapsed(), 0.5 - held - 0.01) << "the rest of the duration plays after the resume";
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{1001, "s1", 2}}));
}

TEST_F(StillTest, SeekMovesTheClockPausedOrNotAndAShorterDurationEndsIt)
{
    mh::Still_EMedia* m = playFor(10);
    ASSERT_NE(m, nullptr);

    m->Seek(7);
    EXPECT_GE(m->GetTime(), 7.0);
    ASSERT_TRUE(waitUntil([&] { return !m->seek_pending; })) << "the worker takes the seek";
    EXPECT_GE(m->GetTime(), 7.0);
    EXPECT_LT(m->GetTime(), 9.0);

    ASSERT_TRUE(m->Pause(true));
    m->Seek(3);
    ASSERT_TRUE(wholeWorkerTurn(m));
    EXPECT_EQ(m->GetTime(), 3.0) << "a paused still shows the sought time";
    ASSERT_TRUE(m->Pause(false));
    ASSERT_TRUE(waitUntil([&] { return m->GetTime() > 3.0; }));
    EXPECT_LT(m->GetTime(), 5.0) << "the resume goes on from the seek, not from the pause";

    m->Seek(2.4);
    ASSERT_TRUE(m->SetDuration(2.5));
    ASSERT_TRUE(ended(m));
    EXPECT_GT(m->GetTime(), 2.5);
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{1000, "s1", 0}, {1001, "s1", 2}}));
}

TEST_F(StillTest, AStillStoppedWhilePausedPlaysFromItsStartWhenPlayedAgain)
{
    mh::Still_EMedia* next = load(file("rgba.png"));
    ASSERT_NE(next, nullptr);
    mh::Still_EMedia* m = playFor(10);
    ASSERT_NE(m, nullptr);
    for (EMedia* successor : {static_cast<EMedia*>(nullptr), static_cast<EMedia*>(next)}) {
        SCOPED_TRACE(successor ? "left for the next cue" : "stopped");
        m->Seek(6);
        ASSERT_TRUE(m->Pause(true));
        ASSERT_TRUE(m->Stop(successor));
        next->stopNow();
        ASSERT_TRUE(waitUntil([&] { return !m->workerAlive() && !next->workerAlive(); }));
        takeEvents();

        ASSERT_TRUE(play(m));
        EXPECT_FALSE(m->IsPaused());
        ASSERT_TRUE(waitUntil([&] { return m->GetTime() > 0; }));
        EXPECT_LT(m->GetTime(), 5.0) << "from its start, not from the pause";
        m->SetDuration(0.2);
        ASSERT_TRUE(ended(m)) << "the clock runs again";
        EXPECT_EQ(takeEvents(), (std::vector<Event>{{1000, "s1", 0}, {1001, "s1", 2}}));
        m->SetDuration(10);
        ASSERT_TRUE(play(m));
    }
    m->stopNow();
}

// A play counts as starting until its worker has looked at a file read
// ahead, or the picture on its way is up. Either way a stop right after
// the play ends it, and a play stopped before it started reports nothing.
TEST_F(StillTest, AStopRightAfterThePlayEndsTheStill)
{
    for (const bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "picture made ready ahead" : "picture still to decode");
        mh::Still_EMedia* m = load(file("grey.png"));
        ASSERT_NE(m, nullptr);
        if (ready) {
            m->prepare(true);
            ASSERT_TRUE(waitUntil([&] {
                m->OnGLUpdate(nullptr);
                return m->pictureReady();
            }));
        }
        // Most rounds stop the worker before it has taken its first step.
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(m->Play(0));
            EXPECT_EQ(m->play_state, EMedia::kStarting);
            ASSERT_TRUE(m->Stop(nullptr));
            ASSERT_TRUE(waitUntil([&] { return !m->workerAlive(); }));
            EXPECT_NE(m->play_state, EMedia::kPlaying);
            if (!ready) {
                EXPECT_TRUE(takeEvents().empty()) << "a play given up before its picture came never started";
                // The picture of the play given up goes with it.
                m->OnGLUpdate(nullptr);
            }
        }
    }
}

// A still standing on the screen keeps no worker busy: it wakes at the end
// of its duration, or at a stop, a seek or a new duration, which it serves
// then and there rather than at its next look.
TEST_F(StillTest, AStandingStillSleepsUntilItMustActAndThenActsAtOnce)
{
    // Past what a wake-up takes on a loaded machine, short of the worker's
    // quiet turn: an action served only at that turn comes this late.
    constexpr double kLate = 0.08;
    struct Case {
        const char* what;
        double duration;
        std::function<void(mh::Still_EMedia*)> act; // at 0.3 s
        double endsAt; // media time; a stop's is when it came
        double after;  // seconds from the act to the end
    };
    const Case cases[] = {
        {"its duration comes", 0.6, nullptr, 0.6, 0},
        {"a shorter duration", 10, [](mh::Still_EMedia* m) { m->SetDuration(0.4); }, 0.4, 0.1},
        {"a seek near the end", 10, [](mh::Still_EMedia* m) { m->Seek(9.9); }, 10.0, 0.1},
        {"a stop", 10, [](mh::Still_EMedia* m) { ASSERT_TRUE(m->Stop(nullptr)); }, 0.3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t sleepsBefore = playWorkerSleeps();
        mh::Still_EMedia* m = playFor(c.duration);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(waitUntil([&] { return m->GetTime() >= 0.3; }));
        tb::syo::Stopwatch sinceAct;
        sinceAct.Start();
        if (c.act)
            c.act(m);
        ASSERT_TRUE(waitUntil([&] { return m->play_state != EMedia::kPlaying; }, std::chrono::seconds(10)));
        if (c.act) {
            EXPECT_LT(sinceAct.Elapsed(), c.after + kLate) << "served at once";
        }
        EXPECT_GE(m->GetTime(), c.endsAt - 0.01);
        EXPECT_LT(m->GetTime(), c.endsAt + kLate);
        ASSERT_TRUE(waitUntil([&] { return !m->workerAlive(); }));
        EXPECT_LT(playWorkerSleeps() - sleepsBefore, 30u) << "the worker woke more than it had to";
        takeEvents();
    }
}
