// Off-screen render targets, pixel buffers (single and pooled) and the
// camera. GL calls belong to the thread whose context is current; only the
// pool's lookups lock.
#pragma once
#include "tbx.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/tbxGL_Texture.h"
#include "tbxMM/tbxMM_api.h"
#include "tbx_64/CstMutex.h"

#include <cstdint>

// Call Destroy while the context is current and before the object goes: the GL names below are
// plain integers, and this class declares no destructor that would delete them.
class TBXMM_API CtbxGL_FBO : public tbx {
public:
    CtbxGL_FBO();

    int Create(int w, int h, int depthFlag, int samples, uint32_t colourFormat, uint32_t textureTarget,
               int depthStencilFlag);
    void Destroy();
    int PreRender();
    int PostRender(CtbxGL_FBO* next);
    // Drops the result of PostRender and returns 0 in every case; call PostRender itself where its
    // result matters.
    int End(CtbxGL_FBO* next) { PostRender(next); return 0; }
    int Begin2D(float r, float g, float b, float a);
    int Set2D(int w, int h);
    bool CheckFramebufferStatus(int quiet);

    bool IsOK() const { return fbo != 0; }
    bool IsMS() const { return msFbo != 0; }
    bool IsSize(const SIZE& s) const { return width == s.cx && height == s.cy; }
    int GetSize(SIZE& s) const { s.cx = width, s.cy = height; return 0; }
    // Points into this object, so it must not be deleted and is dead once the target is gone.
    CtbxGL_Texture* GetTexture() { return &texture; }
    int Draw(double r, double g, double b, double a, int topDownFlag)
    {
        // The flag is stored in the texture and outlasts this call: a later draw through
        // GetTexture keeps this orientation until topDown is set again.
        texture.topDown = topDownFlag;
        return texture.Draw(r, g, b, a);
    }

    int32_t width;
    int32_t height;
    uint32_t fbo;
    uint32_t msColour;
    uint32_t depth;
    uint32_t depthStencil;
    uint32_t colourFormat;
    int32_t samples;
    uint32_t msFbo;
    CtbxGL_Texture texture;

private:
    bool glFailed(const char* step);
    void bindForDrawing();
};

class TBXMM_API CtbxGL_PBO : public tbx {
public:
    CtbxGL_PBO();

    int Create(int w, int h, int bpp, uint32_t usage);
    void Destroy();
    void* GetWritePointer();
    void ReleaseWritePointer();
    int BindForTexture(uint32_t target);
    int BindReadPointer();
    void* GetReadPointer();
    void ReleaseReadPointer();

    uint32_t name;
    int32_t width;
    int32_t height;
    int32_t byteSize;
    uint32_t usage;
    uint32_t pixelFormat;

private:
    void zeroFields();
};

struct etbxGL_PBO_LIST_ITEM {
    CtbxGL_PBO* pbo;
    void* owner;
    int32_t key;
    int32_t inUse;
};

class TBXMM_API CtbxGL_PBOList : public tbx {
public:
    CtbxGL_PBOList();
    ~CtbxGL_PBOList();
    // A copy would share the items pointer but carry a mutex of its own, so the two lists would no
    // longer exclude each other.
    CtbxGL_PBOList(const CtbxGL_PBOList&) = delete;
    CtbxGL_PBOList& operator=(const CtbxGL_PBOList&) = delete;

    int glCreate(int n);
    etbxGL_PBO_LIST_ITEM* Get(void* owner, int key);
    etbxGL_PBO_LIST_ITEM* Alloc(void* owner, int key, int w, int h, int bpp, uint32_t usage);
    // For callers that touch item fields themselves. Each Lock needs its own Unlock on every way
    // out, early returns included.
    void Lock() { mutex.Lock(); }
    void Unlock() { mutex.Unlock(); }

    etbxGL_PBO_LIST_ITEM** items;
    int32_t count;
    CstMutex mutex;  // guards the items' owner, key and in-use fields
    uint32_t counter;
};

class TBXMM_API CtbxGL_Camera : public tbx {
public:
    CtbxGL_Camera();

    int Reset();
    int Set(double eyeX, double eyeY, double eyeZ, double targetX, double targetY, double targetZ, double upX,
            double upY, double upZ, double fovDeg);
    // Argument count picks the overload: ten numbers give eye, target, up and fov, seven give eye,
    // distance, two angles and fov.
    int Set(double eyeX, double eyeY, double eyeZ, double dist, double polarDeg, double azimuthDeg, double fovDeg);
    int UpdateEyeAngle();
    int SetSpherical(double dist, double polarDeg, double azimuthDeg, double cx, double cy, double cz, double upX,
                     double upY, double upZ, double fovDeg);
    int glApply(int w, int h, int unused, int windowHeight, double zNear, double zFar);
    int glApplyFrustum(int w, int h, double zNear, double zFar);
    int Interpolate(const CtbxGL_Camera& a, const CtbxGL_Camera& b, double t);

    double eye[3];
    // Plain fields beside eye and target: assigning to one form leaves the other as it was until a
    // method recomputes it.
    double polar, azimuth, distance;
    double target[3];
    double up[3];
    double fov;
};
