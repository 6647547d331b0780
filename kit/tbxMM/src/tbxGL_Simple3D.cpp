/*
 * Builds camera matrices for OpenGL and packs vertex data for drawing through a vertex array
 * object. The eye, target and up vector are set first; the glApply calls then turn them into a
 * view matrix, work out a projection from their arguments, and keep both column by column as GL
 * reads them. For vertices, glAddGroup lays out one vertex, the feeding calls fill a heap buffer,
 * and CreateVAO copies the whole vertices to GL. Bytes fed later reach GL with the next CreateVAO.
 */
#include "tbxMM/tbxGL_Simple3D.h"

#include "tbxMM/tbxGL_Helpers.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void normalise(float v[3])
{
    float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero rather than turning the matrix into NaNs.
    if (n > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= n;
}

void cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

CtbxGL_Simple3DView::CtbxGL_Simple3DView() : tbx("CtbxGL_Simple3DView", nullptr)
{
    std::memset(frame, 0, sizeof frame);
    std::memset(projection, 0, sizeof projection);
    std::memset(view, 0, sizeof view);
    std::memset(eye, 0, sizeof eye);
    std::memset(target, 0, sizeof target);
    up[0] = up[1] = 0;
    up[2] = 1;
}

void CtbxGL_Simple3DView::SetEyePos(double x, double y, double z)
{
    eye[0] = float(x), eye[1] = float(y), eye[2] = float(z);
}

void CtbxGL_Simple3DView::SetLookAtPos(double x, double y, double z)
{
    target[0] = float(x), target[1] = float(y), target[2] = float(z);
}

void CtbxGL_Simple3DView::SetUpVector(double x, double y, double z)
{
    up[0] = float(x), up[1] = float(y), up[2] = float(z);
}

// Angles are in degrees, theta measured from the +z axis and phi around it from +x. With centre 0,
// radius 10, theta 90 and phi 0 the eye lands at about (10, 0, 0). Theta 0 or 180 puts the view
// direction along z, parallel to the default up vector, which lookAt cannot use.
void CtbxGL_Simple3DView::SetSpherical(double cx, double cy, double cz, double theta, double phi, double radius)
{
    const double pi = 3.141592654;
    double t = theta * pi / 180, p = phi * pi / 180;
    SetLookAtPos(cx, cy, cz);
    SetEyePos(cx + radius * std::sin(t) * std::cos(p), cy + radius * std::sin(t) * std::sin(p),
              cz + radius * std::cos(t));
}

void CtbxGL_Simple3DView::viewport(int x, int y, int width, int height, int a, int b, int c, int frameHeight)
{
    frame[0] = a, frame[1] = b, frame[2] = c, frame[3] = frameHeight;
    // GL counts y from the bottom while y here counts from the top: y 10, height 100 in a frame
    // 600 high gives 600 - 10 - 100 = 490.
    glViewport(x, frameHeight - y - height, width, height);
    tbxGL_SetOrtho2D(width, height);
}

void CtbxGL_Simple3DView::perspective(int width, int height, float fov, float zNear, float zFar)
{
    std::memset(projection, 0, sizeof projection);
    // fov is the full vertical angle in degrees, so half of it gives the slope g. At 90 degrees g
    // is about 1, and a 200x100 view gets scales of about 0.5 in x and 1 in y.
    float g = std::tan(fov * 3.14f / 180.0f / 2.0f);
    float aspect = height ? float(width) / float(height) : 1.0f;
    projection[0] = 1.0f / (aspect * g);
    projection[5] = 1.0f / g;
    // Maps depth to -1 at zNear and 1 at zFar after the divide by w, which is -z because of the -1
    // below. With 1 and 3 the terms are -2 and -3: z = -3 gives 6 - 3 = 3, over w = 3, so 1. zNear
    // and zFar must differ.
    projection[10] = -(zFar + zNear) / (zFar - zNear);
    projection[11] = -1;
    projection[14] = -2 * zFar * zNear / (zFar - zNear);
}

void CtbxGL_Simple3DView::lookAt()
{
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    normalise(f);
    float s[3], v[3];
    // The up vector needs neither unit length nor a right angle to f, since v is rebuilt from s
    // and f. It must not be parallel to f: s would be zero, stay zero through normalise, and
    // flatten the view.
    cross(f, up, s);
    normalise(s);
    cross(s, f, v);
    // The rotation is the inverse of the camera's axes, and the last four values move the eye to
    // the origin. The third axis is -f because GL looks down negative z.
    float m[16] = {s[0], v[0], -f[0], 0, s[1], v[1], -f[1], 0, s[2], v[2], -f[2], 0,
                   -dot(s, eye), -dot(v, eye), dot(f, eye), 1};
    std::memcpy(view, m, sizeof view);
}

int CtbxGL_Simple3DView::glApply(int x, int y, int width, int height, int a, int b, int c, int frameHeight,
                                 float fov, float zNear, float zFar)
{
    viewport(x, y, width, height, a, b, c, frameHeight);
    perspective(width, height, fov, zNear, zFar);
    lookAt();
    return 0;
}

int CtbxGL_Simple3DView::glApplyOrtho(int x, int y, int width, int height, int a, int b, int c, int frameHeight,
                                      float, float zNear, float zFar)
{
    viewport(x, y, width, height, a, b, c, frameHeight);
    std::memset(projection, 0, sizeof projection);
    // One unit is one pixel with the origin in the middle: at width 200 the scale is 0.01, so x =
    // 100 falls on the right edge. A zero size gives scale 0 instead of a division by zero.
    projection[0] = width ? 2.0f / float(width) : 0;
    projection[5] = height ? 2.0f / float(height) : 0;
    projection[10] = -2 / (zFar - zNear);
    projection[14] = -(zFar + zNear) / (zFar - zNear);
    projection[15] = 1;
    lookAt();
    return 0;
}

int CtbxGL_Simple3DView::glApplySimple(int width, int height, float fov, float zNear, float zFar)
{
    perspective(width, height, fov, zNear, zFar);
    lookAt();
    return 0;
}

void CtbxGL_Simple3DView::glApplyToGLMat(int x, int y, int width, int height, int a, int b, int c, int frameHeight,
                                         float fov, float zNear, float zFar)
{
    glApply(x, y, width, height, a, b, c, frameHeight, fov, zNear, zFar);
    glCopyMatrixToGL();
}

void CtbxGL_Simple3DView::glCopyMatrixToGL()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMultMatrixf(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMultMatrixf(view);
}

CtbxGL_SimpleVertBuffer::CtbxGL_SimpleVertBuffer()
{
    std::memset(groups, 0, sizeof groups);
    groupCount = 0;
    data = nullptr;
    capacity = used = vertexSize = vertexCapacity = 0;
    vao = vbo = 0;
    vaoCount = 0;
}

CtbxGL_SimpleVertBuffer::~CtbxGL_SimpleVertBuffer()
{
    Release();
}

// Offsets follow the order of the calls, at four bytes per component whatever type says: a group
// of 3 and then one of 2 get offsets 0 and 12 and make a 20-byte vertex. Add the groups before
// Feed, which refuses data while the vertex size is 0. The result points into the object's own
// array, so it must not be freed.
etbxGL_SVB_GROUP* CtbxGL_SimpleVertBuffer::glAddGroup(uint32_t type, uint32_t attributeIndex, int count,
                                                      uint8_t normalized, const char* name)
{
    if (groupCount >= 32 || count <= 0)
        return nullptr;
    etbxGL_SVB_GROUP& g = groups[groupCount++];
    std::memset(&g, 0, sizeof g);
    g.elementSize = 4;
    g.count = count;
    g.offset = vertexSize;
    g.type = type;
    g.attribute = attributeIndex;
    g.normalized = normalized;
    if (name)
        std::snprintf(g.name, sizeof g.name, "%s", name);
    vertexSize += count * 4;
    return &g;
}

// Appends n bytes, which need not end on a vertex boundary. The returned address holds until the
// buffer next grows, as realloc may move it.
void* CtbxGL_SimpleVertBuffer::Feed(const void* bytes, int n)
{
    if (!bytes || n <= 0 || vertexSize <= 0)
        return nullptr;
    if (used + n > capacity) {
        // Grows in steps of ten vertices: with 20-byte vertices and an empty buffer, 500 bytes
        // take 200, 400, then 600.
        int grow = vertexSize * 10;
        while (used + n > capacity + grow)
            grow += vertexSize * 10;
        // Kept apart from data so that a failed realloc leaves the old block and its contents in
        // place.
        auto* d = static_cast<unsigned char*>(std::realloc(data, static_cast<size_t>(capacity + grow)));
        if (!d)
            return nullptr;
        data = d;
        capacity += grow;
        vertexCapacity = capacity / vertexSize;
    }
    void* at = data + used;
    std::memcpy(at, bytes, static_cast<size_t>(n));
    used += n;
    return at;
}

void CtbxGL_SimpleVertBuffer::Feedfv(const float* values, int count)
{
    if (values && count > 0)
        Feed(values, count * 4);
}

// Makes the buffer at least this many bytes and never shrinks it. used stays as it is; the callers
// set it.
int CtbxGL_SimpleVertBuffer::RawAlloc(int bytes)
{
    if (bytes < 0)
        return 0x10000000;
    if (bytes > capacity) {
        auto* d = static_cast<unsigned char*>(std::realloc(data, static_cast<size_t>(bytes)));
        if (!d)
            return 0x10000000;
        data = d;
        capacity = bytes;
    }
    vertexCapacity = vertexSize > 0 ? capacity / vertexSize : 0;
    return 0;
}

int CtbxGL_SimpleVertBuffer::FeedAll(const void* bytes, int n)
{
    if (!bytes || n <= 0 || RawAlloc(n))
        return 0x10000000;
    std::memcpy(data, bytes, static_cast<size_t>(n));
    used = n;
    return 0;
}

// Adds room for this many vertices on top of the present capacity, and returns the start of the
// buffer, not of the new room.
void* CtbxGL_SimpleVertBuffer::Alloc(int vertices)
{
    if (vertexSize <= 0 || vertices < 0 || RawAlloc(capacity + vertices * vertexSize))
        return nullptr;
    return data;
}

int CtbxGL_SimpleVertBuffer::Reset()
{
    used = 0;
    return 0;
}

// Drops the layout along with the data, unlike Reset, which keeps layout and memory for refilling.
// If a vertex array exists, its GL context must be current, here and in the destructor.
void CtbxGL_SimpleVertBuffer::Release()
{
    DeleteVAO();
    std::free(data);
    std::memset(groups, 0, sizeof groups);
    groupCount = 0;
    data = nullptr;
    capacity = used = vertexSize = vertexCapacity = 0;
}

int CtbxGL_SimpleVertBuffer::CreateVAO()
{
    DeleteVAO();
    if (vertexSize <= 0 || used < vertexSize)
        return 0x10000000;
    // A trailing partial vertex is left out: 45 bytes at 20 per vertex give 2.
    int vertices = used / vertexSize;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices) * vertexSize, data, GL_STATIC_DRAW);
    for (int i = 0; i < groupCount; ++i) {
        const etbxGL_SVB_GROUP& g = groups[i];
        // The offset counts from the buffer bound to GL_ARRAY_BUFFER at this moment, so vbo has to
        // be bound before the loop.
        glVertexAttribPointer(g.attribute, g.count, g.type, g.normalized, vertexSize,
                              reinterpret_cast<const void*>(static_cast<intptr_t>(g.offset)));
        glEnableVertexAttribArray(g.attribute);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    vaoCount = vertices;
    return 0;
}

int CtbxGL_SimpleVertBuffer::DeleteVAO()
{
    if (!vao)
        return 0x10000000;
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    vao = vbo = 0;
    vaoCount = 0;
    return 0;
}

int CtbxGL_SimpleVertBuffer::BindVAO()
{
    if (!vao)
        return 0x10000000;
    glBindVertexArray(vao);
    return 0;
}

int CtbxGL_SimpleVertBuffer::UnBindVAO()
{
    glBindVertexArray(0);
    return 0;
}

// Takes over the layout and bytes but no GL objects, so call CreateVAO afterwards to draw the
// copy.
int CtbxGL_SimpleVertBuffer::CopyFrom(const CtbxGL_SimpleVertBuffer* other)
{
    if (!other)
        return 0x10000000;
    std::memcpy(groups, other->groups, sizeof groups);
    groupCount = other->groupCount;
    vertexSize = other->vertexSize;
    used = 0;
    if (other->used > 0 && RawAlloc(other->used) == 0) {
        std::memcpy(data, other->data, static_cast<size_t>(other->used));
        used = other->used;
    }
    vertexCapacity = vertexSize > 0 ? capacity / vertexSize : 0;
    return 0;
}
