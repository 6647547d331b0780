// Cutting one polygon contour into triangles. Needs no GL context.
#pragma once
#include "tbx.h"
#include "tbxMM/tbxMM_api.h"

#include <deque>

struct etbxGL_TRITESS_VERTEX {
    double x, y, z;
};

class TBXMM_API CtbxGL_TriTess : public tbx {
public:
    CtbxGL_TriTess();
    ~CtbxGL_TriTess() override;

    // Room for n vertices in each array; 0x10000000 for n <= 0 or without
    // memory (everything freed then).
    int Create(int n);
    void Destroy();

    etbxGL_TRITESS_VERTEX* AddSrc(double x, double y, double z);
    etbxGL_TRITESS_VERTEX* triAdd(double x, double y, double z);
    etbxGL_TRITESS_VERTEX* auxAdd(double x, double y, double z);
    void srcFree();
    void triFree();
    void auxFree();
    int triReset();
    int auxReset();

    int GetSrcCount() const { return srcCount; }
    etbxGL_TRITESS_VERTEX* GetSrc(int i);
    int GetTriCount() const { return triCount / 3; }
    int GetTri(int i, etbxGL_TRITESS_VERTEX* out[3]);
    // Crossing points made by the last Tesselate, also those beyond the
    // auxiliary array's room.
    int GetAuxCount() const { return auxCount + static_cast<int>(auxMore.size()); }
    etbxGL_TRITESS_VERTEX* GetAux(int i);

    // The triangle count, or -1 (no room for triangles), -2 (no
    // tessellator), -3 (fewer than 3 contour vertices).
    int Tesselate();

    etbxGL_TRITESS_VERTEX* src = nullptr;
    int srcCount = 0, srcCapacity = 0;
    etbxGL_TRITESS_VERTEX* tri = nullptr;
    int triCount = 0, triCapacity = 0;
    etbxGL_TRITESS_VERTEX* aux = nullptr;
    int auxCount = 0, auxCapacity = 0;

private:
    static void onVertex(void* vertex, void* self);
    static void onCombine(double coords[3], void* data[4], float weight[4], void** out, void* self);
    // The tessellator keeps every vertex it was handed until it ends, so
    // crossing points beyond the array's room go where nothing moves.
    etbxGL_TRITESS_VERTEX* combineVertex(double x, double y, double z);
    std::deque<etbxGL_TRITESS_VERTEX> auxMore;
};
