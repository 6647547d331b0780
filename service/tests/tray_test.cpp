/*
 * Checks which tray menu commands are enabled with and without a running player, and what happens
 * when a command or a window message reaches the menu object. The actions are small functions that
 * note their name, so no player is started. What would be shown to the user is read back from the
 * log.
 */
#include "Tray.h"

#include "orx/test/LogLines.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using orx::svc::TrayMenu;

// Enabled commands of the menu, separators left out.
std::map<uint32_t, bool> enabling(bool running)
{
    // Keyed by command number, so the comparison covers which commands exist and their state, but
    // not their order.
    std::map<uint32_t, bool> out;
    for (const plat::TrayMenuItem& item : TrayMenu::menu(running)) {
        if (!item.isSeparator())
            out[item.command] = item.enabled;
    }
    return out;
}

} // namespace

TEST(ServiceTray, TheMenuOffersWhatFitsThePlayersState)
{
    const std::map<uint32_t, bool> stopped{{1000, false}, {1001, true}, {1100, true},
                                           {1101, false}, {1102, false}, {4000, true}};
    const std::map<uint32_t, bool> running{{1000, true}, {1001, true}, {1100, false},
                                           {1101, true},  {1102, true}, {4000, true}};
    EXPECT_EQ(enabling(false), stopped);
    EXPECT_EQ(enabling(true), running);
}

TEST(ServiceTray, CommandsRunTheirActionsAndOnlyTheRightButtonOpensTheMenu)
{
    orx::test::LogLines log;
    std::vector<std::string> done;
    const orx::svc::PlayerActions actions{
        [] { return false; },
        [&] { done.push_back("start"); return true; },
        [&] { done.push_back("stop"); return true; },
        [&] { done.push_back("restart"); return true; },
        {},
        {},
    };
    const plat::Window root;
    const std::string none;
    TrayMenu tray(actions, root, none, none);
    tray.command(orx::svc::kTrayStartPlayer);
    tray.command(orx::svc::kTrayStopPlayer);
    tray.command(orx::svc::kTrayRestartPlayer);
    // Numbers that belong to no menu entry must run nothing, so `done` still holds three names.
    // Stop and restart run although the first action reports no player: command() leaves that
    // decision to the action.
    tray.command(0);
    tray.command(4711);
    EXPECT_EQ(done, (std::vector<std::string>{"start", "stop", "restart"}));

    tray.command(orx::svc::kTrayLaunchServiceUI);
    EXPECT_TRUE(log.has("MessageBox [Error] No default address configured for Orvanta Service UI"));
    tray.command(orx::svc::kTrayLaunchPlayerUI);
    EXPECT_TRUE(log.has("MessageBox [Error] No default address configured for Orvanta UI"));

    // False hands the message back to the window, as for a handler that did not take it. This
    // holds for the left button on the icon and for a message that is not the icon's.
    EXPECT_FALSE(tray(orx::svc::kTrayCallbackMessage, orx::svc::kTrayIconId, plat::WM_LBUTTONDOWN));
    EXPECT_FALSE(tray(plat::WM_CLOSE, 0, 0));
}
