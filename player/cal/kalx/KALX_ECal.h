// The KALX calibration: one output, out0, placed at a rectangle of the
// desktop that the target path names, showing the composed frame as it is
// (no warp, no blend). The paths it serves, split at "/" with quoted parts
// taken literally:
//
//   $[kalx]/[display]/DISPLAYn            the whole display of that name
//   $[kalx]/[custom]/x,y,w,h              the rectangle written in the path
//   $[custom_target]/<set>.ect/<target>   a custom target of the engine's sets
//
// Components after the third are ignored (the display listing writes the
// display's rectangle there). A written rectangle is four decimal numbers
// of 32 bits separated by commas, each with an optional sign and blanks
// around it; one comma may end it ("0,0,1920,1080,", as the listing writes
// rectangles). Any other path is left to the
// handlers installed after this one, which take it for a calibration file.
#pragma once
#include "cal/ECal.h"
#include "cal/ECalHandler.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ch {

// GL thread only, but for the rectangle (see below).
class KALX_ECal : public orx::ECal {
public:
    const char* logObjName() const override { return "KALX_ECal"; }

    // Resolves the rectangle from `path`; fails, saying why in `problem`,
    // for a display that is not there and a rectangle that is not four
    // numbers.
    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart() override;
    bool step(double t) override;
    bool OnGLFinish() override;
    // Stretches the whole frame over the rectangle with the handler's
    // "draw" program; false when there is nothing to draw or no program.
    bool draw(const float* mvp, const float* color, float x, float y, float w, float h, int32_t reserved,
              uint32_t texture, int32_t outputIndex, uint32_t vertexArray) override;
    bool drawsWholeFrame() const override { return true; }
    // Places out0 at the rectangle (a display's as it is now) and closes
    // out1, out2... that a larger calibration played before left behind.
    // Fails, saying why in `problem` and placing nothing, for a display
    // that is gone, a rectangle without area, one on no display, one
    // larger than an output may be and one where no output may be.
    bool OnPlay() override;
    // Every form: what a rectangle shows depends on the displays there are.
    bool followsDisplays() const override;
    // Gives a play under way up to a second to notice the stop.
    bool OnStop() override;
    const char* getShortName() const override { return "kalx"; }

    // The rectangle on the desktop, 0 until OnCreate resolves it. Remote
    // control overwrites it when the custom target of the path is edited,
    // while the GL thread reads it: each value is read and written whole.
    std::atomic<int32_t> x{0};
    std::atomic<int32_t> y{0};
    std::atomic<int32_t> w{0};
    std::atomic<int32_t> h{0};

private:
    bool resolveDisplay(const std::string& name);
    bool resolveCustom(const std::string& numbers);
    bool failPlay();
};

// Installed before the calibration-file kinds, so that it claims its
// virtual paths first.
class KALX_ECalHandler : public orx::ECalHandler {
public:
    const char* logObjName() const override { return "KALX_ECalHandler"; }
    const char* getShortName() const override { return "kalx"; }
    const char* getDisplayName() const override { return "Dravik KALX"; }
    bool OnCreate() override { return true; }
    void OnDestroy() override {}
    orx::ECal* OnLoadFile(const std::string& uid, const std::string& path) override;
    // Accepts the three virtual forms; the rectangle is not checked here
    // (an unknown display fails later, in the calibration's OnCreate).
    bool OnGetFileInfo(const std::string& path, orx::CalFileInfo& info) override;
    // Each of the three forms: none names a file.
    bool namesNoFile(const std::string& path) const override;
    // The display form: a written rectangle refused at its open is not
    // four numbers, whatever the displays.
    bool followsDisplays(const std::string& path) const override;
    // Builds the "draw" program, kept for the handler's life.
    bool OnGLStart() override;
    bool step(double t) override { return stepCals(t); }
    void OnGLFinish() override;
    size_t getCalCount() const override { return calCount(); }
    orx::ECal* getCal(size_t i) const override { return calAt(i); }
};

} // namespace ch
