// Installing handlers, loading through the first that takes a file, the
// per-frame handler step, reaping unloaded objects, and the engine's list.
#include "MediaTestSupport.h"

#include "media/EMediaList.h"
#include "media/EMediaPool.h"
#include "media/MemoryReturn.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace mediatest;
using orx::EMedia;

TEST_F(MediaTest, InstallKeepsOnlyHandlersThatCanWork)
{
    auto* refusing = new FakeHandler(".x", "Refusing");
    refusing->createOk = false;
    EXPECT_EQ(engine.mediaManager.install(refusing), nullptr);

    orx::EMediaManager orphan; // no engine
    EXPECT_EQ(orphan.install(new FakeHandler), nullptr);
    EXPECT_TRUE(orphan.installed().empty());

    ASSERT_EQ(engine.mediaManager.installed().size(), 1u);
    EXPECT_EQ(engine.mediaManager.installed()[0], handler);
    EXPECT_EQ(handler->state, 1);
    EXPECT_EQ(handler->manager, &engine.mediaManager);
    EXPECT_EQ(handler->engine, &engine);
}

TEST_F(MediaTest, LoadFileAsksTheHandlersInInstallOrderAndTheFirstObjectWins)
{
    auto* second = static_cast<FakeHandler*>(engine.mediaManager.install(new FakeHandler(".fake", "Second")));
    auto* other = static_cast<FakeHandler*>(engine.mediaManager.install(new FakeHandler(".other", "Other")));
    ASSERT_NE(second, nullptr);
    ASSERT_NE(other, nullptr);
    second->failOn.clear();
    takeLines();

    EMedia* m = engine.mediaManager.LoadFile("1", "x.fake", "");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->handler, handler);
    EXPECT_EQ(second->loads, 0) << "a later handler is not asked";
    auto lines = takeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[BEGIN] EMediaManager : LoadFile(1,x.fake,)");
    EXPECT_EQ(count(lines, "EMediaManager : MediaHandler is Fake"), 1);

    // The first handler's object cannot be created: the next one is asked.
    m = engine.mediaManager.LoadFile("2", "bad.fake", "a.wav");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->handler, second);
    EXPECT_EQ(handler->media.size(), 1u) << "the failed object is gone";
    lines = takeLines();
    EXPECT_EQ(count(lines, "[ERROR] FakeHandler : Media not created"), 1);
    EXPECT_EQ(count(lines, "EMediaManager : MediaHandler is Second"), 1);

    EXPECT_EQ(engine.mediaManager.LoadFile("3", "x.none", ""), nullptr);
    EXPECT_EQ(count(takeLines(), "EMediaManager : MediaHandler is Other"), 0);
    EXPECT_EQ(other->loads, 1);
    EXPECT_EQ(engine.mediaManager.loads(), 3u);

    // In a batch, the next cues of a file go straight to the handler that
    // took it; the ones before it, which refused it, are not asked again.
    const int firstLoads = handler->loads;
    engine.mediaManager.beginLoads();
    for (const char* uid : {"4", "5", "6"}) {
        m = engine.mediaManager.LoadFile(uid, "bad.fake", "");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->handler, second);
    }
    EXPECT_EQ(handler->loads, firstLoads + 1);
    engine.mediaManager.endLoads();
    ASSERT_NE(engine.mediaManager.LoadFile("7", "bad.fake", ""), nullptr);
    EXPECT_EQ(handler->loads, firstLoads + 2) << "after the batch every handler is asked again";
}

TEST_F(MediaTest, TheFrameStepRetriesAFailedGLStartAndUpdatesInTheSameFrameOnceStarted)
{
    handler->glStartsToFail = 1;
    const orx::MediaTick tick;

    engine.mediaManager.glStep(tick);
    EXPECT_EQ(handler->state, 1);
    EXPECT_EQ(handler->updates, 0);
    engine.mediaManager.glStep(tick);
    EXPECT_EQ(handler->state, 2);
    EXPECT_EQ(handler->updates, 1);
    engine.mediaManager.glStep(tick);
    EXPECT_EQ(handler->glStarts, 2);
    EXPECT_EQ(handler->updates, 2);
}

