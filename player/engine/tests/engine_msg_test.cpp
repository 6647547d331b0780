// What each engine message does on the GL thread, with real procedural
// media and a calibration kind of the tests' own.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string uidBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using enginetest::EngineTest;
using enginetest::Posted;
using orx::EMedia;
using orx::PlayListItem;

class Messages : public EngineTest {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            cues.push_back(addCue(0));
            media.push_back(load(cues.back()));
            ASSERT_NE(media.back(), nullptr);
        }
        lines.clear();
    }
    bool playing(size_t i) const { return media[i]->play_state.load() == EMedia::kPlaying; }

    std::vector<PlayListItem*> cues;
    std::vector<EMedia*> media;
};

TEST_F(Messages, PlayMediaHandsOverFromThePlayingMediaOnlyWithBitZero)
{
    struct Case {
        const char* name;
        std::vector<size_t> playingBefore;
        int option;
        std::vector<bool> playingAfter; // media 0, 1, 2; media 2 is the one asked for
    };
    const std::vector<Case> cases = {
        {"without bit 0 the others go on", {0, 1}, 0, {true, true, true}},
        {"the first playing hands over, the second just stops", {0, 1}, 1, {false, false, true}},
        {"nothing playing: started at once", {}, 1, {false, false, true}},
        // Asked again (a jump leading to it, a play of its uid): it goes on.
        {"the one asked for plays alone", {2}, 1, {false, false, true}},
        {"the one asked for plays beside another", {0, 2}, 1, {false, false, true}},
    };
    // The one asked for fades out when it stops: asked again, it must not
    // fade out into itself and leave nothing playing.
    media[2]->setCueOptions(orx::CueOptions{"", "crossfade", "0", "2"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (EMedia* m : media)
            m->stopNow();
        for (size_t i : c.playingBefore)
            ASSERT_TRUE(media[i]->Play(0));
        post(orx::PlayMedia, cues[2]->uid, "", "", 0, c.option);
        runMessages();
        for (size_t i = 0; i < media.size(); ++i)
            EXPECT_EQ(playing(i), c.playingAfter[i]) << "media " << i;
        EXPECT_EQ(media[2]->fading_out, 0);
    }
}

TEST_F(Messages, AnUnknownMediaIsLoggedAndChangesNothingElse)
{
    ASSERT_TRUE(media[0]->Play(0));
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueStatus().uid = cues[0]->uid;
        lk.cueStatus().status = "play";
    }
    for (int code : {orx::PlayMedia, orx::StopMedia, orx::PauseMedia, orx::SeekMedia, orx::CloseMedia}) {
        SCOPED_TRACE(code);
        lines.clear();
        // A line equal to the one before is folded into a count: set each
        // case's error apart.
        log_Print("[OK] Test : message %d", code);
        post(code, "nobody");
        runMessages();
        EXPECT_EQ(lines.count("[ERROR] Engine : Media not found"), 1u);
        EXPECT_TRUE(playing(0));
        EXPECT_EQ(engine.media().items().size(), 3u);
    }
    // A stop always ends the current cue, found or not.
    EXPECT_EQ(status().uid, "");
    EXPECT_EQ(status().status, "stop");
}

TEST_F(Messages, MediaAreFoundByUidThenPathThenPosition)
{
    post(orx::PlayMedia, "", "", "", 1, 0);
    runMessages();
    EXPECT_TRUE(playing(1));
    post(orx::StopMedia, "", enginetest::kProc);
    runMessages();
    EXPECT_FALSE(playing(0)); // the first with that path; it was not playing
    EXPECT_TRUE(playing(1));
    post(orx::StopMedia, cues[1]->uid);
    runMessages();
    EXPECT_FALSE(playing(1));
}

