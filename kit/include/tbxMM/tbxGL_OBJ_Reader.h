// Wavefront OBJ files with their MTL material libraries, read into indexed
// element arrays and split into groups that turn into flat vertex arrays.
// Loading needs no GL context; CreateTriVAO runs on a GL thread.
#pragma once
#include "tbx.h"
#include "tbx_64/CtbxMem.h"
#include "tbxMM/tbxMM_api.h"

#include <atomic>
#include <cstdint>

class CtbxGL_SimpleVertBuffer;
class CtbxGL_OBJ_Reader;

class TBXMM_API CtbxGL_OBJ_Reader_Mat : public tbx {
public:
    CtbxGL_OBJ_Reader_Mat();
    // Names longer than 255 characters are cut.
    void SetName(const char* text);
    int IsName(const char* text) const;

    char name[256];
    float Ns, Ni, d, Tr;
    float Tf[4];
    int illum;
    float Ka[4], Kd[4], Ks[4], Ke[4];
    char map_Ka[256], map_Kd[256], map_Ks[256], map_Ke[256];
};

// Builder flags: which parts each vertex gets, in this order.
constexpr unsigned long tbxOBJ_POSITION = 1;
constexpr unsigned long tbxOBJ_NORMAL = 2;
constexpr unsigned long tbxOBJ_TEXCOORD = 4;
// glCreateSimpleTriMeshToSV only: y and z of positions and normals swapped.
constexpr unsigned long tbxOBJ_SWAP_YZ = 8;

class TBXMM_API CtbxGL_OBJ_Reader_Group : public tbx {
public:
    CtbxGL_OBJ_Reader_Group();
    ~CtbxGL_OBJ_Reader_Group() override;

    void SetName(const char* text);
    int IsName(const char* text) const;
    void incFace() { ++faceCount; }
    void incLine() { ++lineCount; }
    int GetFaceItemRange(uint64_t out[2]);
    // Heap arrays the caller frees with free.
    void* glCreateSimpleTriMesh(uint64_t* faces, uint64_t* stride, unsigned long flags);
    int CreateSimpleTriMeshToBuffer(float* buffer, unsigned long flags);
    void* glCreateSimpleQuadMesh(uint64_t* faces, uint64_t* stride, unsigned long flags);
    int glCreateSimpleTriMeshToSV(CtbxGL_SimpleVertBuffer* buffer, unsigned long flags);
    int CreateTriVAO();
    void* glCreateVertexVector(unsigned long) { return nullptr; }

    char name[256];
    CtbxGL_OBJ_Reader_Mat* material;
    int firstFace, faceCount;
    int firstLine, lineCount;
    uint32_t vao, vbo;
    int vertexCount;
    float* vertexData;

private:
    CtbxGL_OBJ_Reader* reader() const;
    // 1 when every face of the group has `values` values.
    bool allFacesHave(uint32_t values) const;
    // Writes the first `corners` vertices of every face; returns the
    // vertices written (those without position are left out).
    uint64_t build(float* out, int corners, unsigned long flags) const;
};

class TBXMM_API CtbxGL_OBJ_Reader : public tbx {
public:
    CtbxGL_OBJ_Reader();
    ~CtbxGL_OBJ_Reader() override;

    // 0, or 0x10000000 when the file cannot be opened (or its path does not
    // fit the 255 characters kept).
    int LoadFromFile(const char* filePath, int prescan);
    void Destroy();
    int IsLoading() const { return state.load() == 1; }
    double GetLoadProgress() const;
    // The OBJ file's folder joined with `name`; out holds 256 characters.
    // 0x10000000 (out empty) when the result does not fit.
    int BuildPath(char* out, const char* fileName) const;

    int GetMaterialCount() const;
    CtbxGL_OBJ_Reader_Mat* GetMaterialByIndex(int i) const;
    CtbxGL_OBJ_Reader_Mat* FindMaterialByName(const char* text) const;
    int GetGroupCount() const;
    CtbxGL_OBJ_Reader_Group* GetGroupByIndex(int i) const;
    CtbxGL_OBJ_Reader_Group* FindGroupByName(const char* text) const;
    int CreateTriVAO();

    // Set while loading, polled by other threads.
    std::atomic<int> state;  // 0 idle, 1 loading, 2 loaded, -1 open failed
    std::atomic<uint64_t> totalLines;
    std::atomic<uint64_t> processedLines;
    char path[256];
    int kind;  // 0 none, 1 v, 2 vn, 3 vt, 4 vp, 5 f, 6 l
    CtbxMem_IndexedArray vertices, normals, texCoords, paramVertices, faces, lines;
    CtbxGL_OBJ_Reader_Group* group;

private:
    void processLine(const char* line);
    CtbxGL_OBJ_Reader_Group* newGroup(const char* name);
    int readMTL(const char* mtlPath);
};
