/*
 * Bridges callers to image decoding and offers small immediate-mode OpenGL drawing calls. A media
 * request travels as one command struct: GetPixSize or DecodeBuffer fills it, and the callback
 * tbxGL_MediaManCB runs the FF routine and turns its result of 1 into 0 for success. tbxGL_Init
 * installs that callback and loads the GL entry points, so it has to run first, with a GL context
 * current. The drawing calls use the current matrix and colour, and those that set a colour leave
 * it set.
 */
#include "tbxMM/tbxGL_Helpers.h"
#include "KitFail.h"
#include "tbxMM/tbxGL_Texture.h"
#include "tbx_64/CstFile.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
using tbxmm_internal::kFail;
// Goes from 0 to 1 at most, because the guard in tbxGL_Init lets a single call through.
std::atomic<int> gInitCount{0};
} // namespace

CtbxGL_MediaManager tbxGLMediaMan;

CtbxGL_MediaManager::CtbxGL_MediaManager() : tbx("CtbxGL_MediaManager", nullptr), callback(nullptr), reserved{} {}

// Writes out and the optional bpp on success alone; after a failure they keep the values the
// caller had in them.
int CtbxGL_MediaManager::GetPixSize(const void* bytes, uint32_t count, SIZE* out, const char* formatName, int* bpp)
{
    if (!callback || !bytes || !count || !out || !formatName || !*formatName)
        return kFail;
    etbxGL_MEDIAMAN_CMD cmd{};
    cmd.cmd = kMEDIAMAN_CMD_SIZE_QUERY;
    cmd.srcCount = count;
    // The command has no const pointers, hence the cast. In a size query buffer1 is the source,
    // while in a decode buffer1 is the destination and buffer2 the source.
    cmd.buffer1 = const_cast<void*>(bytes);
    std::snprintf(cmd.format, sizeof cmd.format, "%s", formatName);
    if (int r = callback(&cmd))
        return r;
    out->cx = cmd.width;
    out->cy = cmd.height;
    if (bpp)
        *bpp = cmd.bpp;
    return 0;
}

// dst must already have room for the whole image, since the command carries its dimensions but no
// capacity for dst. GetPixSize can supply width, height and bpp beforehand.
int CtbxGL_MediaManager::DecodeBuffer(void* dst, const void* src, uint32_t count, int width, int height, int bpp,
                                      int bytesPerPixel, int bitsPerChannel, const char* formatName)
{
    if (!callback || !dst || !src || !count || !formatName || width <= 0 || height <= 0 || bpp <= 0 ||
        bytesPerPixel <= 0 || bitsPerChannel <= 0)
        return kFail;
    etbxGL_MEDIAMAN_CMD cmd{};
    cmd.cmd = kMEDIAMAN_CMD_DECODE;
    cmd.srcCount = count;
    cmd.width = width;
    cmd.height = height;
    cmd.bpp = bpp;
    cmd.bytesPerPixel = bytesPerPixel;
    cmd.bitsPerChannel = bitsPerChannel;
    cmd.buffer1 = dst;
    cmd.buffer2 = const_cast<void*>(src);
    std::snprintf(cmd.format, sizeof cmd.format, "%s", formatName);
    return callback(&cmd);
}

int tbxGL_MediaManCB(etbxGL_MEDIAMAN_CMD* cmd)
{
    if (!cmd)
        return kFail;
    // Ends the name for commands built elsewhere without a terminator; the two methods above
    // already end it through snprintf.
    cmd->format[sizeof cmd->format - 1] = 0;
    if (cmd->cmd == kMEDIAMAN_CMD_SIZE_QUERY) {
        SIZE s{};
        int bpp = 0;
        if (tbx_iProc_FF_GetImageSizeFromBuffer(cmd->buffer1, cmd->srcCount, &s, cmd->format, &bpp) != 1) {
            // Clears the results so that a caller who reads the command after a failure finds
            // zeros and not old sizes.
            cmd->width = cmd->height = cmd->bpp = 0;
            return kFail;
        }
        cmd->width = s.cx, cmd->height = s.cy, cmd->bpp = bpp;
        return 0;
    }
    if (cmd->cmd == kMEDIAMAN_CMD_DECODE)
        return tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(
                   cmd->buffer2, cmd->srcCount, cmd->buffer1, static_cast<uint32_t>(cmd->width),
                   static_cast<uint32_t>(cmd->height), static_cast<uint32_t>(cmd->bpp),
                   static_cast<uint32_t>(cmd->bytesPerPixel), static_cast<uint32_t>(cmd->bitsPerChannel),
                   cmd->format) == 1
                   ? 0
                   : kFail;
    return kFail;
}

// The atomic exchange picks one caller to do the work. A second caller returns at once and does
// not wait for the first to finish.
void tbxGL_Init()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    tbxGLMediaMan.callback = tbxGL_MediaManCB;
    // Must be set before glewInit, which then also loads entry points that the driver does not
    // list as extensions.
    glewExperimental = GL_TRUE;
    glewInit();
    glGetError();  // glewInit's own query may leave one behind
    ++gInitCount;
}

