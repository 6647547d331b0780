// The desktop's clipboard: the CLIPBOARD selection of the X server. What is
// put on it stays offered, in each of its forms, until another program
// takes the clipboard. The requests of other programs are served as the
// thread that owns the main connection reads its window events
// (peekMessage and getMessage), like every other event of the windows.
#pragma once
#include "plat/export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ClipboardForm {
    std::string type; // a MIME type, e.g. "image/png"
    std::vector<uint8_t> bytes;
};

// Takes the clipboard for this program and offers `forms` on it; none
// leaves it empty (owned, offering nothing). False without a display or
// when the server gives the ownership to no one.
PLAT_API bool setClipboard(std::vector<ClipboardForm> forms);

} // namespace plat