TEST_F(Messages, SeekReadsRelativeAndAbsoluteTexts)
{
    struct Case {
        const char* par;
        double expected;
    };
    // A time no double holds changes nothing; one before the start is the
    // start, one past what a float holds the last time the status prints.
    const std::vector<Case> cases = {{"<2.5", 7.5},  {">2.5", 12.5},  {"7", 7.0},     {"no number", 0.0},
                                     {"nan", 10.0},  {"inf", 10.0},   {"-inf", 10.0}, {"1e999", 10.0},
                                     {"<1e999", 10.0}, {">inf", 10.0}, {"-5", 0.0},    {"-1e308", 0.0},
                                     {"<12", 0.0},     {"1e300", 3.4028234663852886e38},
                                     {">1e39", 3.4028234663852886e38}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.par);
        media[0]->Seek(10);
        post(orx::SeekMedia, cues[0]->uid, "", c.par);
        runMessages();
        EXPECT_DOUBLE_EQ(media[0]->GetTime(), c.expected);
    }
}

// A pause that comes while the cue's media starts (its status already says
// "play") is carried out as it plays; a second one takes it back, and one
// whose cue never started is not kept for the next play.
TEST_F(Messages, APauseWhileTheMediaStartsPausesItOnceItPlays)
{
    struct Case {
        const char* name;
        int pauses;
        bool started;
        bool pausedAfter;
    };
    const std::vector<Case> cases = {
        {"one pause", 1, true, true},
        {"a pause taken back", 2, true, false},
        {"a start that came to nothing", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media[0]->stopNow();
        media[0]->paused = false;
        // As a kind with a worker is while it opens its file.
        media[0]->play_state = EMedia::kStarting;
        for (int i = 0; i < c.pauses; ++i)
            post(orx::PauseMedia, cues[0]->uid);
        runMessages();
        EXPECT_FALSE(lines.has("[ERROR] Proc_EMedia : Not playing")) << "not refused";
        engine.frameStep(tb::syo::clockSeconds());
        EXPECT_FALSE(media[0]->IsPaused()) << "nothing plays yet";
        // Its start, as the worker makes it.
        media[0]->play_origin = tb::syo::clockSeconds();
        media[0]->play_state = c.started ? EMedia::kPlaying : EMedia::kIdle;
        engine.frameStep(tb::syo::clockSeconds());
        if (!c.started) {
            ASSERT_TRUE(media[0]->Play(0));
        }
        engine.frameStep(tb::syo::clockSeconds());
        EXPECT_EQ(media[0]->IsPaused(), c.pausedAfter);
        EXPECT_EQ(status().status, c.pausedAfter ? "pause" : "play");
        lines.clear();
    }

    // A stop and a play asked after it, in the same frame: the pause is gone
    // with the play it waited for.
    media[0]->stopNow();
    media[0]->paused = false;
    media[0]->play_state = EMedia::kStarting;
    post(orx::PauseMedia, cues[0]->uid);
    post(orx::StopMedia, cues[0]->uid);
    post(orx::PlayMedia, cues[0]->uid);
    runMessages();
    engine.frameStep(tb::syo::clockSeconds());
    EXPECT_EQ(media[0]->play_state, EMedia::kPlaying);
    EXPECT_FALSE(media[0]->IsPaused());
}

TEST_F(Messages, PauseTogglesAndDurationIsSet)
{
    ASSERT_TRUE(media[0]->Play(0));
    post(orx::PauseMedia, cues[0]->uid);
    runMessages();
    EXPECT_TRUE(media[0]->IsPaused());
    post(orx::PauseMedia, cues[0]->uid);
    runMessages();
    EXPECT_FALSE(media[0]->IsPaused());

    post(orx::SetMediaDuration, cues[0]->uid, "", "4.25");
    runMessages();
    EXPECT_DOUBLE_EQ(media[0]->GetDuration(), 4.25);
    EXPECT_TRUE(lines.has("[OK] Engine : Media duration set to 4.25"));
    // A cleared length, 0 or no number would end the media as it starts.
    for (const char* cleared : {"", "0", "none"}) {
        SCOPED_TRACE(cleared);
        post(orx::SetMediaDuration, cues[0]->uid, "", cleared);
        runMessages();
        EXPECT_DOUBLE_EQ(media[0]->GetDuration(), 4.25);
    }
}

TEST_F(Messages, CloseMediaTakesItOutOfTheListAndItsHandlerFreesIt)
{
    post(orx::CloseMedia, cues[1]->uid);
    runMessages();
    EXPECT_EQ(engine.media().items().size(), 2u);
    EXPECT_EQ(engine.media().items().FindByUID(cues[1]->uid), nullptr);
    EXPECT_EQ(media[1]->unload_state.load(), EMedia::kUnloadAsked);
    const orx::EMediaHandler* handler = engine.media().handlers().installed().front();
    ASSERT_TRUE(framesUntil([&] { return handler->media.size() == 2; }));
}

TEST_F(Messages, TheMediaOfRemovedCuesAreClosedOnceNoCueUsesThem)
{
    const orx::EMediaHandler* handler = engine.media().handlers().installed().front();
    orx::PlayList* list = nullptr;
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        list = lk.project().playlists.front().get();
    }
    auto remove = [&](const std::string& uid) {
        {
            const orx::ShowLock lk(engine.showState());
            ASSERT_TRUE(list->removeItemByUID(uid));
        }
        engine.cuesRemoved();
    };
    // A second cue of the same uid still uses the media.
    PlayListItem* twin = addCue(0);
    {
        const orx::ShowLock lk(engine.showState());
        twin->uid = cues[2]->uid;
    }
    remove(cues[2]->uid);
    // A playing cue's media goes once it stopped.
    ASSERT_TRUE(media[0]->Play(0));
    remove(cues[0]->uid);
    remove(cues[1]->uid);
    ASSERT_TRUE(framesUntil([&] { return handler->media.size() == 2; }));
    EXPECT_EQ(engine.media().items().FindByUID(twin->uid), media[2]);
    EXPECT_TRUE(playing(0));
    EXPECT_EQ(media[0]->unload_state.load(), EMedia::kLoaded);

    media[0]->Stop(nullptr);
    ASSERT_TRUE(framesUntil([&] { return handler->media.size() == 1; }));
    EXPECT_EQ(engine.media().items().size(), 1u);

    // A load still in the ring when its cue went is closed after it.
    PlayListItem* late = addCue(0);
    const std::string lateUid = late->uid;
    post(orx::LoadMedia, lateUid, enginetest::kProc);
    remove(lateUid);
    ASSERT_TRUE(framesUntil([&] { return handler->media.size() == 1 && engine.media().items().size() == 1; }));
    EXPECT_EQ(engine.media().items().FindByUID(lateUid), nullptr);
}