TEST_F(MediaTest, UnloadedObjectsAreReapedInOneFrameAndTheRestKeepTheirOrder)
{
    std::vector<EMedia*> ms;
    for (const char* uid : {"0", "1", "2", "3"})
        ms.push_back(load(uid));
    const orx::MediaTick tick;
    engine.mediaManager.glStep(tick);
    ASSERT_TRUE(ms[1]->flags & EMedia::kGLStarted);

    const int deletedBefore = FakeMedia::deleted;
    ms[1]->unload_state = EMedia::kUnloadAsked;
    ms[3]->unload_state = EMedia::kUnloadAsked;
    engine.mediaManager.glStep(tick);

    ASSERT_EQ(handler->media.size(), 2u);
    EXPECT_EQ(handler->media[0].get(), ms[0]);
    EXPECT_EQ(handler->media[1].get(), ms[2]);
    EXPECT_EQ(FakeMedia::deleted - deletedBefore, 2);
}

// A large show: hundreds of loaded objects, of which one plays. Only what a
// play or an unload woke is ticked; the others cost the frame nothing.
TEST_F(MediaTest, ObjectsAtRestAreNotTickedUntilAPlayOrAnUnloadWakesThem)
{
    std::vector<FakeMedia*> ms;
    for (int i = 0; i < 500; ++i)
        ms.push_back(load(std::to_string(i)));
    const orx::MediaTick tick;
    for (int i = 0; i < 3; ++i)
        engine.mediaManager.glStep(tick);
    ASSERT_TRUE(ms[499]->flags & EMedia::kGLStarted);
    const auto updates = [&] {
        int n = 0;
        for (const FakeMedia* m : ms)
            n += m->glUpdates;
        return n;
    };

    const int rested = updates();
    engine.mediaManager.glStep(tick);
    EXPECT_EQ(updates(), rested) << "no object plays, none is ticked";

    FakeMedia* played = ms[321];
    played->threaded = false;
    const int before = played->glUpdates;
    ASSERT_TRUE(played->Play(0));
    engine.mediaManager.glStep(tick);
    engine.mediaManager.glStep(tick);
    EXPECT_EQ(played->glUpdates - before, 2);
    EXPECT_EQ(updates() - rested, 2) << "only the playing object";

    const int deletedBefore = FakeMedia::deleted;
    ASSERT_TRUE(ms[123]->askUnload());
    engine.mediaManager.glStep(tick);
    EXPECT_EQ(handler->media.size(), 499u) << "the unload is carried out in the next frame";
    EXPECT_EQ(FakeMedia::deleted - deletedBefore, 1);

    ASSERT_TRUE(played->Stop(nullptr));
    engine.mediaManager.glStep(tick);
    const int stopped = played->glUpdates;
    engine.mediaManager.glStep(tick);
    EXPECT_EQ(played->glUpdates, stopped) << "a stopped object rests again";
}