int tbxGL_InitCount()
{
    return gInitCount.load();
}

// Puts the origin at the top left with y growing downwards: for 640 by 480, (0,0) is the top left
// corner and (640,480) the bottom right. Replaces both matrices without saving them and leaves
// GL_MODELVIEW selected.
void tbxGL_SetOrtho2D(double w, double h)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void tbxGL_Clear(float r, float g, float b, float a, uint32_t mask)
{
    glClearColor(r, g, b, a);
    glClear(mask);
}

void tbxGL_FillRect(double x, double y, double w, double h)
{
    glBegin(GL_QUADS);
    glVertex2d(x, y);
    glVertex2d(x + w, y);
    glVertex2d(x + w, y + h);
    glVertex2d(x, y + h);
    glEnd();
}

void tbxGL_FillRect(double x, double y, double w, double h, double r, double g, double b, double a)
{
    glColor4f(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
    tbxGL_FillRect(x, y, w, h);
}

void tbxGL_FillRect(double x, double y, double w, double h, const float rgba[4])
{
    glColor4fv(rgba);
    tbxGL_FillRect(x, y, w, h);
}

void tbxGL_FillRect(const SIZE* size, double r, double g, double b, double a)
{
    if (size)
        tbxGL_FillRect(0, 0, size->cx, size->cy, r, g, b, a);
}

// Turns a centre and half sizes into a corner and full sizes: centre (50,40) with halves 10 and 5
// becomes x 40, y 35, width 20, height 10.
void tbxGL_FillRectC(const double centre[2], double halfWidth, double halfHeight)
{
    tbxGL_FillRect(centre[0] - halfWidth, centre[1] - halfHeight, 2 * halfWidth, 2 * halfHeight);
}

// Repeats the first corner as a fifth vertex, because a line strip does not close itself.
void tbxGL_DrawRect(double x, double y, double w, double h)
{
    glBegin(GL_LINE_STRIP);
    glVertex2d(x, y);
    glVertex2d(x + w, y);
    glVertex2d(x + w, y + h);
    glVertex2d(x, y + h);
    glVertex2d(x, y);
    glEnd();
}

void tbxGL_DrawLine(double x0, double y0, double x1, double y1)
{
    glBegin(GL_LINES);
    glVertex2d(x0, y0);
    glVertex2d(x1, y1);
    glEnd();
}

void tbxGL_DrawLine2D(const double p[2], const double q[2])
{
    tbxGL_DrawLine(p[0], p[1], q[0], q[1]);
}

void tbxGL_DrawLine3fv(const float p[3], const float q[3])
{
    glBegin(GL_LINES);
    glVertex3fv(p);
    glVertex3fv(q);
    glEnd();
}

void tbxGL_DrawLine3dv(const double p[3], const double q[3])
{
    glBegin(GL_LINES);
    glVertex3dv(p);
    glVertex3dv(q);
    glEnd();
}

void tbxGL_Scale(double s)
{
    glScaled(s, s, s);
}

// The extra 1 gives both arms an odd length with the centre cell in the middle: halfSize 5 makes
// bars of 11 units, from -5 to 6. The matrix is pushed so that the rotation ends with the cross.
void tbxGL_DrawCross(int32_t x, int32_t y, int32_t halfSize, int32_t angle)
{
    glPushMatrix();
    glTranslated(x, y, 0);
    glRotated(angle, 0, 0, 1);
    tbxGL_FillRect(-halfSize, 0, 2.0 * halfSize + 1, 1);
    tbxGL_FillRect(0, -halfSize, 1, 2.0 * halfSize + 1);
    glPopMatrix();
}

// Builds the arrow along +z from the origin: an open tube up to base, a disc that closes the back
// of the head, then the cone to its tip at length. Twenty steps of a tenth of pi make the full
// circle.
void tbxGL_DrawArrow(double length, double shaftRadius, double headLength, double headRadius)
{
    constexpr int kSteps = 20;
    constexpr double kStep = 0.3141592654;
    const double base = length - headLength;
    glBegin(GL_QUADS);
    for (int i = 0; i < kSteps; ++i) {
        const double a0 = i * kStep, a1 = (i + 1) * kStep;
        glNormal3d(std::cos(a0), std::sin(a0), 0);
        glVertex3d(shaftRadius * std::cos(a0), shaftRadius * std::sin(a0), 0);
        glVertex3d(shaftRadius * std::cos(a1), shaftRadius * std::sin(a1), 0);
        glVertex3d(shaftRadius * std::cos(a1), shaftRadius * std::sin(a1), base);
        glVertex3d(shaftRadius * std::cos(a0), shaftRadius * std::sin(a0), base);
    }
    glEnd();
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < kSteps; ++i) {
        const double a0 = i * kStep, a1 = (i + 1) * kStep;
        glNormal3d(0, 0, -1);
        glVertex3d(0, 0, base);
        // The a1 corner comes before a0 so that the disc winds counter-clockwise when seen from
        // behind, matching its -z normal.
        glVertex3d(headRadius * std::cos(a1), headRadius * std::sin(a1), base);
        glVertex3d(headRadius * std::cos(a0), headRadius * std::sin(a0), base);
    }
    for (int i = 0; i < kSteps; ++i) {
        const double a0 = i * kStep, a1 = (i + 1) * kStep;
        // A z part of radius over length makes the normal perpendicular to the slope: radius 1 and
        // length 2 give 0.5. A head length of zero or less would break the division, so 1 stands
        // in for it.
        glNormal3d(std::cos(a0), std::sin(a0), headRadius / (headLength > 0 ? headLength : 1));
        glVertex3d(headRadius * std::cos(a0), headRadius * std::sin(a0), base);
        glVertex3d(headRadius * std::cos(a1), headRadius * std::sin(a1), base);
        glVertex3d(0, 0, length);
    }
    glEnd();
}