TEST_F(Messages, MediaAndCalibrationsAreLoadedPlayedStoppedAndClosed)
{
    post(orx::LoadMedia, "extra", "$[proc]/other");
    post(orx::LoadMedia, "bad", "nothing/takes.this");
    post(orx::LoadCal, "", "cal/a.cal");
    post(orx::LoadCal, "", "cal/a.cal");
    post(orx::LoadCal, "", "elsewhere/a.cal");
    runMessages();
    EXPECT_NE(engine.media().items().FindByUID("extra"), nullptr);
    EXPECT_TRUE(lines.has("[ERROR] Engine : Cannot open media"));
    EXPECT_EQ(engine.frameLoop().calibrations().size(), 1u);
    EXPECT_EQ(lines.count("[ERROR] Engine : Already loaded"), 1u);
    EXPECT_TRUE(lines.has("[ERROR] Engine : Cannot open calibration"));

    // Played before any frame has started it on the GL side, as right
    // after a load: it is started first.
    post(orx::PlayCal, "", "cal/a.cal");
    runMessages();
    EXPECT_EQ(engine.frameLoop().playingCalibrationPath(), "cal/a.cal");
    orx::ECal* cal = engine.frameLoop().calibrations().at(0);
    EXPECT_EQ(cal->playState.load(), orx::ECal::kPlaying);
    EXPECT_TRUE(static_cast<enginetest::NullCal*>(cal)->startedAtPlay);
    post(orx::StopCal, cal->uid);
    runMessages();
    EXPECT_EQ(cal->playState.load(), orx::ECal::kStopped);
    post(orx::CloseCal, "", "cal/a.cal");
    runMessages();
    EXPECT_TRUE(engine.frameLoop().calibrations().empty());
    EXPECT_EQ(cal->closeState.load(), orx::ECal::kCloseAsked);
}

