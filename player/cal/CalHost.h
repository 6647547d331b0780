// What a calibration may ask of the program that plays it: the outputs it
// places and closes, the windows they are shown in, and the custom targets
// it can be opened from. The engine owns the one host and hands it to the
// calibration manager, which hands it to its handlers and they to their
// calibrations. Every call comes from the GL thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace orx {

struct CalRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Whether the two rectangles share a pixel (in 64 bits: a rectangle from a
// path may reach past the 32-bit range).
inline bool overlaps(const CalRect& a, const CalRect& b)
{
    const auto right = [](const CalRect& r) { return int64_t{r.x} + r.w; };
    const auto bottom = [](const CalRect& r) { return int64_t{r.y} + r.h; };
    return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0 && a.x < right(b) && b.x < right(a) && a.y < bottom(b) &&
           b.y < bottom(a);
}

// An output as the host placed it: the rectangle may be cut to what the
// display and the GL driver take.
struct CalOutput {
    int32_t index = 0;
    CalRect rect;
};

class CalHost {
public:
    // Places the output of that name at `rect` (an output of that name takes
    // the new rectangle and index); none when the host refuses it.
    virtual std::optional<CalOutput> placeOutput(const std::string& name, const CalRect& rect, int32_t index) = 0;
    // Removes the output; false when there is none. Its window stays.
    virtual bool closeOutput(const std::string& name) = 0;
    // Whether a window of that name exists now.
    virtual bool hasWindow(const std::string& name) = 0;
    // Asks the main thread to create (or move) the window of that name, or
    // to destroy it; false when the request could not be queued.
    virtual bool requestWindowCreate(const std::string& name, const CalRect& rect) = 0;
    virtual bool requestWindowDestroy(const std::string& name) = 0;
    // Show lock held (calibrations are opened while the engine carries out a
    // message under it): the custom target "set/target", or none.
    virtual std::optional<CalRect> customTarget(const std::string& fullName) = 0;
    // The rectangle of the display of that name ("DISPLAY2") as the host
    // last learnt the displays, or none. The host learns them where the X
    // server tells of their changes: asking opens no connection to it.
    virtual std::optional<CalRect> displayNamed(const std::string& name) = 0;
    // Whether some of the rectangle lies on a display as the host last
    // learnt them; true when it knows of none.
    virtual bool onADisplay(const CalRect& rect) = 0;
    // Show lock held: the configuration's global offset (x, y), which kinds
    // placing outputs from a file's desktop positions add to them. A host
    // without a configuration has none.
    virtual CalRect globalOffset() { return {}; }

protected:
    ~CalHost() = default;
};

} // namespace orx
