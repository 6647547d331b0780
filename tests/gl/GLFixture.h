// GL test fixture shared by every test that draws: a hidden 1×1 root window
// on the X server of $DISPLAY (Xvfb in the test command) with a current
// OpenGL context, GLEW initialised, and read-back helpers.
//
// Tests that use it carry the CTest label "display".
#pragma once
#include "plat/gl_context.h"
#include "plat/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orx::test {

using GLContextOptions = plat::GLContextOptions; // 4.5 core unless a test asks otherwise

class GLFixture : public ::testing::Test {
protected:
    // Creates the window and context and makes it current on this thread;
    // the test is skipped (GTEST_SKIP) when there is no X display.
    void SetUp() override;
    void TearDown() override;
    virtual GLContextOptions contextOptions() const { return {}; }

    // RGBA8 pixels of the given rectangle of the framebuffer bound for
    // reading, rows bottom-up as GL returns them.
    static std::vector<uint8_t> readPixels(int x, int y, int w, int h);
    // Keeps a picture of what a test compared, for a person to look at.
    // Rows are taken bottom-up (as readPixels gives them) so that the
    // picture stands upright.
    static bool savePng(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h);
    // An RGBA8 texture of `rgba` (w × h, rows bottom-up), sampled without
    // filtering.
    static unsigned imageTexture(const uint8_t* rgba, int w, int h);
    // An RGBA8 texture of w × h to draw into.
    static unsigned targetTexture(int w, int h);
    // A framebuffer drawing into and read from `texture`, left bound; the
    // test fails when GL finds it incomplete.
    static unsigned framebufferOn(unsigned texture);

    plat::Window window;                       // the unmapped 1×1 window of the context
    std::unique_ptr<plat::GLContext> context;  // current on the test's thread
};

} // namespace orx::test
