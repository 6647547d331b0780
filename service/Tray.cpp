/*
 * Turns a right click on the tray icon into one action on the player, a browser launch or the
 * service's end. The click handler builds the menu from the player's present state, waits for the
 * choice and hands its id to command(). Commands that end something pass through confirm() first.
 */
#include "Tray.h"

#include "plat/messagebox.h"
#include "plat/messages.h"
#include "plat/shell.h"
#include "tb/log.h"

namespace orx::svc {

// Only references are stored, so the window and both addresses may still be unset here and are
// read at click time; a temporary string passed in would dangle.
TrayMenu::TrayMenu(const PlayerActions& actions_, const plat::Window& root_, const std::string& playerAddress,
                   const std::string& serviceAddress, uint32_t callbackMessage_)
    : actions(actions_), root(root_), playerUI(playerAddress), serviceUI(serviceAddress),
      callbackMessage(callbackMessage_)
{
}

bool TrayMenu::operator()(uint32_t message, uint64_t, int64_t lParam)
{
    if (message != callbackMessage || lParam != plat::WM_RBUTTONDOWN)
        return false;
    root.focus();
    command(plat::trackTrayMenu(root, menu(actions.running())));
    return true;
}

std::vector<plat::TrayMenuItem> TrayMenu::menu(bool playerRunning)
{
    // The last flag follows the player: when it runs, Start has false while Stop, Restart and the
    // player's UI have true. The service's own entries do not depend on it.
    return {
        {kTrayLaunchPlayerUI, "Launch Orvanta UI", false, playerRunning},
        {kTrayLaunchServiceUI, "Launch Service UI", false, true},
        {},
        {kTrayStartPlayer, "Start Orvanta", false, !playerRunning},
        {kTrayStopPlayer, "Stop Orvanta", false, playerRunning},
        {kTrayRestartPlayer, "Restart Orvanta", false, playerRunning},
        {},
        {kTrayQuit, "Quit Orvanta Service", false, true},
    };
}

void TrayMenu::command(uint32_t id)
{
    switch (id) {
    case kTrayLaunchPlayerUI:
        launch(playerUI, "Orvanta UI");
        break;
    case kTrayLaunchServiceUI:
        launch(serviceUI, "Orvanta Service UI");
        break;
    case kTrayStartPlayer:
        actions.start();
        break;
    case kTrayStopPlayer:
        if (confirm("Orvanta will stop\n\nContinue?"))
            actions.stop();
        break;
    case kTrayRestartPlayer:
        if (confirm("Orvanta will restart\n\nContinue?"))
            actions.restart();
        break;
    // WM_CLOSE is not the callback message, so the handler passes it on and wndProc turns it into
    // the quit that ends pump().
    case kTrayQuit:
        // Without a window (no display) the quit goes to this thread.
        if (confirm("Orvanta Service will close\n\nContinue?") && !plat::postMessage(root, plat::WM_CLOSE, 0, 0))
            plat::postQuitMessage(0);
        break;
    default:
        break;
    }
}

bool TrayMenu::confirm(const std::string& question) const
{
    log_Print("MessageBox [Warning] %s", question.c_str());
    // Any answer but Yes, a failed box included, counts as no.
    return plat::messageBox(root, question, "Warning", plat::MB_YESNO) == plat::IDYES;
}

void TrayMenu::launch(const std::string& address, const char* what) const
{
    if (!address.empty()) {
        plat::shellOpen(address);
        return;
    }
    const std::string text = std::string("No default address configured for ") + what;
    log_Print("MessageBox [Error] %s", text.c_str());
    plat::messageBox(root, text, "Error", plat::MB_OK);
}

} // namespace orx::svc
