/*
 * Cuts one closed outline into triangles with the GLU tessellator. Create() allocates three arrays
 * of equal, fixed capacity, AddSrc() collects the outline, and Tesselate() passes it to GLU. The
 * callbacks copy triangle corners into tri and store the points GLU makes at crossings in aux, or
 * in auxMore once aux is full. Running Tesselate() again discards the earlier results but keeps
 * the outline.
 */
#include "tbxMM/tbxGL_TriTess.h"

#include <GL/glu.h>

#include <cstdlib>

namespace {

using GluCallback = void (*)();

// Returns null when the array is missing or full and never reallocates, so pointers given out
// earlier stay valid until the array is freed.
etbxGL_TRITESS_VERTEX* append(etbxGL_TRITESS_VERTEX* array, int& count, int capacity, double x, double y, double z)
{
    if (!array || count >= capacity)
        return nullptr;
    etbxGL_TRITESS_VERTEX* v = &array[count++];
    *v = {x, y, z};
    return v;
}

void freeArray(etbxGL_TRITESS_VERTEX*& array, int& count, int& capacity)
{
    std::free(array);
    array = nullptr;
    count = capacity = 0;
}

void onEdgeFlag(GLboolean) {}
void onError(GLenum) {}

} // namespace

CtbxGL_TriTess::CtbxGL_TriTess() : tbx("CtbxGL_TriTess", nullptr) {}

CtbxGL_TriTess::~CtbxGL_TriTess()
{
    Destroy();
}

// n limits the triangle corners as well as the outline. A simple outline of k points gives up to k
// - 2 triangles, so 6 points need room for 12 corners.
int CtbxGL_TriTess::Create(int n)
{
    Destroy();
    if (n <= 0)
        return 0x10000000;
    const size_t bytes = static_cast<size_t>(n) * sizeof(etbxGL_TRITESS_VERTEX);
    src = static_cast<etbxGL_TRITESS_VERTEX*>(std::malloc(bytes));
    tri = static_cast<etbxGL_TRITESS_VERTEX*>(std::malloc(bytes));
    aux = static_cast<etbxGL_TRITESS_VERTEX*>(std::malloc(bytes));
    if (!src || !tri || !aux) {
        // Frees whichever of the three was obtained; free() accepts the null ones.
        Destroy();
        return 0x10000000;
    }
    srcCapacity = triCapacity = auxCapacity = n;
    return 0;
}

void CtbxGL_TriTess::Destroy()
{
    srcFree();
    triFree();
    auxFree();
}

etbxGL_TRITESS_VERTEX* CtbxGL_TriTess::AddSrc(double x, double y, double z)
{
    return append(src, srcCount, srcCapacity, x, y, z);
}

etbxGL_TRITESS_VERTEX* CtbxGL_TriTess::triAdd(double x, double y, double z)
{
    return append(tri, triCount, triCapacity, x, y, z);
}

etbxGL_TRITESS_VERTEX* CtbxGL_TriTess::auxAdd(double x, double y, double z)
{
    return append(aux, auxCount, auxCapacity, x, y, z);
}

void CtbxGL_TriTess::srcFree()
{
    freeArray(src, srcCount, srcCapacity);
}

void CtbxGL_TriTess::triFree()
{
    freeArray(tri, triCount, triCapacity);
}

void CtbxGL_TriTess::auxFree()
{
    freeArray(aux, auxCount, auxCapacity);
    auxMore.clear();
}

int CtbxGL_TriTess::triReset()
{
    if (!tri || triCapacity <= 0)
        return 0x10000000;
    // Only the count goes back to zero; the memory is kept for the next run.
    triCount = 0;
    return 0;
}

int CtbxGL_TriTess::auxReset()
{
    // Cleared before the check, so the overflow points go even when aux has no storage.
    auxMore.clear();
    if (!aux || auxCapacity <= 0)
        return 0x10000000;
    auxCount = 0;
    return 0;
}

etbxGL_TRITESS_VERTEX* CtbxGL_TriTess::GetSrc(int i)
{
    return i >= 0 && i < srcCount ? &src[i] : nullptr;
}

// Triangle i occupies three entries in a row, so triangle 2 is entries 6, 7 and 8. The pointers
// lead into tri itself and are overwritten by the next Tesselate().
int CtbxGL_TriTess::GetTri(int i, etbxGL_TRITESS_VERTEX* out[3])
{
    if (!out || i < 0 || i >= GetTriCount())
        return 0x10000000;
    for (int k = 0; k < 3; ++k)
        out[k] = &tri[i * 3 + k];
    return 0;
}

etbxGL_TRITESS_VERTEX* CtbxGL_TriTess::GetAux(int i)
{
    if (i < 0 || i >= GetAuxCount())
        return nullptr;
    // Indexes run through aux first and then auxMore: with 8 points in aux, index 9 is auxMore[1].
    return i < auxCount ? &aux[i] : &auxMore[static_cast<size_t>(i - auxCount)];
}

etbxGL_TRITESS_VERTEX* CtbxGL_TriTess::combineVertex(double x, double y, double z)
{
    if (etbxGL_TRITESS_VERTEX* v = auxAdd(x, y, z))
        return v;
    // GLU keeps this address until the polygon ends, so adding a point must not move those already
    // in auxMore.
    auxMore.push_back({x, y, z});
    return &auxMore.back();
}

// vertex is the pointer given to gluTessVertex() or returned by onCombine(); self is the object
// given to gluTessBeginPolygon().
void CtbxGL_TriTess::onVertex(void* vertex, void* self)
{
    auto* v = static_cast<etbxGL_TRITESS_VERTEX*>(vertex);
    static_cast<CtbxGL_TriTess*>(self)->triAdd(v->x, v->y, v->z);
}

void CtbxGL_TriTess::onCombine(double coords[3], void* [4], float[4], void** out, void* self)
{
    // The tessellator reads the new vertex back whatever happens: it must
    // always get one.
    *out = static_cast<CtbxGL_TriTess*>(self)->combineVertex(coords[0], coords[1], coords[2]);
}

// Returns a negative code if it cannot start: -1 without storage, -2 without a tessellator, -3
// with fewer than three points.
int CtbxGL_TriTess::Tesselate()
{
    triReset();
    auxReset();
    if (!tri || triCapacity <= 0)
        return -1;
    GLUtesselator* tess = gluNewTess();
    if (!tess)
        return -2;
    if (srcCount < 3) {
        gluDeleteTess(tess);
        return -3;
    }
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<GluCallback>(&CtbxGL_TriTess::onVertex));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<GluCallback>(&CtbxGL_TriTess::onCombine));
    // With an edge-flag callback the tessellator hands out plain triangles
    // only, no fans or strips.
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG, reinterpret_cast<GluCallback>(&onEdgeFlag));
    gluTessCallback(tess, GLU_TESS_ERROR, reinterpret_cast<GluCallback>(&onError));
    // A given normal makes GLU work in the XY plane instead of estimating a plane from the points;
    // z is only carried along.
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, this);
    gluTessBeginContour(tess);
    for (int i = 0; i < srcCount; ++i)
        gluTessVertex(tess, &src[i].x, &src[i]);
    gluTessEndContour(tess);
    // The callbacks may run as late as this call, so src and the combined points must stay in
    // place until it returns.
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return GetTriCount();
}