TEST_F(Messages, AddOutPlacesAnOutput)
{
    orx::EngineMsg m;
    m.code = orx::AddOut;
    m.uid = "out0";
    m.iPar[0] = 10;
    m.iPar[1] = 20;
    m.iPar[2] = 640;
    m.iPar[3] = 480;
    engine.processMsg(m);
    EXPECT_TRUE(lines.has("Engine : AddOut(out0) @ 10,20 640x480"));
    ASSERT_EQ(engine.frameLoop().outputList().size(), 1u);
    const orx::EOut* out = engine.frameLoop().outputList().at(0);
    EXPECT_EQ(out->name, "out0");
    EXPECT_EQ(out->w, 640);
    EXPECT_EQ(out->h, 480);
}

TEST_F(Messages, MediaEndPlaysTheNextCueOnlyWhenAsked)
{
    struct Case {
        const char* name;
        size_t cue;
        int option;
        const char* next; // "" for no "Playing Next" line; "-" for an empty uid
    };
    const std::vector<Case> cases = {
        {"a stopped media does not advance", 0, 0, ""},
        {"the end of a cue plays the one after it", 0, 2, "1"},
        {"the last cue has nothing after it", 2, 2, "-"},
    };
    engine.showState().setShowMode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        const std::string uid = cues[c.cue]->uid;
        post(orx::msg_cb_media_end, uid, "", "", c.option);
        engine.drainMsgRing([this](orx::EngineMsg& m) {
            if (m.code == orx::msg_cb_media_end)
                engine.processMsg(m);
        });
        EXPECT_TRUE(lines.has("Engine : msg_cb_media_end(" + uid + ") iPar[0]=" + std::to_string(c.option)));
        EXPECT_TRUE(lines.has("[OK] Engine : msg_cb_media_end(" + uid + ") - FOUND PLI (opt=" +
                              std::to_string(c.option) + ")"));
        const std::string next = c.next == std::string("1") ? cues[1]->uid : "";
        EXPECT_EQ(lines.has("Engine : Playing Next (" + next + ")"), *c.next != '\0');
        if (c.next == std::string("1")) {
            EXPECT_EQ(status().uid, cues[1]->uid);
        }
    }
    // Only the middle case played anything.
    engine.drainMsgRing([](orx::EngineMsg&) {});
    post(orx::msg_cb_media_end, cues[0]->uid, "", "", 2);
    std::vector<Posted> got;
    engine.drainMsgRing([&](orx::EngineMsg& m) {
        if (m.code == orx::msg_cb_media_end)
            engine.processMsg(m);
        else
            got.push_back({m.code, m.uid, m.path, m.iPar[0], m.iPar[1]});
    });
    // The cues have no target: no calibration is played for them.
    EXPECT_EQ(got, (std::vector<Posted>{{orx::PlayMedia, cues[1]->uid, "", 0, 1}}));
}

// A cue whose file went bad is most often why the show went on: its
// message stays through the cues the show goes on to by itself, and goes
// with the operator's next play.
TEST_F(Messages, AFaultsMessageStaysWhileTheShowGoesOnAndGoesAtTheOperatorsPlay)
{
    engine.showState().setShowMode(true);
    const auto sysMessage = [&] {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        return lk.sysMessage();
    };
    const auto carryOut = [&](int code) {
        engine.drainMsgRing([&](orx::EngineMsg& m) {
            if (m.code == code)
                engine.processMsg(m);
        });
    };
    const std::string fault = "Cue 1 of playlist 1 (bad.png) cannot show: its picture cannot be decoded";
    ASSERT_TRUE(engine.playItemByUID(cues[0]->uid));
    carryOut(orx::PlayMedia);
    post(orx::msg_cb_media_fault, cues[0]->uid, "", fault);
    carryOut(orx::msg_cb_media_fault);
    post(orx::msg_cb_media_end, cues[0]->uid, "", "", 2);
    carryOut(orx::msg_cb_media_end);
    EXPECT_EQ(status().uid, cues[1]->uid) << "the show went on";
    EXPECT_EQ(sysMessage(), fault);
    post(orx::msg_cb_media_end, cues[1]->uid, "", "", 2);
    carryOut(orx::msg_cb_media_end);
    EXPECT_EQ(status().uid, cues[2]->uid);
    EXPECT_EQ(sysMessage(), fault);
    ASSERT_TRUE(engine.playItemByUID(cues[0]->uid));
    EXPECT_EQ(sysMessage(), "");
}

