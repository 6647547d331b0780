// The tray model: icons and their tips, and scripted clicks that reach the
// icon's window and choose in the menu they open.
#include "orx/test/WaitUntil.h"
#include "plat/messages.h"
#include "plat/tray.h"
#include "plat/x11.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr uint32_t kCallback = plat::WM_USER + 100;

struct Seen {
    std::vector<std::pair<uint64_t, int64_t>> clicks;
    std::vector<uint32_t> chosen;
};
Seen g_seen;

intptr_t trayProc(plat::Window w, uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (message == kCallback) {
        g_seen.clicks.push_back({wParam, lParam});
        if (lParam == plat::WM_RBUTTONDOWN)
            g_seen.chosen.push_back(plat::trackTrayMenu(w, {{1000, "One"}, {}, {1100, "Two", true}, {1200, "Off", false, false}}));
        return 0;
    }
    return plat::defWindowProc(w, message, wParam, lParam);
}

// Messages of this thread until `count` clicks arrived or two seconds pass.
void pumpUntilClicks(size_t count)
{
    orx::test::waitUntil(
        [&] {
            plat::Msg m;
            while (plat::peekMessage(&m))
                plat::dispatchMessage(m);
            return g_seen.clicks.size() >= count;
        },
        std::chrono::seconds(2), std::chrono::milliseconds(5));
}

TEST(Tray, IconsKeepTheirFieldsAndTipsFitTheField)
{
    const plat::Window owner(0x1234);
    plat::TrayIcon icon;
    icon.owner = owner;
    icon.id = 7;
    icon.flags = plat::NIF_MESSAGE | plat::NIF_TIP;
    icon.callbackMessage = kCallback;
    icon.tip = std::string(300, 't');
    ASSERT_TRUE(plat::trayAdd(icon));
    EXPECT_FALSE(plat::trayAdd(icon));
    ASSERT_EQ(plat::trayIcons().size(), 1u);
    EXPECT_EQ(plat::trayIcons()[0].tip.size(), plat::kTrayTipSize - 1);

    plat::TrayIcon tip;
    tip.owner = owner;
    tip.id = 7;
    tip.flags = plat::NIF_TIP;
    tip.tip = "new tip";
    ASSERT_TRUE(plat::trayModify(tip));
    EXPECT_EQ(plat::trayIcons()[0].tip, "new tip");
    EXPECT_EQ(plat::trayIcons()[0].callbackMessage, kCallback);

    EXPECT_TRUE(plat::trayRemove(owner, 7));
    EXPECT_FALSE(plat::trayRemove(owner, 7));
    EXPECT_FALSE(plat::trayModify(tip));
    EXPECT_TRUE(plat::trayIcons().empty());
}

TEST(Tray, AScriptedClickReachesTheIconsWindowAndChoosesInItsMenu)
{
    if (!plat::displayAvailable())
        GTEST_SKIP() << "no X display";
    plat::WindowDesc desc;
    desc.proc = trayProc;
    desc.title = "tray test";
    const plat::Window owner = plat::Window::create(desc);
    ASSERT_TRUE(owner);
    plat::TrayIcon icon;
    icon.owner = owner;
    icon.id = 100;
    icon.flags = plat::NIF_MESSAGE | plat::NIF_TIP;
    icon.callbackMessage = kCallback;
    ASSERT_TRUE(plat::trayAdd(icon));

    // Another process's click, a left click, a choice the menu does not
    // offer, a right click that chooses, and one that picks a disabled item.
    ASSERT_TRUE(plat::sendTrayClick(plat::WM_RBUTTONDOWN, 1000, plat::ownPid() + 100000));
    ASSERT_TRUE(plat::sendTrayClick(plat::WM_LBUTTONDOWN, 1100, plat::ownPid()));
    // (A click for every process: its choice is one no program's menu offers.)
    ASSERT_TRUE(plat::sendTrayClick(plat::WM_RBUTTONDOWN, 4999, 0));
    ASSERT_TRUE(plat::sendTrayClick(plat::WM_RBUTTONDOWN, 1100, plat::ownPid(), 100));
    ASSERT_TRUE(plat::sendTrayClick(plat::WM_RBUTTONDOWN, 1200, plat::ownPid(), 100));
    pumpUntilClicks(4);

    const std::vector<std::pair<uint64_t, int64_t>> clicks = {{100, plat::WM_LBUTTONDOWN},
                                                               {100, plat::WM_RBUTTONDOWN},
                                                               {100, plat::WM_RBUTTONDOWN},
                                                               {100, plat::WM_RBUTTONDOWN}};
    EXPECT_EQ(g_seen.clicks, clicks);
    EXPECT_EQ(g_seen.chosen, (std::vector<uint32_t>{0, 1100, 0}));
    const std::vector<plat::TrayMenuItem> menu = plat::lastTrayMenu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_TRUE(menu[1].isSeparator());
    EXPECT_TRUE(menu[2].checked);

    plat::trayRemove(owner, 100);
    owner.destroy();
}

} // namespace
