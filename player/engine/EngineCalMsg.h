// What the engine does with calibrations on request: opening one for the
// project, and the messages that load, play, stop and close one, on the
// frame loop's calibrations and outputs. All run on the GL thread while the
// engine carries out its messages; their lines go out under `log` (the
// engine's name).
#pragma once
#include "tb/log.h"

#include <string>
#include <vector>

namespace orx {

class ECal;
class FrameLoop;
class ShowLock;
class WindowManager;
struct EngineMsg;

// The calibration of the engine's list with that path, else one newly
// opened and added to the list; null for an empty path or one that no
// handler accepts. Opening a calibration may read the custom target sets.
ECal* openCalibration(const tb::log::Obj& log, FrameLoop& frame, const ShowLock& held, const std::string& path);

// LoadCal: opens `msg.path` unless a calibration of that path is loaded.
void msgLoadCal(const tb::log::Obj& log, FrameLoop& frame, const ShowLock& held, const EngineMsg& msg);
// PlayCal: plays the calibration found by uid, path or index (`iPar[0]`);
// it becomes the one the outputs draw through, and the outputs it leaves
// without a window get one asked of `windows` (none when null). Returns
// what the operator is to be told when the calibration of a path that was
// refused when opened, or that its kind will not play, cannot play (naming
// the file and why), else empty; then every output is closed and its
// window destroyed, so that the cue shows nowhere rather than where the
// calibration played before placed it. A path refused when opened that
// names no file (a display, a rectangle) is opened again first: what it
// names may have come since. With the show lock held (opening a custom
// target reads the engine's sets). A target that follows the displays
// stays the one played when it cannot play (see followsDisplays).
// With `keepBefore`, the outputs of the calibration played before stay for
// the cue on it that goes on beside the next one (a crossfade, a fade-out)
// until it ends, each driven by its channel of that calibration.
// With `keepEarlier` (a play again for a change of the displays), a target
// that cannot play leaves the outputs still driven for cues fading on
// calibrations played before to those cues.
std::string msgPlayCal(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows, const EngineMsg& msg,
                       bool keepBefore = false, bool keepEarlier = false);
// A calibration whose cue shows nowhere, and what the operator is told.
struct CalShownNowhere {
    std::string path;
    std::string message;
};
// After a change of the displays: each calibration played before whose
// cue still fades on outputs beside the playing one's (a crossfade's cue
// going out), if it places them by the displays, is asked where it would
// place them now. Its outputs follow: they stay, or move with a display
// that moved; one whose display is gone (or whose rectangle lies on no
// display) stops showing that cue at once, and closes when nothing else
// drives it, its window asked of `windows` to go. It does not come back
// with its display: its cue is on its way out. Returns those that cannot
// play now.
std::vector<CalShownNowhere> followDisplaysBefore(const tb::log::Obj& log, FrameLoop& frame,
                                                  WindowManager* windows);
// Whether the target of `path` places its outputs by the displays: the
// loaded calibration's word, else its kind's for the path (a target refused
// for a display that is missing is not loaded).
bool followsDisplays(FrameLoop& frame, const std::string& path);
// StopCal: marks the calibration stopped; its kind is not asked.
void msgStopCal(const tb::log::Obj& log, FrameLoop& frame, const EngineMsg& msg);
// CloseCal: asks the calibration to close and takes it out of the list;
// its handler finishes and deletes it at its next frame step. Outputs it
// still drove for cues fading on them close (their windows asked of
// `windows` to go).
void msgCloseCal(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows, const EngineMsg& msg);

} // namespace orx