TEST_F(Messages, MediaStartIsOnlyLogged)
{
    post(orx::msg_cb_media_start, cues[0]->uid);
    post(orx::msg_cb_media_start, "not-a-cue");
    runMessages();
    EXPECT_TRUE(lines.has("[OK] Engine : msg_cb_media_start(" + cues[0]->uid + ") - FOUND PLI"));
    EXPECT_TRUE(lines.has("Engine : msg_cb_media_start(not-a-cue)"));
    EXPECT_FALSE(lines.has("[OK] Engine : msg_cb_media_start(not-a-cue) - FOUND PLI"));
}

class ProjectOps : public Messages {
protected:
    void SetUp() override
    {
        Messages::SetUp();
        infoClients.take();
        engine.setSysMessage("busy");
    }
};

TEST_F(ProjectOps, ClearUnloadsTheMediaAndKeepsThePlaylists)
{
    ASSERT_TRUE(media[0]->Play(0));
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueStatus().uid = cues[0]->uid;
    }
    post(orx::msg_project_op, "", "clear");
    runMessages();
    EXPECT_EQ(engine.media().items().size(), 0u);
    for (EMedia* m : media)
        EXPECT_EQ(m->unload_state.load(), EMedia::kUnloadAsked);
    EXPECT_FALSE(playing(0));
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        EXPECT_EQ(lk.project().playlists.front()->items.size(), 3u);
        EXPECT_EQ(lk.sysMessage(), "");
    }
    EXPECT_EQ(infoClients.take(), (std::vector<std::string>{"reload"}));
}

TEST_F(ProjectOps, AnUnknownOperationDoesNothing)
{
    post(orx::msg_project_op, "", "remove");
    runMessages();
    EXPECT_EQ(engine.media().items().size(), 3u);
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        EXPECT_EQ(lk.sysMessage(), "busy");
    }
    EXPECT_TRUE(infoClients.take().empty());
}

// The playlist's uid comes with the message: with no uid left in memory, a
// draw on the GL thread would read and write the uid file there.
TEST_F(ProjectOps, NewLeavesOneEmptyPlaylistOfTheUidItWasHandedAndSavesIt)
{
    // Above any batch in memory: the next draw would go to the file.
    const uint64_t above = uint64_t{1} << 40;
    engine.uidCounter().setFolder(folder.path());
    engine.uidCounter().reserveAbove(above);
    const std::filesystem::path uidFile = folder.path() / "uid";
    const std::string stored = uidBytes(uidFile);
    post(orx::msg_project_op, "4242", "new");
    runMessages();
    // The saver writes the file; the GL thread does not wait for it.
    engine.projectSaver().waitDone();
    EXPECT_EQ(engine.media().items().size(), 0u);
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        ASSERT_EQ(lk.project().playlists.size(), 1u);
        EXPECT_EQ(lk.project().playlists.front()->uid, "4242");
        EXPECT_TRUE(lk.project().playlists.front()->items.empty());
        EXPECT_EQ(lk.sysMessage(), "");
    }
    EXPECT_EQ(uidBytes(uidFile), stored);
    EXPECT_EQ(engine.uidCounter().next(), above + 1);
    EXPECT_TRUE(std::filesystem::exists(projectFile()));
    EXPECT_EQ(infoClients.take(), (std::vector<std::string>{"reload"}));
}

// A configuration edit is answered once the show holds it, while its file
// may still be on its way to the disk. A new project made meanwhile keeps
// the edit, and the next write of config.xml holds it.
TEST_F(ProjectOps, NewKeepsAConfigurationEditWhoseFileIsStillToBeWritten)
{
    {
        const orx::ShowLock lk(engine.showState());
        lk.config().audioLevel = "40";
        ASSERT_TRUE(lk.config().SaveToFile());
        lk.config().audioLevel = "70";
    }
    post(orx::msg_project_op, "1", "new");
    runMessages();
    engine.projectSaver().askConfig();
    engine.projectSaver().waitDone();
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        EXPECT_EQ(lk.config().audioLevel, "70");
    }
    orx::Config stored;
    ASSERT_TRUE(stored.LoadFromFile(folder.path() / "config.xml"));
    EXPECT_EQ(stored.audioLevel, "70");
}

