// Mouse cursors made from cursor files held in the embedded-resource
// registry (the .cur layout: a directory of images with their hot spots,
// each a device-independent bitmap of 1, 4, 8, 24 or 32 bits followed by
// its AND mask). A window shows one when its WindowDesc names it.
#pragma once
#include "plat/export.h"
#include "plat/module.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

// The resource type cursor files are registered under.
inline constexpr const char* kCursorResourceType = "CURSOR";

struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    // Straight (not premultiplied) 0xAARRGGBB, top row first.
    std::vector<uint32_t> argb;
};

// The image of a cursor file nearest 32 × 32 (the size a desktop shows);
// false for anything that is not a whole cursor file of a depth above, or
// whose hot spot lies outside its image.
PLAT_API bool parseCursorFile(const unsigned char* data, size_t size, CursorImage* out);

// The cursor of resource (module, id, kCursorResourceType) on the server of
// the windows; the same handle for every window that asks for it, kept for
// the life of the process. Call it on the thread that makes the windows.
// 0 when the resource is missing or unreadable, or there is no display.
PLAT_API uintptr_t loadCursor(Module module, uint32_t id);

} // namespace plat
