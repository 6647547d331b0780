// Message boxes. No one may be there to answer them (the programs run as
// services and under Xvfb), so a box never waits: its caption and text go
// to standard error and it answers as if its default button were pressed.
#pragma once
#include "plat/export.h"
#include "plat/window.h"

#include <cstdint>
#include <string>

namespace plat {

inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_ICONERROR = 0x00000010;
inline constexpr int IDOK = 1;

// `owner` may be a null window. Returns IDOK.
PLAT_API int messageBox(const Window& owner, const std::string& text, const std::string& caption, uint32_t type);

} // namespace plat
