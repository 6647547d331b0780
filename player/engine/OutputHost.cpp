/*
 * Answers a calibration's requests in one of two modes. Normally a placement goes straight to the
 * output list and a window request is posted to the window manager. Between gatherPlacements and
 * takePlacements the same calls only record rectangles, and outputs and windows stay as they are.
 * The lookups of targets, displays and the global offset work alike in both modes.
 */
#include "engine/OutputHost.h"

#include "engine/KnownDisplays.h"

#include "orx/Config.h"
#include "output/EOut.h"
#include "show/CTargetSet.h"
#include "window/WindowManager.h"

#include <algorithm>

namespace orx {

std::optional<CalOutput> OutputHost::placeOutput(const std::string& name, const CalRect& rect, int32_t index)
{
    if (gathering) {
        EOutList::Placement p{name, rect.x, rect.y, rect.w, rect.h, index};
        if (!outputs.fit(name, p.x, p.y, p.w, p.h))
            return std::nullopt;
        // One entry per name: a second placement of an output replaces the first and moves to the
        // end of the list.
        std::erase_if(placements, [&name](const EOutList::Placement& q) { return q.name == name; });
        placements.push_back(p);
        // The index is the one asked for; outside gathering it is the one the output list gave.
        return CalOutput{index, CalRect{p.x, p.y, p.w, p.h}};
    }
    const EOut* out = outputs.Add(name, rect.x, rect.y, rect.w, rect.h, index);
    if (!out)
        return std::nullopt;
    return CalOutput{out->index, CalRect{out->x, out->y, out->w, out->h}};
}

CalRect OutputHost::globalOffset() { return CalRect{config.globalOffset.x, config.globalOffset.y, 0, 0}; }

// While placements are gathered, what the play did not place is closed by
// the layout after it, and the windows follow the layout.
bool OutputHost::closeOutput(const std::string& name) { return !gathering && outputs.Close(name); }

// False while gathering, even for a window that exists, as is the answer before the window manager
// is set.
bool OutputHost::hasWindow(const std::string& name) { return !gathering && windows && windows->find(name); }

bool OutputHost::requestWindowCreate(const std::string& name, const CalRect& rect)
{
    // Reported as granted though nothing is posted, so the caller does not take it for a refusal.
    if (gathering)
        return true;
    return windows && windows->postRequest(wnd_msg_create, name.c_str(), rect.x, rect.y, rect.w, rect.h, 0, 0);
}

bool OutputHost::requestWindowDestroy(const std::string& name)
{
    if (gathering)
        return true;
    return windows && windows->postRequest(wnd_msg_destroy, name.c_str(), 0, 0, 0, 0, 0, 0);
}

void OutputHost::gatherPlacements()
{
    gathering = true;
    placements.clear();
}

std::vector<EOutList::Placement> OutputHost::takePlacements()
{
    // From here on, calls act on the outputs and windows directly again.
    gathering = false;
    return std::move(placements);
}

std::optional<CalRect> OutputHost::customTarget(const std::string& fullName)
{
    const CTarget target = targets.find(fullName);
    // An unknown name reads as an empty target.
    if (target.name.empty() && !target.x && !target.y && !target.w && !target.h)
        return std::nullopt;
    return CalRect{target.x, target.y, target.w, target.h};
}

std::optional<CalRect> OutputHost::displayNamed(const std::string& name)
{
    const std::optional<DisplayInfo> d = displays.named(name);
    if (!d)
        return std::nullopt;
    return CalRect{d->x, d->y, d->w, d->h};
}

bool OutputHost::onADisplay(const CalRect& rect)
{
    const DisplayList now = displays.get();
    // With no display known, every rectangle passes; otherwise overlapping a single display is
    // enough.
    return now.displays.empty() || std::any_of(now.displays.begin(), now.displays.end(), [&](const DisplayInfo& d) {
               return overlaps(rect, CalRect{d.x, d.y, d.w, d.h});
           });
}

} // namespace orx
