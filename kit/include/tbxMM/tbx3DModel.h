// A small scene model for fixed-function drawing: materials with their
// textures and triangle-mesh nodes. A loader callback describes the file;
// the model builds itself from the description records.
#pragma once
#include "tbx.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbxMM/tbxMM_api.h"

#include <cstddef>
#include <cstdint>

class CtbxGL_Texture;
class Ctbx3DModel;
struct etbx3DMODEL_NODE;
struct etbx3DMODEL_MATERIAL;

// The open request the loader callback fills (message 1).
struct etbx3DMODEL_REQUEST {
    uint32_t flags;  // the caller's, | 8 for the option, | 0x20 always
    int32_t nodeCount;
    int32_t materialCount;
    uint32_t reserved0;
    double value;
    etbx3DMODEL_NODE** nodes;
    etbx3DMODEL_MATERIAL** materials;
    uint8_t reserved1[40];
    char16_t path[2048];  // UTF-16, at most 2047 units and a terminator
};
static_assert(sizeof(etbx3DMODEL_REQUEST) == 4176, "the open request is 4176 bytes");
static_assert(offsetof(etbx3DMODEL_REQUEST, path) == 80, "the path fills the request's last 4096 bytes");

struct etbx3DMODEL_TEXTURE {
    char type[32];
    char path[256];
};

struct etbx3DMODEL_MATERIAL {
    uint32_t id;  // written by the model before use
    char name[256];
    char text2[256];
    float ambient[4], diffuse[4], specular[4], colour4[4];
    float factors[3];  // [1]: shininess factor
    etbx3DMODEL_TEXTURE textures[8];
    int32_t textureCount;
};

struct etbx3DMODEL_NODE {
    uint8_t reserved[40];
    char name[64];
    int32_t kind;
    etbx3DMODEL_MATERIAL* materials[8];
    int32_t materialCount;
    float* vertices;  // per vertex x y z, nx ny nz, s t; three per triangle
    int32_t triangles;
    int32_t count2;
};
static_assert(offsetof(etbx3DMODEL_NODE, name) == 40, "the node's name starts at its 40th byte");

using tbx3DModelFunc = int (*)(unsigned long message, unsigned long a, unsigned long b, void* record, void* q);

class TBXMM_API Ctbx3DM_Texture : public tbx {
public:
    Ctbx3DM_Texture();
    ~Ctbx3DM_Texture() override;
    int IsType(const char* t) const;
    // Loads the file once it exists; 0 always.
    virtual int glPrepare();

    char texType[32];
    CtbxGL_Texture* texture;
    char path[256];
};

class TBXMM_API Ctbx3DM_Material : public tbx {
public:
    Ctbx3DM_Material();
    ~Ctbx3DM_Material() override;
    int Create(const etbx3DMODEL_MATERIAL* d);
    Ctbx3DM_Texture* GetTexByType(const char* t);
    int GetTexCount() const { return static_cast<int>(textures.count); }
    Ctbx3DM_Texture* GetTex(int i);
    virtual int glPrepare();

    CstmLinearArray textures;  // Ctbx3DM_Texture*, owned
    uint32_t id;
    char name[256];
    char text2[256];
    float ambient[4], diffuse[4], specular[4], colour4[4];
    float factors[3];
};

class TBXMM_API Ctbx3DM_MaterialList : public tbx {
public:
    Ctbx3DM_MaterialList();
    int Add(Ctbx3DM_Material* m);
    Ctbx3DM_Material* FindByIID(unsigned long id);
    int GetIndex(Ctbx3DM_Material* m);
    int GetCount() const { return static_cast<int>(items.count); }
    Ctbx3DM_Material* Get(int i);
    Ctbx3DM_Material* operator()(int i) { return Get(i); }

    Ctbx3DModel* owner;
    CstmLinearArray items;  // not owned
};

class TBXMM_API Ctbx3DM_Node : public tbx {
public:
    explicit Ctbx3DM_Node(Ctbx3DModel* model = nullptr);
    virtual int Create(etbx3DMODEL_NODE* d);
    virtual int glPrepare() { return 0; }
    virtual int glDraw() { return 0; }
    int IsName(const char* text) const;

    Ctbx3DModel* owner;
    char name[64];
    int kind;
    Ctbx3DM_MaterialList materials;
};

class TBXMM_API Ctbx3DM_Mesh : public Ctbx3DM_Node {
public:
    explicit Ctbx3DM_Mesh(Ctbx3DModel* model = nullptr);
    int Create(etbx3DMODEL_NODE* d) override;
};

class TBXMM_API Ctbx3DM_TriMesh : public Ctbx3DM_Mesh {
public:
    explicit Ctbx3DM_TriMesh(Ctbx3DModel* model = nullptr);
    ~Ctbx3DM_TriMesh() override;
    int Create(etbx3DMODEL_NODE* d) override;
    int glPrepare() override;
    int glDraw() override;

    float* vertexData;
    int triangles;
    int count2;
    uint32_t vbo;
    int bufferTriangles;
};

class TBXMM_API Ctbx3DM_NodeList : public tbx {
public:
    Ctbx3DM_NodeList();
    int Add(Ctbx3DM_Node* n);
    Ctbx3DM_Node* GetByName(const char* name);
    int GetIndex(Ctbx3DM_Node* n);
    int GetCount() const { return static_cast<int>(items.count); }
    Ctbx3DM_Node* Get(int i);
    Ctbx3DM_Node* operator()(int i) { return Get(i); }
    virtual int glPrepare() { return 0; }

    Ctbx3DModel* owner;
    CstmLinearArray items;  // not owned
};

class TBXMM_API Ctbx3DModel : public tbx {
public:
    Ctbx3DModel();
    // Frees the materials and nodes the model made (not their GL objects:
    // there may be no context here).
    ~Ctbx3DModel() override;

    int SetFunc(tbx3DModelFunc f);
    int Func(unsigned long message, unsigned long a, unsigned long b, void* p, void* q);
    virtual int OpenFromFile(const char* path, unsigned long flags, double value, bool option);
    virtual void Destroy() {}
    virtual int glPrepare();
    virtual int glDraw();

    tbx3DModelFunc func;
    Ctbx3DM_NodeList nodes;
    Ctbx3DM_MaterialList materials;
    int polygonFace;
    int polygonMode;
    int flags;  // bit 0: apply materials, bit 1: apply the model colour
    double red, green, blue, alpha;
};

class TBXMM_API Ctbx3DModelSimple : public Ctbx3DModel {
public:
    Ctbx3DModelSimple();
    int OpenFromFile(const char* path, unsigned long flags, double value, bool option) override;
};
