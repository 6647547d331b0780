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
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_ICONERROR = 0x00000010;
inline constexpr uint32_t MB_ICONWARNING = 0x00000030;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// `owner` may be a null window. Returns IDYES for a Yes/No box (Yes is its
// default button), IDOK for any other.
PLAT_API int messageBox(const Window& owner, const std::string& text, const std::string& caption, uint32_t type);

} // namespace plat
