// Numbers in the resource nodes' texts: std::stoi's and std::stof's rules
// (leading blanks, a number at the start, the rest ignored) without their
// exceptions; false where they would throw.
#pragma once
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace tbui::res::numbers {

inline bool parseInt(const std::string& s, int& out)
{
    const char* b = s.c_str();
    char* e = nullptr;
    errno = 0;
    long v = std::strtol(b, &e, 10);
    if (e == b || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

inline bool parseFloat(const std::string& s, float& out)
{
    const char* b = s.c_str();
    char* e = nullptr;
    errno = 0;
    float v = std::strtof(b, &e);
    if (e == b || errno == ERANGE)
        return false;
    out = v;
    return true;
}

} // namespace tbui::res::numbers
