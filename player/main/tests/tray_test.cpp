// The tray menu: which clicks open it, what it shows, and what each
// command does to the engine.
#include "EngineTestSupport.h"
#include "main/Tray.h"
#include "plat/messages.h"
#include "test_support.h"
#include "window/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using enginetest::Posted;

// Fixture with three cues in the first playlist and one in the second, all loaded, and a tray
// handler working on the fixture's engine. Tests set the current cue directly, run a command and
// compare the messages the engine posted.
class Tray : public enginetest::EngineTest {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            cues.push_back(addCue(0));
            load(cues.back());
        }
        other = addCue(1);
        load(other);
        // Discards the messages that loading caused, so that each test sees only those of its own
        // commands.
        posted();
    }
    // Makes a cue current by writing its uid under the show lock, without playing it, so no play
    // message gets mixed into the results.
    void setCurrent(const std::string& uid)
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueStatus().uid = uid;
    }
    std::string current()
    {
        const orx::ShowLock lk(engine.showState());
        return lk.cueStatus().uid;
    }
    // The cues whose media the messages since the last call play.
    std::vector<std::string> played()
    {
        std::vector<std::string> uids;
        // Reading the messages also uses them up; those with other codes are dropped here and
        // cannot be checked afterwards.
        for (const Posted& p : posted()) {
            if (p.code == orx::PlayMedia)
                uids.push_back(p.uid);
        }
        return uids;
    }

    std::vector<orx::PlayListItem*> cues;
    orx::PlayListItem* other = nullptr;
    orx::Window root;
    std::string address;
    // Declared after the window and the address because it keeps references to both: members are
    // constructed in this order and destroyed in reverse.
    orx::TrayHandler tray{engine, root, address};
};

TEST_F(Tray, OnlyARightPressOnTheIconOpensTheMenuWithShowModeChecked)
{
    using namespace plat;
    EXPECT_FALSE(tray(orx::kTrayCallbackMessage, orx::kTrayIconId, WM_LBUTTONDOWN));
    EXPECT_FALSE(tray(orx::kTrayCallbackMessage, orx::kTrayIconId, WM_LBUTTONDBLCLK));
    EXPECT_FALSE(tray(orx::kTrayCallbackMessage, orx::kTrayIconId, WM_RBUTTONUP));
    EXPECT_FALSE(tray(orx::kTrayCallbackMessage + 1, orx::kTrayIconId, WM_RBUTTONDOWN));
    // The button code as the message itself is not enough; it has to arrive as lParam of the
    // callback message.
    EXPECT_FALSE(tray(WM_RBUTTONDOWN, 0, 0));

    // Both states run through the same handler, which shows that the check mark is worked out anew
    // at each click.
    for (bool show : {false, true}) {
        engine.showState().setShowMode(show);
        EXPECT_TRUE(tray(orx::kTrayCallbackMessage, orx::kTrayIconId, WM_RBUTTONDOWN));
        const std::vector<TrayMenuItem> menu = lastTrayMenu();
        ASSERT_EQ(menu.size(), 11u);
        const std::vector<std::pair<uint32_t, std::string>> expected = {
            {1000, "Launch Orvanta UI"}, {0, ""}, {1100, "Show Mode"}, {0, ""},
            {1200, "Play/Pause"}, {1201, "Play Next Cue"}, {1202, "Play Previous Cue"}, {1203, "Stop Playback"},
            {0, ""}, {3800, "Restart Orvanta"}, {4000, "Close Orvanta"}};
        for (size_t i = 0; i < menu.size(); ++i) {
            EXPECT_EQ(menu[i].command, expected[i].first) << i;
            EXPECT_EQ(menu[i].text, expected[i].second) << i;
            // Only entry 1100 may carry a check mark, and only while show mode is on.
            EXPECT_EQ(menu[i].checked, show && menu[i].command == 1100) << i;
        }
    }
    // No choice was made: nothing happened.
    EXPECT_TRUE(posted().empty());
}

TEST_F(Tray, NextAndPreviousStepThroughTheFirstPlaylistOnly)
{
    struct Case {
        const char* name;
        std::string current;
        uint32_t command;
        std::vector<std::string> played;
    };
    // An empty list means that nothing may play. Stepping past either end does not wrap around,
    // and a cue of the second playlist is not found in the first, so it has no neighbour there.
    const std::vector<Case> cases = {
        {"next from the middle", cues[1]->uid, orx::kTrayPlayNext, {cues[2]->uid}},
        {"previous from the middle", cues[1]->uid, orx::kTrayPlayPrevious, {cues[0]->uid}},
        {"next from the last", cues[2]->uid, orx::kTrayPlayNext, {}},
        {"previous from the first", cues[0]->uid, orx::kTrayPlayPrevious, {}},
        {"no current cue", "", orx::kTrayPlayNext, {}},
        {"current cue of another playlist", other->uid, orx::kTrayPlayNext, {}},
    };
    for (const Case& c : cases) {
        engine.showState().setShowMode(true);
        setCurrent(c.current);
        tray.command(c.command);
        // Taking the messages here also empties the record for the next case.
        EXPECT_EQ(played(), c.played) << c.name;
    }
}