TEST_F(ProjectOps, ACueWithoutUidTakesNoMediaDown)
{
    {
        const orx::ShowLock lk(engine.showState());
        for (PlayListItem* cue : cues)
            cue->uid.clear();
    }
    post(orx::msg_project_op, "", "clear");
    runMessages();
    EXPECT_EQ(engine.media().items().size(), 3u);
}

TEST_F(ProjectOps, LoadOpensEveryCueOnceAndRefusesTheSameFileAgain)
{
    {
        const orx::ShowLock lk(engine.showState());
        cues[1]->target_path = "cal/wall.cal";
        cues[2]->length = ""; // no length: the media keeps its own duration
    }
    ASSERT_TRUE(engine.saveProject());
    ASSERT_TRUE(engine.LoadProject(projectFile()));
    runMessages();
    EXPECT_TRUE(lines.has("[ERROR] Engine : Project already loaded"));
    EXPECT_EQ(engine.media().items().size(), 3u);

    {
        const orx::ShowLock lk(engine.showState());
        lk.project().path.clear();
    }
    infoClients.take();
    ASSERT_TRUE(engine.LoadProject(projectFile()));
    runMessages();
    // The old media go, the cues' media come back, once each.
    EXPECT_EQ(engine.media().items().size(), 3u);
    for (EMedia* m : media)
        EXPECT_EQ(m->unload_state.load(), EMedia::kUnloadAsked);
    EXPECT_TRUE(lines.has("[OK] Engine : Media opened ($[proc]/blank)"));
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        for (const auto& cue : lk.project().playlists.at(0)->items)
            EXPECT_NE(engine.media().items().FindByUID(cue->uid), nullptr) << cue->uid;
    }
    EXPECT_EQ(lines.count("[OK] Engine : Calibration opened (cal/wall.cal)"), 1u);
    EXPECT_EQ(engine.frameLoop().calibrations().size(), 1u);
    EXPECT_DOUBLE_EQ(engine.media().items().at(0)->GetDuration(), 10.0);
    EXPECT_DOUBLE_EQ(engine.media().items().at(2)->GetDuration(), 10.0);
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        EXPECT_EQ(lk.config().lastProject, lk.projectFilePath().string());
    }
    engine.projectSaver().waitDone();
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "config.xml"));
    EXPECT_EQ(infoClients.take(), (std::vector<std::string>{"reload"}));
}

TEST_F(ProjectOps, AShowOfManyCuesOpensWithALineABatchAndALineForEachCueThatFails)
{
    // 3 cues of the fixture and 300 more, two of them of a file no handler
    // opens, each with a target of its own (which once made each cue a batch).
    std::vector<std::string> failing;
    for (int i = 0; i < 300; ++i) {
        PlayListItem* cue = addCue(0, "10", "$[kalx]/[custom]/0,0,64,48");
        if (i == 10 || i == 280) {
            const orx::ShowLock lk(engine.showState());
            cue->media_path = "/no/such/file" + std::to_string(i) + ".png";
            failing.push_back(cue->uid);
        }
    }
    ASSERT_TRUE(engine.saveProject());
    {
        const orx::ShowLock lk(engine.showState());
        lk.project().path.clear();
    }
    lines.clear();
    ASSERT_TRUE(engine.LoadProject(projectFile()));
    runMessages();

    EXPECT_EQ(engine.media().items().size(), 301u);
    EXPECT_EQ(lines.count("[OK] Engine : Cues 1-256 of 303 of playlist 1 opened: 255 Proc, 1 not opened"), 1u);
    EXPECT_EQ(lines.count("[OK] Engine : Cues 257-303 of 303 of playlist 1 opened: 46 Proc, 1 not opened"), 1u);
    EXPECT_EQ(lines.count("[ERROR] Engine : Media not opened (/no/such/file10.png) of cue (" + failing[0] + ")"), 1u);
    EXPECT_EQ(lines.count("[ERROR] Engine : Media not opened (/no/such/file280.png) of cue (" + failing[1] + ")"),
              1u);
    // None of each cue's own lines; the cues' target is looked up once a batch.
    size_t targetLookUps = 0;
    for (const std::string& l : lines.lines()) {
        if (l.starts_with("[BEGIN] ECalManager : LoadFile("))
            ++targetLookUps;
        if (l.find(" ECalManager : ") != std::string::npos || l.find(" ECalHandler : ") != std::string::npos)
            continue;
        EXPECT_EQ(l.find("Media opened"), std::string::npos) << l;
        EXPECT_EQ(l.find("LoadFile("), std::string::npos) << l;
        EXPECT_EQ(l.find("MediaHandler is"), std::string::npos) << l;
    }
    EXPECT_EQ(targetLookUps, 2u);
}

