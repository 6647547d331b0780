/*
 * Prints the caption and text to stderr and answers at once: IDYES for a MB_YESNO box, IDOK
 * otherwise.
 */
#include "plat/messagebox.h"

#include <cstdio>

namespace plat {

int messageBox(const Window& owner, const std::string& text, const std::string& caption, uint32_t type)
{
    (void)owner;
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    constexpr uint32_t kButtons = 0xF;
    return (type & kButtons) == MB_YESNO ? IDYES : IDOK;
}

} // namespace plat
