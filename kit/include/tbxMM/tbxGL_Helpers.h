// The GL library's start, its replaceable image-decoding hook and the free
// drawing helpers (2D projection, rectangles, lines, arrows, grids,
// read-back). GL calls belong to the thread whose context is current.
#pragma once
#include "tbx.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/tbxMM_api.h"

#include <cstddef>
#include <cstdint>

class CtbxGL_Texture;

inline constexpr int32_t kMEDIAMAN_CMD_SIZE_QUERY = 18001;
inline constexpr int32_t kMEDIAMAN_CMD_DECODE = 18002;

struct etbxGL_MEDIAMAN_CMD {
    int32_t cmd;
    uint32_t srcCount;
    uint8_t reserved8[28];
    int32_t width;
    int32_t height;
    int32_t bpp;
    int32_t bytesPerPixel;
    int32_t bitsPerChannel;
    uint8_t reserved56[16];
    // The direction of this field changes with cmd, so a callback must test cmd before it reads or
    // writes through it.
    void* buffer1;  // 18001: the source; 18002: the destination
    void* buffer2;  // 18002: the source
    uint8_t reserved88[80];
    char format[528];
};
// Needs 8-byte pointers: two from offset 72 end at 88, 80 reserved bytes lead to format at 168,
// and its 528 bytes end at 696. A callback built against another layout would read the wrong
// fields.
static_assert(sizeof(etbxGL_MEDIAMAN_CMD) == 696);
static_assert(offsetof(etbxGL_MEDIAMAN_CMD, width) == 36);
static_assert(offsetof(etbxGL_MEDIAMAN_CMD, buffer1) == 72);
static_assert(offsetof(etbxGL_MEDIAMAN_CMD, format) == 168);

using tbxGL_MEDIAMAN_CB = int (*)(etbxGL_MEDIAMAN_CMD* cmd);

class TBXMM_API CtbxGL_MediaManager : public tbx {
public:
    CtbxGL_MediaManager();

    int GetPixSize(const void* bytes, uint32_t count, SIZE* out, const char* formatName, int* bpp);
    // No capacity is passed for dst, so the caller must size it first, for instance from
    // GetPixSize. An image of 640 by 480 at 4 bytes per pixel needs at least 1228800 bytes.
    int DecodeBuffer(void* dst, const void* src, uint32_t count, int width, int height, int bpp, int bytesPerPixel,
                     int bitsPerChannel, const char* formatName);

    // A plain function pointer without a context argument: a replacement has only the command
    // block and its own globals to work with. Install it after tbxGL_Init, which sets the default.
    tbxGL_MEDIAMAN_CB callback;
    uint8_t reserved[192];
};

// Made at library load with no callback; tbxGL_Init installs the default.
extern TBXMM_API CtbxGL_MediaManager tbxGLMediaMan;
// Has the signature of the hook, so a replacement can forward the commands it does not handle
// itself.
TBXMM_API int tbxGL_MediaManCB(etbxGL_MEDIAMAN_CMD* cmd);

struct tbxGL_MEMORY {
    int32_t dedicated;
    int32_t totalAvailable;
    int32_t currentAvailable;
    int32_t evictionCount;
    int32_t evicted;
};

// Once per process, on a current context: the default decoder and GLEW.
TBXMM_API void tbxGL_Init();
// How many times tbxGL_Init has initialised GLEW (0 or 1).
TBXMM_API int tbxGL_InitCount();
TBXMM_API void tbxGL_SetOrtho2D(double w, double h);
TBXMM_API void tbxGL_Clear(float r, float g, float b, float a, uint32_t mask);
TBXMM_API void tbxGL_FillRect(double x, double y, double w, double h);
TBXMM_API void tbxGL_FillRect(double x, double y, double w, double h, double r, double g, double b, double a);
TBXMM_API void tbxGL_FillRect(double x, double y, double w, double h, const float rgba[4]);
// Takes a size but no position, unlike the other overloads.
TBXMM_API void tbxGL_FillRect(const SIZE* size, double r, double g, double b, double a);
// Takes half extents: a centre at 200 with halfWidth 50 spans 150 to 250, a width of 100.
TBXMM_API void tbxGL_FillRectC(const double centre[2], double halfWidth, double halfHeight);
TBXMM_API void tbxGL_DrawRect(double x, double y, double w, double h);
TBXMM_API void tbxGL_DrawLine(double x0, double y0, double x1, double y1);
TBXMM_API void tbxGL_DrawLine2D(const double p[2], const double q[2]);
TBXMM_API void tbxGL_DrawLine3fv(const float p[3], const float q[3]);
TBXMM_API void tbxGL_DrawLine3dv(const double p[3], const double q[3]);
TBXMM_API void tbxGL_Scale(double s);
TBXMM_API void tbxGL_DrawCross(int32_t x, int32_t y, int32_t halfSize, int32_t angle);
TBXMM_API void tbxGL_DrawArrow(double length, double shaftRadius, double headLength, double headRadius);
TBXMM_API void tbxGL_DrawArrow_3DAxes(double length, double shaftRadius, double headLength, double headRadius);
TBXMM_API void tbxGL_DrawRefAxes(double length, double unused);
TBXMM_API void tbxGL_DrawRefGrid(int n, int subdivisions, double r, double g, double b, double a, double subAlpha);
TBXMM_API int tbxGL_GetMemoryStatus(tbxGL_MEMORY* out);
// dst must have room for the whole area, as its capacity is not passed: 100 by 50 pixels of 4
// bytes take 20000 bytes.
TBXMM_API int tbxGL_CopyAreaToHostMemory(void* dst, int x, int y, int w, int h, uint32_t format, uint32_t type);
// out decays to a pointer, so max is the sole bound known here and must not exceed the array's
// real length.
TBXMM_API int tbxGL_ReadTexturesFromFolder(const char* folder, const char* extensions, CtbxGL_Texture* out[], int max,
                                           uint32_t target);
