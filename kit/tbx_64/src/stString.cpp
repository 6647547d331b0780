#include "tbx_64/stString.h"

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
