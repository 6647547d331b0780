/*
 * Turns a right-button press on the tray icon into engine actions. The call operator filters the
 * window's messages, shows the menu built for the present show mode and hands the chosen id to the
 * command dispatch. Commands that depend on the current cue hold the show lock from reading that
 * cue until the engine has been told what to do, so the cue cannot change in between.
 */
#include "main/Tray.h"

#include "engine/Engine.h"
#include "main/Startup.h"
#include "plat/messagebox.h"
#include "plat/shell.h"
#include "window/Window.h"

#include <algorithm>

namespace orx {

TrayHandler::TrayHandler(Engine& engine_, Window& root_, const std::string& interfaceAddress,
                         uint32_t callbackMessage_)
    : engine(engine_), root(root_), address(interfaceAddress), callbackMessage(callbackMessage_)
{
}

bool TrayHandler::operator()(uint32_t message, uint64_t, int64_t lParam)
{
    if (message != callbackMessage || lParam != plat::WM_RBUTTONDOWN)
        return false;
    root.hwnd.focus();
    // Blocks until the menu closes; closing it without a choice must end in an id that the
    // dispatch ignores.
    const uint32_t chosen = plat::trackTrayMenu(root.hwnd, menu(engine.showState().showMode()));
    command(chosen);
    return true;
}

std::vector<plat::TrayMenuItem> TrayHandler::menu(bool showMode)
{
    // The empty entries, with id 0 and no text, divide the menu into groups.
    return {
        {kTrayLaunchUI, "Launch Orvanta UI", false},
        {},
        {kTrayShowMode, "Show Mode", showMode},
        {},
        {kTrayPlayPause, "Play/Pause", false},
        {kTrayPlayNext, "Play Next Cue", false},
        {kTrayPlayPrevious, "Play Previous Cue", false},
        {kTrayStopPlayback, "Stop Playback", false},
        {},
        {kTrayRestart, "Restart Orvanta", false},
        {kTrayClose, "Close Orvanta", false},
    };
}

void TrayHandler::command(uint32_t id)
{
    switch (id) {
    case kTrayLaunchUI:
        if (!address.empty()) {
            plat::shellOpen(address);
        } else {
            showMessageBox(root.hwnd, "No default address configured for Orvanta UI", "Error", plat::MB_OK);
        }
        break;
    case kTrayShowMode:
        engine.setShowMode(!engine.showState().showMode());
        break;
    case kTrayPlayPause:
        playPause();
        break;
    case kTrayPlayNext:
        playNeighbour(1);
        break;
    case kTrayPlayPrevious:
        playNeighbour(-1);
        break;
    case kTrayStopPlayback:
        stopPlayback();
        break;
    case kTrayRestart:
        engine.log("------------------------[ RESTART PROGRAM ]------------------------");
        engine.endProgram(true);
        break;
    case kTrayClose:
        engine.stopExecution();
        break;
    default:
        break;
    }
}

void TrayHandler::playPause()
{
    const ShowLock held(engine.showState());
    // A non-empty uid means there is a current cue, and the pause goes to it. Otherwise the first
    // cue of the first playlist starts, provided both exist.
    if (!held.cueStatus().uid.empty()) {
        engine.postMsg(PauseMedia, held.cueStatus().uid, "", "", 0, 0);
        return;
    }
    const auto& lists = held.project().playlists;
    if (!lists.empty() && !lists.front()->items.empty())
        engine.playItemLocked(held, lists.front()->items.front().get(), 1, false);
}

void TrayHandler::playNeighbour(int step)
{
    const ShowLock held(engine.showState());
    const auto& lists = held.project().playlists;
    if (lists.empty() || held.cueStatus().uid.empty())
        return;
    const auto& items = lists.front()->items;
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const auto& cue) { return cue->uid == held.cueStatus().uid; });
    if (it == items.end())
        return;
    // Signed arithmetic keeps a step before the start visible: from index 0, step -1 gives -1 and
    // is refused. With three cues, step 1 from index 2 gives 3 and is refused too, so there is no
    // wrap-around.
    const auto index = (it - items.begin()) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(items.size()))
        return;
    engine.playItemLocked(held, items[static_cast<size_t>(index)].get(), 1, false);
}

void TrayHandler::stopPlayback()
{
    const orx::ShowLock lk(engine.showState());
    engine.stopCuesLocked(lk);
}

} // namespace orx