// A large show loaded over another: thousands of objects to start on the GL
// side and as many to let go of, in a frame that has little time for them.
// What plays is ticked first, the rest settles a share a frame, in order,
// and every object ends started or freed.
TEST_F(MediaTest, ALargeShowSettlesOverFramesBehindWhatPlays)
{
    constexpr size_t kOld = 1500;
    std::vector<FakeMedia*> old;
    for (size_t i = 0; i < kOld; ++i)
        old.push_back(load("o" + std::to_string(i)));
    engine.mediaManager.glStep(orx::MediaTick{});
    ASSERT_TRUE(old.back()->flags & EMedia::kGLStarted) << "with no time limit, all in one frame";
    ASSERT_FALSE(engine.mediaManager.settlingLeft());

    std::vector<FakeMedia*> fresh;
    for (size_t i = 0; i < kOld; ++i) {
        ASSERT_TRUE(old[i]->askUnload());
        fresh.push_back(load("n" + std::to_string(i)));
    }
    // No time left in any frame: the least share a frame.
    const orx::MediaTick late{0, 100, 0};
    const int deletedBefore = FakeMedia::deleted;
    engine.mediaManager.glStep(late);
    ASSERT_TRUE(engine.mediaManager.settlingLeft());
    EXPECT_EQ(FakeMedia::deleted - deletedBefore, 0) << "freed a few thousand at a time";

    // The cue asked for, far back in the queue, starts in the next frame.
    FakeMedia* played = fresh.back();
    played->threaded = false;
    ASSERT_FALSE(played->flags & EMedia::kGLStarted);
    ASSERT_TRUE(played->Play(0));
    engine.mediaManager.glStep(late);
    EXPECT_TRUE(played->flags & EMedia::kGLStarted);
    EXPECT_EQ(played->play_state, EMedia::kPlaying);
    EXPECT_GE(played->glUpdates, 1);
    EXPECT_FALSE(fresh[kOld - 2]->flags & EMedia::kGLStarted) << "its neighbours still wait";

    int frames = 2;
    while (engine.mediaManager.settlingLeft() && frames < 100) {
        engine.mediaManager.glStep(late);
        ++frames;
    }
    EXPECT_FALSE(engine.mediaManager.settlingLeft());
    EXPECT_GE(frames, 2 * static_cast<int>(kOld / orx::EMediaHandler::kSettlesAtLeast));
    EXPECT_EQ(FakeMedia::deleted - deletedBefore, static_cast<int>(kOld));
    ASSERT_EQ(handler->media.size(), kOld);
    for (size_t i = 0; i < kOld; ++i) {
        EXPECT_EQ(handler->media[i].get(), fresh[i]) << i;
        EXPECT_TRUE(fresh[i]->flags & EMedia::kGLStarted) << i;
    }
    EXPECT_EQ(played->play_state, EMedia::kPlaying) << "it played on throughout";
}

TEST_F(MediaTest, APlayingObjectIsFreedOnlyAfterItsWorkerHasEnded)
{
    FakeMedia* m = load("u1");
    m->holdExit = true;
    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(waitUntil([&] { return m->play_state == EMedia::kPlaying; }));
    const int deletedBefore = FakeMedia::deleted;

    m->unload_state = EMedia::kUnloadAsked;
    for (int i = 0; i < 20; ++i)
        engine.mediaManager.glStep(orx::MediaTick{});
    ASSERT_EQ(handler->media.size(), 1u) << "its worker still runs";
    EXPECT_EQ(m->unload_state, EMedia::kUnloadAsked);
    EXPECT_EQ(m->glFinishes, 0) << "GL resources stay until the worker let go";

    m->holdExit = false;
    ASSERT_TRUE(framesUntil([&] { return handler->media.empty(); }));
    EXPECT_EQ(FakeMedia::deleted - deletedBefore, 1);
    EXPECT_FALSE(FakeMedia::aliveAtDelete);

    // Stopped, not ended: the playlist does not advance.
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, 1001);
    EXPECT_EQ(events[1].param, 0);
}

TEST_F(MediaTest, ASuccessorThatIsUnloadedIsForgottenByTheFadingObject)
{
    FakeMedia* a = load("a");
    FakeMedia* b = load("b");
    a->threaded = false;
    a->setCueOptions({"", "", "", "0.02"});
    ASSERT_TRUE(a->Play(0));
    ASSERT_TRUE(a->Stop(b));
    ASSERT_EQ(a->handover, b);

    b->unload_state = EMedia::kUnloadAsked;
    ASSERT_TRUE(framesUntil([&] { return handler->media.size() == 1; }));
    EXPECT_EQ(a->handover, nullptr);
    ASSERT_TRUE(framesUntil([&] { return a->fading_out == 0; }));
    EXPECT_EQ(a->play_state, EMedia::kIdle);
}