TEST_F(Tray, PlayPausePausesTheCurrentCueOrStartsTheFirst)
{
    engine.showState().setShowMode(true);
    setCurrent(cues[1]->uid);
    tray.command(orx::kTrayPlayPause);
    // Compares the whole list, so a play message beside the pause would fail the test.
    EXPECT_EQ(posted(), (std::vector<Posted>{{orx::PauseMedia, cues[1]->uid, "", 0, 0}}));

    setCurrent("");
    tray.command(orx::kTrayPlayPause);
    EXPECT_EQ(played(), std::vector<std::string>{cues[0]->uid});

    {
        const orx::ShowLock lk(engine.showState());
        // The playlist itself stays and only its items go, which reaches the check for an empty
        // first playlist rather than the one for no playlists.
        lk.project().playlists[0]->items.clear();
    }
    setCurrent("");
    tray.command(orx::kTrayPlayPause);
    EXPECT_TRUE(posted().empty());
}

TEST_F(Tray, StopPlaybackStopsTheCueCurrentAtTheClickAndForgetsIt)
{
    setCurrent(cues[2]->uid);
    tray.command(orx::kTrayStopPlayback);
    // The message must name the cue that was current at the click, although its uid is empty by
    // the time the command returns.
    EXPECT_EQ(posted(), (std::vector<Posted>{{orx::StopMedia, cues[2]->uid, "", 0, orx::kStopWholePlaylist}}));
    EXPECT_EQ(current(), "");
}

TEST_F(Tray, RestartAndCloseEndTheLoopAndOnlyRestartAsksForANewPlayer)
{
    engine.frameLoop().markRunning(false);
    tray.command(orx::kTrayRestart);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(engine.restartAsked());
    EXPECT_TRUE(lines.has("Engine : ------------------------[ RESTART PROGRAM ]------------------------"));

    engine.frameLoop().markRunning(true);
    tray.command(orx::kTrayClose);
    EXPECT_FALSE(engine.isRunning());
    // Both commands act on the same engine, so the restart asked for above must no longer be in
    // force once Close has run.
    EXPECT_FALSE(engine.restartAsked());
    EXPECT_TRUE(lines.has("Engine : ------------------------[ STOP EXECUTION ]------------------------"));

    // Starts from a known state; two toggles then prove both directions.
    engine.showState().setShowMode(false);
    tray.command(orx::kTrayShowMode);
    EXPECT_TRUE(engine.showState().showMode());
    tray.command(orx::kTrayShowMode);
    EXPECT_FALSE(engine.showState().showMode());
}

TEST_F(Tray, LaunchOpensTheInterfaceAddressOrSaysThereIsNone)
{
    plat_test::TempFolder dir;
    const std::string opener = dir / "opener";
    // The opener writes its arguments aside and renames them into place, so
    // the file is there only once it is whole.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "opening") << "\" && mv \""
                          << (dir / "opening") << "\" \"" << (dir / "opened") << "\"\n";
    // The script has to be executable before it can be started as a program.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    plat_test::ScopedEnv env("ORX_OPEN_COMMAND", opener.c_str());

    // The address is still empty at this point, so the command must take the message box branch
    // and leave the opener alone.
    tray.command(orx::kTrayLaunchUI);
    EXPECT_TRUE(lines.has("MessageBox [Error] No default address configured for Orvanta UI"));

    // The handler refers to this string instead of holding a copy, so the new address takes effect
    // without building another handler.
    address = "http://127.0.0.1:8080";
    tray.command(orx::kTrayLaunchUI);
    // The opener runs as a separate process and may finish after the command has returned. The
    // loop looks every 20 ms and gives up after 10 seconds, so a failed start ends the test
    // instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir / "opened") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(dir / "opened");
    std::string line;
    // The script prints one argument per line, so the first line is the first argument. If the
    // file never appeared, the line stays empty and the comparison fails.
    std::getline(in, line);
    EXPECT_EQ(line, "http://127.0.0.1:8080");
}

} // namespace
