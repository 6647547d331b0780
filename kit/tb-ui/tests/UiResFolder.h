// The resource folder the toolkit's drawing tests style with: the PNG
// fixtures and Fonts/verdana.ttf (DejaVu Sans). Needs TBUI_TOOLS.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tbui_test {

// Call through ASSERT_NO_FATAL_FAILURE: a failed fixture script ends the set-up.
inline void writeUiResources(const std::filesystem::path& res)
{
    namespace fs = std::filesystem;
    fs::create_directories(res / "Fonts");
    const std::string cmd = "/usr/bin/python3 " TBUI_TOOLS "/ui_png_fixtures.py " + res.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", res / "Fonts" / "verdana.ttf");
}

} // namespace tbui_test
