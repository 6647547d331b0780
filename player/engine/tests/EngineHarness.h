// The engine as the player runs it: a window manager with its hidden root
// window, the GL thread started on it, and the test's thread in the role
// of the main thread, pumping the window requests and setting the output
// windows' visibility once per pass.
#pragma once
#include "EngineTestSupport.h"

#include "gl/NormProgram.h"
#include "plat/messages.h"
#include "plat/process.h"
#include "plat/x11.h"
#include "tbxMM/ImageCodec.h"
#include "window/WindowManager.h"

#include "tb-gl/Program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace enginetest {

struct Placement {
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
};

// A calibration that places one output and draws the whole frame into it,
// upright (the composition's rows run bottom-up), with the engine's quad
// program.
class PlacingCal : public NullCal {
public:
    const Placement* placement = nullptr;
    orx::FrameLoop* frames = nullptr; // the engine's, whose quad program this draws with

    bool OnPlay() override
    {
        const Placement& p = *placement;
        engine->placeOutput(p.name, {p.x, p.y, p.w, p.h}, 0);
        playState.exchange(kPlaying);
        return true;
    }
    // The whole frame over the whole output, as a display's calibration.
    bool drawsWholeFrame() const override { return true; }
    bool draw(const float* mvp, const float* color, float x, float y, float w, float h, int32_t, uint32_t texture,
              int32_t, uint32_t vertexArray) override
    {
        tb::glsl::Program* quad = frames->quadShader();
        if (!quad || !quad->Use(false))
            return false;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        quad->setUniform1i("stex", 0);
        quad->setUniformMat4fv("mvp", const_cast<float*>(mvp), 1, GL_FALSE);
        quad->setUniform4fv("color", const_cast<float*>(color), 1);
        quad->setUniform2f("pos", x, y);
        quad->setUniform2f("size", w, h);
        quad->setUniform1i("flags", orx::norm::kStretch | orx::norm::kFlipY);
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        quad->UnUse();
        return true;
    }
};

class PlacingCalHandler : public NullCalHandler {
public:
    orx::ECal* OnLoadFile(const std::string& uid, const std::string& path) override
    {
        orx::ECal* cal = openCal<PlacingCal>(uid, path);
        if (cal) {
            static_cast<PlacingCal*>(cal)->placement = placement;
            static_cast<PlacingCal*>(cal)->frames = frames;
        }
        return cal;
    }
    const Placement* placement = nullptr;
    orx::FrameLoop* frames = nullptr;
};

// What the X server shows in a window, as a person would see it: w × h
// pixels of three bytes (blue, green, red), rows top-down. The picture is
// kept as `picture` (PNG) for a person to look at. Empty when it could not
// be taken. `redrawn` runs frames (and fails when they do not come).
inline std::vector<uint8_t> grabWindow(const orx::Window& window, int w, int h, const std::string& picture,
                                       const std::function<bool()>& redrawn)
{
    std::error_code ec;
    std::filesystem::remove(picture, ec);
    // A window of another test running beside this one may lie over the
    // output. Raised by `import` itself, under its grab of the server, the
    // output could not draw what the raise exposed before it is read: it
    // comes on top first (the raise returns once the server made it), and
    // answers the exposure in the frames that begin after it.
    window.hwnd.raise();
    if (!redrawn()) {
        ADD_FAILURE() << "no frames after the output was raised";
        return {};
    }
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(window.hwnd.id()));
    int exitCode = -1;
    plat::SpawnOptions wait;
    wait.wait = true;
    wait.exitCode = &exitCode;
    if (plat::spawn({"import", "-window", id, "PNG24:" + picture}, wait) == 0 || exitCode != 0) {
        ADD_FAILURE() << "import (imagemagick) failed or is missing";
        return {};
    }
    std::ifstream in(picture, std::ios::binary);
    const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), {}};
    SIZE size{};
    int bits = 0;
    const uint32_t length = static_cast<uint32_t>(png.size());
    if (tbx_iProc_FF_GetImageSizeFromBuffer(png.data(), length, &size, "png", &bits) != 1 || size.cx != w ||
        size.cy != h || bits != 24) {
        ADD_FAILURE() << "the picture is " << size.cx << "x" << size.cy << " at " << bits << " bits";
        return {};
    }
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    if (tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(png.data(), length, bgr.data(), static_cast<uint32_t>(w),
                                                            static_cast<uint32_t>(h), 24, 3, 8, "png") != 1) {
        ADD_FAILURE() << "the picture cannot be decoded";
        return {};
    }
    return bgr;
}

class EngineHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!plat::displayAvailable())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(root.Create(nullptr, "root", 0, 0, 1, 1, plat::WS_POPUP, 0, {}));
        ASSERT_TRUE(engine.Create(&windows, folder.path()));
        engine.media().handlers().install(new mh::Proc_EMediaHandler);
        PlacingCalHandler* cals = engine.frameLoop().calHandlers().install<PlacingCalHandler>();
        ASSERT_NE(cals, nullptr);
        cals->placement = &placement;
        cals->frames = &engine.frameLoop();
    }
    void TearDown() override
    {
        engine.Stop();
        windows.destroyAll();
    }

    bool start() { return engine.Start(); }
    // Main-loop passes until `done` holds or `seconds` pass.
    bool passesUntil(const std::function<bool()>& done, double seconds = 20.0)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            windows.waitForWork(std::chrono::steady_clock::now() + std::chrono::milliseconds(16));
            windows.pump();
            engine.setOutputVisibility();
            if (done())
                return true;
        }
        return false;
    }
    // Whether `frames` frames ran; a loop with nothing to do is woken, so
    // that frames go on as a clock.
    bool runningFrames(uint64_t frames)
    {
        engine.wakeFrames();
        const orx::FrameLoop& loop = engine.frameLoop();
        return loop.glStage() == orx::FrameLoop::kGLRunning && loop.framesRun() >= frames;
    }
    // Passes until `frames` more frames ran, waking the loop each pass.
    bool moreFrames(uint64_t frames)
    {
        const uint64_t from = engine.frameLoop().framesRun();
        return passesUntil([&] {
            engine.wakeFrames();
            return engine.frameLoop().framesRun() >= from + frames;
        });
    }
    // Whether `frames` more frames ran, woken without a main-loop pass among
    // them: a pass reads the windows' events, which marks what they lost
    // for the frames after it.
    bool moreFramesUnpumped(uint64_t frames)
    {
        const uint64_t from = engine.frameLoop().framesRun();
        return orx::test::waitUntil(
            [&] {
                engine.wakeFrames();
                return engine.frameLoop().framesRun() >= from + frames;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(2));
    }
    // Plays a calibration that places one output there, and waits for the
    // output's window.
    std::shared_ptr<orx::Window> addOutput(const std::string& name, int x, int y, int w, int h)
    {
        placement = {name, x, y, w, h};
        const std::string path = "cal/" + name + ".cal";
        engine.postMsg(orx::LoadCal, "", path, "", 0, 0);
        engine.postMsg(orx::PlayCal, "", path, "", 0, 0);
        std::shared_ptr<orx::Window> window;
        passesUntil([&] { return (window = windows.find(name)) != nullptr; });
        return window;
    }

    TempFolder folder{"engine"};
    LogLines lines;
    Placement placement;
    orx::WindowManager windows;
    orx::Window root;
    orx::Engine engine;
};

} // namespace enginetest
