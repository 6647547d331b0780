// Where an application window was and how it was shown, kept in an INI file
// (section "window", keys x, y, w, h and show) so that the next start can
// put it back. Nothing here moves or shows a window.
#pragma once
#include "plat/wincompat.h"
#include "plat/window.h"
#include "tb-ui/api.h"

#include <filesystem>
#include <string>

namespace tbui::app {

class TBUI_API WinPlacement {
public:
    // Reads the file at once; a missing or unreadable file gives the defaults.
    explicit WinPlacement(const std::filesystem::path& file);

    void load();
    // The other sections and keys of the file are kept; a failed write
    // leaves the old file as it was and is not reported.
    void save();
    // The window's normal (restored) rectangle and its show state.
    void fill(plat::Window window);
    void fill(const WINDOWPLACEMENT& placement);

    int getX() const { return x; }
    int getY() const { return y; }
    int getWidth() const { return w; }
    int getHeight() const { return h; }
    int getShow() const { return show; }

    // The value, or `def` when the key is missing; at most 65,535 characters.
    std::string get(const std::string& section, const std::string& key, const std::string& def) const;
    void put(const std::string& section, const std::string& key, const std::string& value) const;
    // An empty value gives `def`; other texts are read as atoi reads them.
    int geti(const std::string& section, const std::string& key, int def) const;
    void puti(const std::string& section, const std::string& key, int value) const;

    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t show = 0;
    std::filesystem::path path;
};

} // namespace tbui::app
