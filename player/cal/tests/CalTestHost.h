// The engine as the calibrations see it, for their tests: the calibration
// manager and list, the outputs, the custom target sets and a window
// manager, answering the host's calls as the engine does.
#pragma once

#include "cal/CalHost.h"
#include "cal/ECalHandler.h"
#include "cal/ECalList.h"
#include "orx/util.h"
#include "output/EOut.h"
#include "show/CTargetSet.h"
#include "window/WindowManager.h"

#include <algorithm>
#include <optional>
#include <string>

namespace caltest {

class CalTestHost : public orx::CalHost {
public:
    CalTestHost()
    {
        calManager.setHost(this);
        outputs.engine = this;
    }

    std::optional<orx::CalOutput> placeOutput(const std::string& name, const orx::CalRect& rect,
                                              int32_t index) override
    {
        const orx::EOut* out = outputs.Add(name, rect.x, rect.y, rect.w, rect.h, index);
        if (!out)
            return std::nullopt;
        return orx::CalOutput{out->index, orx::CalRect{out->x, out->y, out->w, out->h}};
    }
    bool closeOutput(const std::string& name) override { return outputs.Close(name); }
    bool hasWindow(const std::string& name) override { return windowManager && windowManager->find(name); }
    bool requestWindowCreate(const std::string& name, const orx::CalRect& r) override
    {
        return windowManager && windowManager->postRequest(orx::wnd_msg_create, name.c_str(), r.x, r.y, r.w, r.h, 0, 0);
    }
    bool requestWindowDestroy(const std::string& name) override
    {
        return windowManager && windowManager->postRequest(orx::wnd_msg_destroy, name.c_str(), 0, 0, 0, 0, 0, 0);
    }
    // Read at each call: the tests change the display override between plays.
    std::optional<orx::CalRect> displayNamed(const std::string& name) override
    {
        DisplayList list;
        list.Fill();
        for (const DisplayInfo& d : list.displays) {
            if (d.name == name)
                return orx::CalRect{d.x, d.y, d.w, d.h};
        }
        return std::nullopt;
    }
    bool onADisplay(const orx::CalRect& rect) override
    {
        DisplayList list;
        list.Fill();
        return list.displays.empty() ||
               std::any_of(list.displays.begin(), list.displays.end(), [&](const DisplayInfo& d) {
                   return orx::overlaps(rect, orx::CalRect{d.x, d.y, d.w, d.h});
               });
    }
    std::optional<orx::CalRect> customTarget(const std::string& fullName) override
    {
        const orx::CTarget t = customTargets.find(fullName);
        if (t.name.empty() && !t.x && !t.y && !t.w && !t.h)
            return std::nullopt;
        return orx::CalRect{t.x, t.y, t.w, t.h};
    }

    // As the engine opens a calibration: the loaded one of that path, else a
    // new one added to the list.
    orx::ECal* open(const std::string& path)
    {
        if (orx::ECal* loaded = calList.findByPath(path))
            return loaded;
        orx::ECal* cal = calManager.LoadFile(path);
        if (cal)
            calList.add(cal);
        return cal;
    }
    orx::ECal* playingCalibration() const { return calList.findByPath(playingCalPath); }

    orx::WindowManager* windowManager = nullptr;
    orx::EOutList outputs;
    orx::ECalManager calManager;
    orx::ECalList calList;
    std::string playingCalPath;
    orx::CTargetSetList customTargets;
};

} // namespace caltest
