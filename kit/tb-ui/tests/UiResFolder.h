// The resource folder the toolkit's drawing tests style with: the PNG
// fixtures and Fonts/verdana.ttf (DejaVu Sans). Needs TBUI_TOOLS.
#pragma once
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

// A UI instance in `ui` whose resources are that folder at `res` with `style`
// as main.style, loaded. Call through ASSERT_NO_FATAL_FAILURE.
inline void openStyledUi(const std::filesystem::path& res, const char* style, std::unique_ptr<tbui::Instance>& ui)
{
    ASSERT_NO_FATAL_FAILURE(writeUiResources(res));
    std::ofstream(res / "main.style") << style;
    ui = std::make_unique<tbui::Instance>();
    ui->resources = new tbui::res::Instance(res.string(), ""); // the UI instance owns it
    ASSERT_TRUE(ui->resources->Load("main.style", false));
}

} // namespace tbui_test
