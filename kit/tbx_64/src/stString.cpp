#include "tbx_64/stString.h"

#include <cmath>
#include <cstring>

char* stGetFileExtension(char* dst, const char* path)
{
    if (!dst)
        return dst;
    dst[0] = 0;
    if (!path)
        return dst;
    const char* dot = std::strrchr(path, '.');
    // A dot in a folder name is no extension of the file.
    if (!dot || std::strpbrk(dot, "/\\"))
        return dst;
    std::strncpy(dst, dot + 1, 31);
    dst[31] = 0;
    return dst;
}

char* stConvertTCHARtoCHAR(char* dst, const char* src)
{
    if (dst)
        std::strcpy(dst, src ? src : "");
    return dst;
}

namespace {

// Copies at most 259 characters: the kit's path fields hold 260.
char* copyPath(char* dst, const char* from, size_t n)
{
    if (n > 259)
        n = 259;
    std::memcpy(dst, from, n);
    dst[n] = 0;
    return dst;
}

} // namespace

char* stGetFileNameFromPath(char* dst, const char* path)
{
    if (!dst)
        return dst;
    dst[0] = 0;
    if (!path)
        return dst;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return copyPath(dst, name, std::strlen(name));
}

char* stGetPathFromString(char* dst, const char* path)
{
    if (!dst)
        return dst;
    dst[0] = 0;
    if (!path)
        return dst;
    const char* slash = std::strrchr(path, '/');
    return slash ? copyPath(dst, path, static_cast<size_t>(slash - path) + 1) : dst;
}

int stSawToothForPositiveInt(int value, int period)
{
    if (period <= 0)
        return 0;
    int r = value % period;
    return r < 0 ? r + period : r;
}

double stClampDP(double value, double low, double high)
{
    return value < low ? low : value > high ? high : value;
}

double stRoundToNearestIntDP(double value)
{
    return std::round(value);
}
