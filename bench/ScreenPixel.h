// The screen's pixel at (x, y) as 0xRRGGBB, read through one X connection
// the process keeps for it; -1 without a display.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

inline long screenPixel(int x, int y)
{
    static Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    const long p = long(XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return p;
}
