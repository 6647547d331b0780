/*
 * Small helpers that split paths, limit and ease numbers and read hex colours. The path functions
 * write into the caller's buffer without knowing its size: an extension needs 32 characters, a
 * file name or folder up to 260. A null path gives an empty string, and a null buffer is handed
 * straight back.
 */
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
    // There is no length limit, so dst must hold all of src and its terminator.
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
    // A path that ends in a slash gives an empty name.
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
    // Keeps the slash: "/a/b.txt" gives "/a/", and a path without one gives an empty string.
    return slash ? copyPath(dst, path, static_cast<size_t>(slash - path) + 1) : dst;
}

int stSawToothForPositiveInt(int value, int period)
{
    if (period <= 0)
        return 0;
    // The remainder keeps the sign of the value: -1 with period 5 gives -1, which becomes 4.
    int r = value % period;
    return r < 0 ? r + period : r;
}

double stClampDP(double value, double low, double high)
{
    // NaN fails both comparisons below and would pass through unclamped.
    if (std::isnan(value))
        return low;
    return value < low ? low : value > high ? high : value;
}

float stClampSP(float value, float low, float high)
{
    if (std::isnan(value))
        return low;
    return value < low ? low : value > high ? high : value;
}

double stEasyEasyDP(double current, double target, double factor, double threshold)
{
    // Written as a negation so that a NaN factor also goes straight to the target.
    if (!std::isfinite(current) || !(factor > 1.0))
        return target;
    double next = current + (target - current) / factor;
    // A step too small to change the double would stall short of the target, so it lands there
    // instead.
    if (std::fabs(target - next) < threshold || next == current)
        return target;
    return next;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool stReadHexColor(float* dst, const char* hex, int components, float defaultAlpha)
{
    if (!dst || !hex || components < 1 || components > 4)
        return false;
    if (*hex == '#')
        ++hex;
    size_t n = std::strlen(hex);
    if (n != 3 && n != 4 && n != 6 && n != 8)
        return false;
    int digits = n <= 4 ? 1 : 2;
    // Alpha stays at the default for 3 and 6 digits.
    float c[4] = {0, 0, 0, defaultAlpha};
    for (size_t k = 0; k < n / static_cast<size_t>(digits); ++k) {
        int v = 0;
        for (int d = 0; d < digits; ++d) {
            int h = hexDigit(hex[k * static_cast<size_t>(digits) + static_cast<size_t>(d)]);
            if (h < 0)
                return false;
            // For "80", v is 8 and then 8 * 16 + 0 = 128.
            v = v * 16 + h;
        }
        // One digit stands for itself twice: "f" is 0xff.
        c[k] = static_cast<float>(digits == 1 ? v * 17 : v) / 255.0f;
    }
    // dst is written only now, so a bad digit leaves it untouched.
    for (int k = 0; k < components; ++k)
        dst[k] = c[k];
    return true;
}

double stRoundToNearestIntDP(double value)
{
    return std::round(value);
}
