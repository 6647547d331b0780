// The calibrations' host: the outputs of the frame loop, the windows they
// show in, the displays as last read, and the show's custom targets and
// global offset. The engine owns
// the one host and hands it to the calibration manager and to the output
// list. Every call comes from the GL thread; customTarget and globalOffset
// with the show lock held, as CalHost says.
#pragma once
#include "cal/CalHost.h"
#include "output/EOut.h"

#include <optional>
#include <string>
#include <vector>

namespace orx {

class Config;
class CTargetSetList;
class KnownDisplays;
class WindowManager;

class OutputHost final : public CalHost {
public:
    // `windows` is the frame loop's window manager, set after this is made.
    OutputHost(EOutList& outputs, WindowManager* const& windows, const KnownDisplays& displays, Config& config,
               CTargetSetList& targets)
        : outputs(outputs), windows(windows), displays(displays), config(config), targets(targets)
    {
    }
    OutputHost(const OutputHost&) = delete;
    OutputHost& operator=(const OutputHost&) = delete;

    std::optional<CalOutput> placeOutput(const std::string& name, const CalRect& rect, int32_t index) override;
    bool closeOutput(const std::string& name) override;
    bool hasWindow(const std::string& name) override;
    bool requestWindowCreate(const std::string& name, const CalRect& rect) override;
    bool requestWindowDestroy(const std::string& name) override;
    std::optional<CalRect> customTarget(const std::string& fullName) override;
    CalRect globalOffset() override;
    std::optional<CalRect> displayNamed(const std::string& name) override;
    bool onADisplay(const CalRect& rect) override;

    // Between these, what a calibration's play asks of the outputs is only
    // gathered (no output or window changes), for the engine to lay the
    // outputs out by place once the play is done (EOutList::layOut).
    void gatherPlacements();
    std::vector<EOutList::Placement> takePlacements();

private:
    bool gathering = false;
    std::vector<EOutList::Placement> placements;
    EOutList& outputs;
    WindowManager* const& windows;
    const KnownDisplays& displays;
    Config& config;          // show lock
    CTargetSetList& targets; // show lock
};

} // namespace orx