// The arrow points along z, so the matrix is turned until z lies on the wanted axis. The turns
// build on each other: red ends up on x, green on y and blue on z, and a change to one turn moves
// the arrows after it.
void tbxGL_DrawArrow_3DAxes(double length, double shaftRadius, double headLength, double headRadius)
{
    glPushMatrix();
    glRotated(90, 0, 1, 0);
    glColor4d(1, 0, 0, 1);
    tbxGL_DrawArrow(length, shaftRadius, headLength, headRadius);
    glRotated(-90, 1, 0, 0);
    glColor4d(0, 1, 0, 1);
    tbxGL_DrawArrow(length, shaftRadius, headLength, headRadius);
    glRotated(-90, 0, 1, 0);
    glColor4d(0, 0, 1, 1);
    tbxGL_DrawArrow(length, shaftRadius, headLength, headRadius);
    glPopMatrix();
}

void tbxGL_DrawRefAxes(double length, double)
{
    glBegin(GL_LINES);
    glColor4d(1, 0, 0, 1), glVertex3d(0, 0, 0), glVertex3d(length, 0, 0);
    glColor4d(0, 1, 0, 1), glVertex3d(0, 0, 0), glVertex3d(0, length, 0);
    glColor4d(0, 0, 1, 1), glVertex3d(0, 0, 0), glVertex3d(0, 0, length);
    glEnd();
}

// Draws lines at whole steps from -n to n, then fainter ones between them. With n 1 and
// subdivisions 2 the fainter lines lie at -0.5 and 0.5; k starts at 1 so the whole steps are not
// drawn twice. A subdivisions value of 1 adds none.
void tbxGL_DrawRefGrid(int n, int subdivisions, double r, double g, double b, double a, double subAlpha)
{
    glBegin(GL_LINES);
    glColor4d(r, g, b, a);
    for (int j = -n; j <= n; ++j) {
        glVertex3d(-n, j, 0), glVertex3d(n, j, 0);
        glVertex3d(j, -n, 0), glVertex3d(j, n, 0);
    }
    if (subdivisions > 0) {
        glColor4d(r, g, b, subAlpha);
        for (int i = -n; i < n; ++i)
            for (int k = 1; k < subdivisions; ++k) {
                const double v = i + static_cast<double>(k) / subdivisions;
                glVertex3d(-n, v, 0), glVertex3d(n, v, 0);
                glVertex3d(v, -n, 0), glVertex3d(v, n, 0);
            }
    }
    glEnd();
}

// The five queries of the extension have consecutive names from 0x9047 on. Without the extension,
// dedicated and evicted become 0 and the other fields stay as they were.
int tbxGL_GetMemoryStatus(tbxGL_MEMORY* out)
{
    const bool has = glewIsSupported("GL_NVX_gpu_memory_info");
    if (has && out) {
        GLint v[5] = {};
        for (int i = 0; i < 5; ++i)
            glGetIntegerv(static_cast<GLenum>(0x9047 + i), &v[i]);
        *out = tbxGL_MEMORY{v[0], v[1], v[2], v[3], v[4]};
        return 0;
    }
    if (!has && out) {
        out->dedicated = 0;
        out->evicted = 0;
    }
    return kFail;
}

int tbxGL_CopyAreaToHostMemory(void* dst, int x, int y, int w, int h, uint32_t format, uint32_t type)
{
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);
    // GL counts rows from the bottom, callers from the top: in a viewport 600 high, y 10 with h
    // 100 reads from row 490. The rows arrive in dst bottom row first.
    glReadPixels(x, vp[3] - y - h, w, h, format, type, dst);
    return 0;
}

// The caller owns the textures stored in out. The result of CreateFromFile is not looked at, so
// the return value counts the slots filled, not the images that loaded.
int tbxGL_ReadTexturesFromFolder(const char* folder, const char* extensions, CtbxGL_Texture* out[], int max,
                                 uint32_t target)
{
    int count = 0;
    char** paths = stosFindFilesByExtension(folder, extensions, &count);
    if (!paths)
        return 0;
    int stored = 0;
    for (int i = 0; i < count && stored < max && out; ++i) {
        out[stored] = new CtbxGL_Texture;
        out[stored]->CreateFromFile(paths[i], nullptr, target);
        ++stored;
    }
    std::free(paths);
    return stored;
}
