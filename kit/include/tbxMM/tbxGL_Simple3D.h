// A camera for 3D drawing and an interleaved vertex buffer built by
// feeding values. GL calls run on the thread whose context is current.
#pragma once
#include "tbx.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

// The camera is plain public state: eye, target and up describe the view, while frame, projection
// and view hold what GL is given. The setters take doubles but the fields are floats, so whole
// numbers beyond 16,777,216 are no longer all exact.
class TBXMM_API CtbxGL_Simple3DView : public tbx {
public:
    CtbxGL_Simple3DView();

    void SetEyePos(double x, double y, double z);
    void SetLookAtPos(double x, double y, double z);
    void SetUpVector(double x, double y, double z);
    // Angles in degrees; theta 0 puts the eye straight above the target.
    void SetSpherical(double cx, double cy, double cz, double theta, double phi, double radius);

    // y counts from the top of a frame of frameHeight rows.
    int glApply(int x, int y, int width, int height, int a, int b, int c, int frameHeight, float fov, float zNear,
                float zFar);
    int glApplyOrtho(int x, int y, int width, int height, int a, int b, int c, int frameHeight, float fov, float zNear,
                     float zFar);
    int glApplySimple(int width, int height, float fov, float zNear, float zFar);
    void glApplyToGLMat(int x, int y, int width, int height, int a, int b, int c, int frameHeight, float fov,
                        float zNear, float zFar);
    void glCopyMatrixToGL();

    int frame[4];
    // Row r of column c is at index c * 4 + r, the layout glLoadMatrixf takes without a transpose.
    // In view, the translation is therefore in elements 12 to 14.
    float projection[16];  // column-major
    float view[16];        // column-major
    float eye[3];
    float target[3];
    float up[3];

private:
    // glViewport counts y from the bottom, so a y counted from the top needs frameHeight to be
    // turned over. A rectangle 100 high at y 50 in a frame of 600 rows has its lower edge at 600 -
    // 50 - 100 = 450.
    void viewport(int x, int y, int width, int height, int a, int b, int c, int frameHeight);
    void perspective(int width, int height, float fov, float zNear, float zFar);
    void lookAt();
};

struct etbxGL_SVB_GROUP {
    int32_t elementSize;
    int32_t count;
    int32_t offset;
    uint32_t type;
    uint32_t attribute;
    uint8_t normalized;
    // An odd length on purpose of layout: 20 bytes of integers, 1 of normalized and 67 of name
    // make 88, with no padding at the end.
    char name[67];
};

class TBXMM_API CtbxGL_SimpleVertBuffer {
public:
    CtbxGL_SimpleVertBuffer();
    ~CtbxGL_SimpleVertBuffer();
    // A memberwise copy would leave two objects holding the same data pointer and the same GL
    // names, so copying is barred.
    CtbxGL_SimpleVertBuffer(const CtbxGL_SimpleVertBuffer&) = delete;
    CtbxGL_SimpleVertBuffer& operator=(const CtbxGL_SimpleVertBuffer&) = delete;

    // Null once 32 groups exist.
    etbxGL_SVB_GROUP* glAddGroup(uint32_t type, uint32_t attributeIndex, int count, uint8_t normalized,
                                 const char* name);
    // This passes the address of a parameter, and Feed2f to Feed4f that of a local array. Both end
    // with the call, so Feedfv must take the values before it returns and may not keep the
    // pointer.
    void Feed1f(float x) { Feedfv(&x, 1); }
    void Feed2f(float x, float y)
    {
        float v[2] = {x, y};
        Feedfv(v, 2);
    }
    void Feed3f(float x, float y, float z)
    {
        float v[3] = {x, y, z};
        Feedfv(v, 3);
    }
    void Feed4f(float x, float y, float z, float w)
    {
        float v[4] = {x, y, z, w};
        Feedfv(v, 4);
    }
    // count is in floats, whereas Feed counts bytes: three floats are count 3 here and 12 bytes
    // there.
    void Feedfv(const float* values, int count);
    void Feed2fv(const float* v) { Feedfv(v, 2); }
    void Feed3fv(const float* v) { Feedfv(v, 3); }
    void Feed4fv(const float* v) { Feedfv(v, 4); }
    void* Feed(const void* data, int bytes);
    int RawAlloc(int bytes);
    int FeedAll(const void* data, int bytes);
    void* Alloc(int vertices);
    int Reset();
    void Release();
    int CreateVAO();
    int DeleteVAO();
    int BindVAO();
    int UnBindVAO();
    int CopyFrom(const CtbxGL_SimpleVertBuffer* other);
    void* GetBuff() const { return data; }
    int GetByteSize() const { return used; }
    // Counts whole vertices: 60 bytes used at 24 bytes per vertex give 2, and the unfinished third
    // is left out. A vertexSize of 0 gives 0 instead of a division by zero.
    int GetItemCount() const { return vertexSize > 0 ? used / vertexSize : 0; }
    int GetVAOItemCount() const { return vaoCount; }

    // Held inside the object, so the limit of 32 is fixed at compile time.
    etbxGL_SVB_GROUP groups[32];
    int groupCount;
    unsigned char* data;
    int capacity;
    int used;
    int vertexSize;
    int vertexCapacity;
    uint32_t vao;
    uint32_t vbo;
    int vaoCount;
};