TEST(EMediaList, FindTakesTheUidElseThePathElseThePosition)
{
    FakeMedia a, b, c;
    a.uid = "u1";
    a.path = "/m/a.fake";
    b.uid = "u2";
    b.path = "/m/b.fake";
    c.uid = "u3";
    c.path = "C:\\m\\c.fake";
    orx::EMediaList list;
    for (EMedia* m : {static_cast<EMedia*>(&a), static_cast<EMedia*>(&b), static_cast<EMedia*>(&c)})
        list.add(m);

    struct Case {
        const char* uid;
        const char* path;
        long long index;
        const EMedia* want;
    };
    const Case cases[] = {
        {"u2", "", 0, &b},
        {"u2", "/m/a.fake", 0, &b},
        {"zz", "/m/a.fake", 0, nullptr}, // a uid that misses does not fall back
        {"", "/m/b.fake", 0, &b},
        {"", "\\m\\b.fake", 0, &b},
        {"", "//m//a.fake", 2, &a},
        {"", "C:/m/c.fake", 0, &c},
        {"", "/m/B.fake", 0, nullptr}, // case counts
        {"", "/m/x.fake", 1, nullptr}, // a path that misses does not fall back
        {"", "", 2, &c},
        {"", "", 5, nullptr},
        {"", "", -1, nullptr},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string("uid \"") + t.uid + "\" path \"" + t.path + "\" index " + std::to_string(t.index));
        EXPECT_EQ(list.Find(t.uid, t.path, t.index), t.want);
    }
    EXPECT_EQ(list.FindByUID("u3"), &c);
    EXPECT_EQ(list.FindByUID("U3"), nullptr);

    EXPECT_TRUE(list.remove(&b));
    EXPECT_FALSE(list.remove(&b));
    EXPECT_EQ(list.Find("", "", 1), &c);
}

TEST(EMediaList, AddingManyAtOnceIsAddingEachInTurn)
{
    FakeMedia a, b, c, d;
    a.uid = "u1";
    b.uid = "u2";
    c.uid = "u1"; // a second object of a uid: the first keeps the look-up
    d.uid = "u3";
    orx::EMediaList list;
    list.add(&a);
    list.addAll({&b, &c, &d});
    list.addAll({});
    ASSERT_EQ(list.size(), 4u);
    const EMedia* order[] = {&a, &b, &c, &d};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(list.at(i), order[i]) << i;
    EXPECT_LT(a.list_order.load(), b.list_order.load());
    EXPECT_LT(c.list_order.load(), d.list_order.load());
    EXPECT_EQ(list.FindByUID("u1"), &a);
    EXPECT_EQ(list.FindByUID("u3"), &d);
    // Objects no handler owns are looked at every frame, however they came.
    std::vector<EMedia*> unowned;
    list.appendUnowned(unowned);
    EXPECT_EQ(unowned.size(), 4u);
    EXPECT_TRUE(list.remove(&a));
    EXPECT_EQ(list.FindByUID("u1"), &c);
}

