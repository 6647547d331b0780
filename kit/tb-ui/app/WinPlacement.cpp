/*
 * Keeps a window's position, size and show state as five integers backed by the "window" section
 * of an INI file. The constructor loads them, `fill` takes new ones from a native placement, and
 * `save` stores them; `fill` alone changes only memory. The get and put methods reach other
 * sections of the same file through `path`, and each call reads or rewrites the file, as no values
 * are cached.
 */
#include "tb-ui/app/WinPlacement.h"

#include "IniFile.h"
#include "plat/window_placement.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace tbui::app {

namespace {

// The profile read's buffer held 65,536 characters with its terminator.
constexpr size_t kMaxValue = 65535;

} // namespace

WinPlacement::WinPlacement(const std::filesystem::path& file) : path(file)
{
    load();
}

void WinPlacement::load()
{
    x = geti("window", "x", 0);
    y = geti("window", "y", 0);
    w = geti("window", "w", 1600);
    h = geti("window", "h", 900);
    show = geti("window", "show", 1);
}

// One write for the five values, so that a failed save never leaves a
// placement that is half old and half new.
void WinPlacement::save()
{
    ini::write(path, "window",
               {{"x", std::to_string(x)},
                {"y", std::to_string(y)},
                {"w", std::to_string(w)},
                {"h", std::to_string(h)},
                {"show", std::to_string(show)}});
}

void WinPlacement::fill(plat::Window window)
{
    WINDOWPLACEMENT placement{};
    plat::getWindowPlacement(window, &placement);
    fill(placement);
}

// Turns the edges of the normal rectangle into a size: left 100 and right 1700 give `w` 1600.
void WinPlacement::fill(const WINDOWPLACEMENT& placement)
{
    x = placement.rcNormalPosition.left;
    y = placement.rcNormalPosition.top;
    w = placement.rcNormalPosition.right - placement.rcNormalPosition.left;
    h = placement.rcNormalPosition.bottom - placement.rcNormalPosition.top;
    show = static_cast<int32_t>(placement.showCmd);
}

std::string WinPlacement::get(const std::string& section, const std::string& key, const std::string& def) const
{
    std::string value = ini::read(path, section, key, def);
    // The value ends at its first NUL, as a C string would; the length limit is applied after that
    // cut.
    value = value.substr(0, value.find('\0'));
    if (value.size() > kMaxValue)
        value.resize(kMaxValue);
    return value;
}

void WinPlacement::put(const std::string& section, const std::string& key, const std::string& value) const
{
    ini::write(path, section, key, value);
}

int WinPlacement::geti(const std::string& section, const std::string& key, int def) const
{
    const std::string value = get(section, key, "");
    // A key stored with an empty value gives `def`, not 0. Text without a leading number does give
    // 0, and "12px" gives 12.
    if (value.empty())
        return def;
    // atoi's reading, without its undefined result for out-of-range numbers.
    const long long v = std::strtoll(value.c_str(), nullptr, 10);
    // Clamping comes before the narrowing cast, so 3000000000 becomes 2147483647 and does not wrap
    // to a negative number.
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

void WinPlacement::puti(const std::string& section, const std::string& key, int value) const
{
    put(section, key, std::to_string(value));
}

} // namespace tbui::app