// A load the full ring refuses never happens: it says so (the routes answer
// it as busy), keeps nothing it opened for it, and a later load goes through.
TEST_F(ProjectOps, ALoadTheFullRingRefusesIsNotReportedAsDone)
{
    const std::filesystem::path good = folder.path() / "good.kdn";
    {
        const orx::ShowLock lk(engine.showState());
        ASSERT_TRUE(lk.project().SaveToFile(good));
        lk.project().path.clear();
    }
    runMessages();
    while (engine.postMsg(orx::CloseCal, "", "", "", 0, 0)) {
    }
    const uint64_t refused = engine.refusedMessages();
    EXPECT_FALSE(engine.LoadProject(good));
    EXPECT_EQ(engine.refusedMessages(), refused + 1);
    EXPECT_EQ(posted().size(), 1024u);
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        EXPECT_TRUE(lk.project().path.empty());
    }
    ASSERT_TRUE(engine.LoadProject(good));
    runMessages();
    const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
    EXPECT_EQ(lk.project().path, good);
}

TEST_F(ProjectOps, AFileThatDoesNotReadWholeLeavesTheShowPlaying)
{
    ASSERT_TRUE(media[0]->Play(0));
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueStatus().uid = cues[0]->uid;
    }
    const std::filesystem::path good = folder.path() / "good.kdn";
    {
        const orx::ShowLock lk(engine.showState());
        ASSERT_TRUE(lk.project().SaveToFile(good));
        lk.project().path.clear();
    }
    std::ifstream in(good, std::ios::binary);
    const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string wrongType = whole;
    const size_t width = wrongType.rfind("\"width\":");
    ASSERT_NE(width, std::string::npos);
    wrongType.insert(width + 8, "\"wide\",\"x\":");
    struct Case {
        const char* name;
        std::string bytes; // empty: no file
    };
    const Case cases[] = {
        {"missing", ""},
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"the last cue's width a text", wrongType},
    };
    const std::filesystem::path bad = folder.path() / "bad.kdn";
    runMessages(); // the play's own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bad);
        if (!c.bytes.empty())
            std::ofstream(bad, std::ios::binary) << c.bytes;
        EXPECT_FALSE(engine.LoadProject(bad));
        EXPECT_TRUE(posted().empty());
        // A load posted without the project read: the GL thread reads no
        // file in its place.
        post(orx::msg_project_op, "", "load", bad.string());
        runMessages();
        EXPECT_TRUE(playing(0));
        EXPECT_EQ(engine.media().items().size(), 3u);
        for (EMedia* m : media)
            EXPECT_EQ(m->unload_state.load(), EMedia::kLoaded);
        const orx::ShowLock lk(engine.showState());
        ASSERT_EQ(lk.project().playlists.size(), 1u);
        ASSERT_EQ(lk.project().playlists.front()->items.size(), 3u);
        EXPECT_EQ(lk.project().playlists.front()->items[2]->uid, cues[2]->uid);
        EXPECT_EQ(lk.sysMessage(), "The project file " + bad.string() + " cannot be loaded");
    }

    // A file that reads whole replaces the show; its playlists are the open
    // project's now, and inherit its target.
    ASSERT_TRUE(engine.LoadProject(good));
    runMessages();
    EXPECT_FALSE(playing(0));
    const orx::ShowLock lk(engine.showState());
    EXPECT_EQ(lk.project().path, good);
    ASSERT_EQ(lk.project().playlists.size(), 1u);
    EXPECT_EQ(lk.project().playlists.front()->items.size(), 3u);
    lk.project().target_path = "inherited";
    EXPECT_EQ(lk.project().playlists.front()->getTargetPath(), "inherited");
}

} // namespace