TEST(MediaPool, ObjectsOfASizeShareChunksThatAreKeptWhileInUseAndGoBackAfter)
{
    // A size no media kind has, so that the counts are this test's alone.
    constexpr size_t kBytes = 1000;
    constexpr size_t kCount = 20000; // more than the first chunks hold
    // The frees of the tests before may have a trim coming, which would
    // return the emptied chunks this test counts.
    ASSERT_TRUE(orx::test::waitUntil([] { return !orx::memoryreturn::pending(); }, std::chrono::seconds(30)));
    std::vector<uint32_t*> objects;
    for (size_t i = 0; i < kCount; ++i) {
        auto* o = static_cast<uint32_t*>(orx::mediapool::allocate(kBytes));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(o) % 16, 0u) << i;
        std::fill(o, o + kBytes / 4, static_cast<uint32_t>(i));
        objects.push_back(o);
    }
    const size_t grown = orx::mediapool::chunksOf(kBytes);
    EXPECT_GT(grown, 1u);
    // No object overlaps another: each still holds its own number.
    for (size_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(std::all_of(objects[i], objects[i] + kBytes / 4, [i](uint32_t v) { return v == i; })) << i;

    // Given back in another order than made; the last chunk stays for the next.
    for (size_t i = 0; i < kCount; i += 2)
        orx::mediapool::release(objects[i], kBytes);
    for (size_t i = 1; i < kCount; i += 2)
        orx::mediapool::release(objects[i], kBytes);
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), 1u);
    void* again = orx::mediapool::allocate(kBytes);
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), 1u) << "the kept chunk serves the next object";
    orx::mediapool::release(again, kBytes);

    // A show loaded over one as large: the first show's chunks, emptied,
    // are kept for the third while the second holds as much.
    auto make = [](std::vector<uint32_t*>& into) {
        for (size_t i = 0; i < kCount; ++i)
            into.push_back(static_cast<uint32_t*>(orx::mediapool::allocate(kBytes)));
    };
    std::vector<uint32_t*> first, second, third;
    make(first);
    make(second);
    const size_t both = orx::mediapool::chunksOf(kBytes);
    for (uint32_t* o : first)
        orx::mediapool::release(o, kBytes);
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), both);
    make(third);
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), both) << "the third show's objects take the first one's place";
    for (uint32_t* o : second)
        orx::mediapool::release(o, kBytes);
    for (uint32_t* o : third)
        orx::mediapool::release(o, kBytes);
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), 1u) << "with no objects left, one chunk is kept";
    // Once a show has gone, the kept chunk goes back too.
    EXPECT_GT(orx::mediapool::trim(), 0u);
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), 0u);
    void* fresh = orx::mediapool::allocate(kBytes);
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), 1u);
    orx::mediapool::release(fresh, kBytes);

    // Objects larger than the pool serves come from the heap.
    void* large = orx::mediapool::allocate(64 << 10);
    EXPECT_EQ(orx::mediapool::chunksOf(64 << 10), 0u);
    orx::mediapool::release(large, 64 << 10);
    orx::mediapool::release(nullptr, kBytes);
}

// Many objects freed: the pool's empty chunks and the heap's free pages go
// back to the system, on a thread of its own, once the frees have stopped.
TEST(MemoryReturn, ManyFreesAreFollowedByATrim)
{
    constexpr size_t kBytes = 1008; // a size no other test uses
    void* kept = orx::mediapool::allocate(kBytes);
    orx::mediapool::release(kept, kBytes);
    ASSERT_EQ(orx::mediapool::chunksOf(kBytes), 1u);
    const uint64_t before = orx::memoryreturn::trims();
    orx::memoryreturn::freed(orx::memoryreturn::kTrimWeight);
    EXPECT_TRUE(orx::test::waitUntil([&] { return orx::memoryreturn::trims() > before; }, std::chrono::seconds(30)));
    EXPECT_EQ(orx::mediapool::chunksOf(kBytes), 0u);
}

TEST(MediaPool, MediaObjectsComeFromIt)
{
    const size_t before = orx::mediapool::chunksOf(sizeof(FakeMedia));
    std::vector<std::unique_ptr<EMedia>> made;
    for (int i = 0; i < 3000; ++i)
        made.push_back(std::make_unique<FakeMedia>());
    EXPECT_GT(orx::mediapool::chunksOf(sizeof(FakeMedia)), std::max<size_t>(before, 1));
    made.clear();
    EXPECT_EQ(orx::mediapool::chunksOf(sizeof(FakeMedia)), 1u);
}
