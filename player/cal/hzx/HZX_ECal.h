// The HZX calibration: a warp-and-blend calibration file of one or more
// projector channels, read and drawn by the warp-blend library. Each
// channel gets one output, "out" and its 0-based number, at the channel's
// desktop rectangle moved by the configuration's global offset; every frame
// the composed picture is drawn into the output's window and the library
// then warps and blends what the window holds.
#pragma once
#include "cal/ECal.h"
#include "cal/ECalHandler.h"
#include "dwb/dwb.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ch {

// GL thread only, but for the state bytes of orx::ECal.
class HZX_ECal : public orx::ECal {
public:
    struct e_output {
        dwb::Handle warper = nullptr; // holds a library reference while set
        bool initFailed = false;      // the channel is never drawn
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
        std::string name;
    };

    // Destroys the channels' warpers, giving back their references.
    ~HZX_ECal() override;
    const char* logObjName() const override { return "HZX_ECal"; }

    bool OnCreate() override;
    bool OnDestroy() override;
    // Opens one warper per channel of the file. A failure undoes what it
    // made, gives back its references and is logged once per file until a
    // start of that file succeeds; the start is tried again every frame.
    bool OnGLStart() override;
    bool step(double t) override;
    bool OnGLFinish() override;
    // Draws the composed frame into the channel's window and lets the
    // library warp and blend it; false for a channel that cannot be drawn.
    bool draw(const float* mvp, const float* color, float x, float y, float w, float h, int32_t reserved,
              uint32_t texture, int32_t outputIndex, uint32_t vertexArray) override;
    // Places out0, out1... at the channels' rectangles and closes the
    // outputs a larger calibration left behind.
    bool OnPlay() override;
    bool OnStop() override;
    const char* getShortName() const override { return "hzx"; }

    dwb::ChannelList channels{}; // the library's list, only within OnGLStart
    std::vector<e_output*> outputs; // owned, in channel order

private:
    bool openChannels(const std::string& libraryPath, std::string& why);
    void destroyOutputs();
    void releaseChannels();
    bool startFailed(const char* fmt, const std::string& detail);
};

class HZX_ECalHandler : public orx::ECalHandler {
public:
    // Longest calibration path the library's warper can hold, in bytes.
    static constexpr size_t kMaxPath = dwb::kWarperPathSize - 1;
    // The setting that replaces the key block: 34 hexadecimal digits.
    static constexpr const char* kKeySetting = "ORX_HZX_KEY";

    const char* logObjName() const override { return "HZX_ECalHandler"; }
    const char* getShortName() const override { return "hzx"; }
    const char* getDisplayName() const override { return "Dravik HZX"; }
    // Takes the key block from its setting when one is given.
    bool OnCreate() override;
    void OnDestroy() override {}
    orx::ECal* OnLoadFile(const std::string& uid, const std::string& path) override;
    // Asks the library for the file's channels: accepted when it has any.
    bool OnGetFileInfo(const std::string& path, orx::CalFileInfo& info) override;
    // Builds the "draw" program, kept for the handler's life.
    bool OnGLStart() override;
    bool step(double t) override { return stepCals(t); }
    void OnGLFinish() override;
    size_t getCalCount() const override { return calCount(); }
    orx::ECal* getCal(size_t i) const override { return calAt(i); }
    size_t largestFile() const override { return dwb::kMaxFileSize; }

    // The block handed to the library before its first warper of a file.
    std::array<uint8_t, dwb::kKeySize> keyBlock{};
    // Files whose GL start failed and was logged (each once).
    std::set<std::string> failedStarts;
};

} // namespace ch
