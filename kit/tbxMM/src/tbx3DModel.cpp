/*
 * Keeps a 3D model as lists of materials and nodes and draws it with fixed-function OpenGL. The
 * data comes from a callback given to SetFunc: Ctbx3DModelSimple::OpenFromFile sends it a request
 * and copies the returned descriptions into objects, materials before nodes because nodes look
 * materials up by id. glPrepare must follow with a GL context current, to load textures and fill
 * vertex buffers, before glDraw shows a mesh. The model owns its nodes and materials and a
 * material owns its textures, while a node's material list only borrows pointers.
 */
#include "tbxMM/tbx3DModel.h"

#include "tbxMM/tbxGL_Texture.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

void copyCut(char* dst, size_t room, const char* src)
{
    std::snprintf(dst, room, "%s", src ? src : "");
}

template <class T> T* itemAt(const CstmLinearArray& a, int i)
{
    if (i < 0 || static_cast<size_t>(i) >= a.count)
        return nullptr;
    return *static_cast<T**>(a.laGetAddress(static_cast<size_t>(i)));
}

template <class T> int indexOf(const CstmLinearArray& a, T* p)
{
    for (size_t i = 0; i < a.count; ++i)
        if (*static_cast<T**>(a.laGetAddress(i)) == p)
            return static_cast<int>(i);
    return -1;
}

template <class T> void append(CstmLinearArray& a, T* p)
{
    if (auto* slot = static_cast<T**>(a.laAdd(1, 1)))
        *slot = p;
}

// UTF-8 into UTF-16, cut at whole characters to fit `room` units with the
// terminator.
void toUtf16(const char* s, char16_t* out, size_t room)
{
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s ? s : "");
    while (*p) {
        uint32_t c = *p++;
        // The lead byte tells how many continuation bytes follow, and the mask strips its length
        // bits. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        // Stops at the first byte that is not a continuation, the terminator included, so a
        // cut-off sequence cannot run past the end of s.
        for (int k = 0; k < more && (*p & 0xC0) == 0x80; ++k)
            c = c << 6 | (*p++ & 0x3F);
        const size_t units = c >= 0x10000 ? 2 : 1;
        // One unit is kept for the terminator, and a pair is written whole or not at all: with
        // room 4 and n 2 a pair is refused but a single unit fits.
        if (n + units >= room)
            break;
        if (units == 2) {
            // Surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
            c -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 | (c >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    out[n] = 0;
}

} // namespace

Ctbx3DM_Texture::Ctbx3DM_Texture() : tbx("Ctbx3DM_Texture", nullptr), texture(nullptr)
{
    texType[0] = 0;
    path[0] = 0;
}

Ctbx3DM_Texture::~Ctbx3DM_Texture()
{
    delete texture;
}

int Ctbx3DM_Texture::IsType(const char* t) const
{
    return t && strcasecmp(texType, t) == 0;
}

// Loads at most once. An empty path or missing file is no error: texture stays null and a later
// call tries again. The object is kept whatever CreateFromFile did, so glDraw asks IsOK before
// binding.
int Ctbx3DM_Texture::glPrepare()
{
    if (texture || !path[0] || !stosFileExists(path))
        return 0;
    texture = new CtbxGL_Texture;
    texture->CreateFromFile(path, nullptr, kGL_TEXTURE_2D);
    log(0, "       [%s] Loaded (%dx%d)", path, texture->GetWidth(), texture->GetHeight());
    return 0;
}

Ctbx3DM_Material::Ctbx3DM_Material() : tbx("Ctbx3DM_Material", nullptr), textures(8, 0), id(0)
{
    name[0] = text2[0] = 0;
    std::memset(ambient, 0, sizeof ambient);
    std::memset(diffuse, 0, sizeof diffuse);
    std::memset(specular, 0, sizeof specular);
    std::memset(colour4, 0, sizeof colour4);
    std::memset(factors, 0, sizeof factors);
}

Ctbx3DM_Material::~Ctbx3DM_Material()
{
    for (int i = 0; i < GetTexCount(); ++i)
        delete GetTex(i);
}

int Ctbx3DM_Material::Create(const etbx3DMODEL_MATERIAL* d)
{
    if (!d)
        return 0x10000000;
    id = d->id;
    copyCut(name, sizeof name, d->name);
    copyCut(text2, sizeof text2, d->text2);
    std::memcpy(ambient, d->ambient, sizeof ambient);
    std::memcpy(diffuse, d->diffuse, sizeof diffuse);
    std::memcpy(specular, d->specular, sizeof specular);
    std::memcpy(colour4, d->colour4, sizeof colour4);
    std::memcpy(factors, d->factors, sizeof factors);
    // At most eight textures are taken, and a negative count is read as none. A second Create
    // would add to the list, not replace it.
    const int n = d->textureCount < 0 ? 0 : d->textureCount > 8 ? 8 : d->textureCount;
    for (int i = 0; i < n; ++i) {
        auto* t = new Ctbx3DM_Texture;
        copyCut(t->texType, sizeof t->texType, d->textures[i].type);
        copyCut(t->path, sizeof t->path, d->textures[i].path);
        append(textures, t);
    }
    return 0;
}

Ctbx3DM_Texture* Ctbx3DM_Material::GetTex(int i)
{
    return itemAt<Ctbx3DM_Texture>(textures, i);
}

Ctbx3DM_Texture* Ctbx3DM_Material::GetTexByType(const char* t)
{
    for (int i = 0; i < GetTexCount(); ++i)
        if (GetTex(i)->IsType(t))
            return GetTex(i);
    return nullptr;
}

int Ctbx3DM_Material::glPrepare()
{
    for (int i = 0; i < GetTexCount(); ++i)
        GetTex(i)->glPrepare();
    return 0;
}

Ctbx3DM_MaterialList::Ctbx3DM_MaterialList() : tbx("Ctbx3DM_MaterialList", nullptr), owner(nullptr), items(8, 0) {}

// Null and duplicates are ignored and still return 0. Only the pointer is stored, so one material
// can sit in the model's list and in those of several nodes.
int Ctbx3DM_MaterialList::Add(Ctbx3DM_Material* m)
{
    if (m && GetIndex(m) < 0)
        append(items, m);
    return 0;
}

Ctbx3DM_Material* Ctbx3DM_MaterialList::FindByIID(unsigned long wanted)
{
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i)->id == wanted)
            return Get(i);
    return nullptr;
}

int Ctbx3DM_MaterialList::GetIndex(Ctbx3DM_Material* m)
{
    return indexOf(items, m);
}

Ctbx3DM_Material* Ctbx3DM_MaterialList::Get(int i)
{
    return itemAt<Ctbx3DM_Material>(items, i);
}

Ctbx3DM_Node::Ctbx3DM_Node(Ctbx3DModel* model) : tbx("Ctbx3DM_Node", nullptr), owner(model), kind(0)
{
    name[0] = 0;
}

// Links materials by id through the owner's list, which must therefore be filled first. Null
// entries and unmatched ids are skipped, and at most eight are looked at. Without an owner a
// message is issued, no links are made and the result is still 0.
int Ctbx3DM_Node::Create(etbx3DMODEL_NODE* d)
{
    if (!d)
        return 0x10000000;
    if (!owner)
        appmsg("[ERROR]   MODEL IS NULL");
    copyCut(name, sizeof name, d->name);
    kind = d->kind;
    if (owner) {
        const int n = d->materialCount < 0 ? 0 : d->materialCount > 8 ? 8 : d->materialCount;
        for (int i = 0; i < n; ++i)
            if (d->materials[i])
                if (Ctbx3DM_Material* m = owner->materials.FindByIID(d->materials[i]->id))
                    materials.Add(m);
    }
    return 0;
}

int Ctbx3DM_Node::IsName(const char* text) const
{
    return text && std::strcmp(name, text) == 0;
}

Ctbx3DM_Mesh::Ctbx3DM_Mesh(Ctbx3DModel* model) : Ctbx3DM_Node(model)
{
    settype("Ctbx3DM_Mesh");
}

int Ctbx3DM_Mesh::Create(etbx3DMODEL_NODE* d)
{
    return Ctbx3DM_Node::Create(d);
}

Ctbx3DM_TriMesh::Ctbx3DM_TriMesh(Ctbx3DModel* model)
    : Ctbx3DM_Mesh(model), vertexData(nullptr), triangles(0), count2(0), vbo(0), bufferTriangles(0)
{
    settype("Ctbx3DM_TriMesh");
}

Ctbx3DM_TriMesh::~Ctbx3DM_TriMesh()
{
    std::free(vertexData);
}

int Ctbx3DM_TriMesh::Create(etbx3DMODEL_NODE* d)
{
    if (Ctbx3DM_Mesh::Create(d))
        return 0x10000000;
    // A triangle takes 96 bytes, three vertices of eight floats, so two triangles copy 192. A node
    // without triangles or vertex data still succeeds; triangles stays 0 and glPrepare then makes
    // no buffer.
    if (d->triangles > 0 && d->vertices) {
        const size_t bytes = static_cast<size_t>(d->triangles) * 96;
        vertexData = static_cast<float*>(std::malloc(bytes));
        if (!vertexData)
            return 0x10000000;
        std::memcpy(vertexData, d->vertices, bytes);
        triangles = d->triangles;
        count2 = d->count2;
    }
    return 0;
}

int Ctbx3DM_TriMesh::glPrepare()
{
    // A non-zero vbo marks the upload as done. Create raises triangles above 0 only after filling
    // vertexData, so the pointer is valid past this test.
    if (vbo || triangles <= 0)
        return 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(triangles) * 96, vertexData, GL_STATIC_DRAW);
    bufferTriangles = triangles;
    return 0;
}

int Ctbx3DM_TriMesh::glDraw()
{
    if (!vbo || !owner)
        return 0;
    Ctbx3DM_Material* m = materials.Get(0);
    // Must be bound before the pointer calls: with a buffer bound, their last argument is a byte
    // offset into it. Position starts at 0, normal at 12 and texture coordinate at 24 of each
    // 32-byte vertex.
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 32, reinterpret_cast<const void*>(0));
    glNormalPointer(GL_FLOAT, 32, reinterpret_cast<const void*>(12));
    glTexCoordPointer(2, GL_FLOAT, 32, reinterpret_cast<const void*>(24));
    glPolygonMode(static_cast<GLenum>(owner->polygonFace), static_cast<GLenum>(owner->polygonMode));
    CtbxGL_Texture* diffuseTex = nullptr;
    // Flag 1 applies the node's first material, or built-in values if it has none; flag 2 sets the
    // owner's colour. They are independent, and the model's constructor turns on flag 1 alone.
    if (owner->flags & 1) {
        if (m) {
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m->ambient);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m->diffuse);
            glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m->specular);
            // GL takes shininess up to 128 and refuses the call above it.
            float shininess = std::pow(2.0f, m->factors[1] * 10.0f);
            // A factors[1] of 0.5 gives 2^5 = 32, while 1 gives 1024 and is cut to 128.
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess > 128 ? 128 : shininess < 0 ? 0 : shininess);
            Ctbx3DM_Texture* t = m->GetTexByType("DiffuseColor");
            if (t && t->texture && t->texture->IsOK()) {
                diffuseTex = t->texture;
                diffuseTex->Bind(0);
            }
        } else {
            const float ambient[4] = {0.51f, 0.51f, 0.51f, 1}, diffuse[4] = {0.1f, 0.1f, 0.1f, 1},
                        specular[4] = {1, 1, 1, 1};
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
            glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 2);
        }
    }
    if (owner->flags & 2)
        glColor4d(owner->red, owner->green, owner->blue, owner->alpha);
    glDrawArrays(GL_TRIANGLES, 0, bufferTriangles * 3);
    if (diffuseTex)
        diffuseTex->UnBind();
    // Puts back fill mode for both faces, so the owner's polygon mode does not carry over into
    // later drawing.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    return 0;
}

Ctbx3DM_NodeList::Ctbx3DM_NodeList() : tbx("Ctbx3DM_NodeList", nullptr), owner(nullptr), items(8, 0) {}

// The node takes the list's owner in place of the one from its constructor, so that field must be
// set before nodes are added. A triangle mesh with a null owner is not drawn.
int Ctbx3DM_NodeList::Add(Ctbx3DM_Node* n)
{
    if (!n || GetIndex(n) >= 0)
        return 0;
    n->owner = owner;
    append(items, n);
    return 0;
}

Ctbx3DM_Node* Ctbx3DM_NodeList::GetByName(const char* name)
{
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i)->IsName(name))
            return Get(i);
    return nullptr;
}

int Ctbx3DM_NodeList::GetIndex(Ctbx3DM_Node* n)
{
    return indexOf(items, n);
}

Ctbx3DM_Node* Ctbx3DM_NodeList::Get(int i)
{
    return itemAt<Ctbx3DM_Node>(items, i);
}

Ctbx3DModel::Ctbx3DModel()
    : tbx("Ctbx3DModel", nullptr), func(nullptr), polygonFace(GL_FRONT_AND_BACK), polygonMode(GL_FILL), flags(1),
      red(1), green(1), blue(1), alpha(1)
{
    nodes.owner = this;
    materials.owner = this;
}

// The lists hold plain pointers, so the objects behind them are deleted here.
Ctbx3DModel::~Ctbx3DModel()
{
    for (int i = 0; i < nodes.GetCount(); ++i)
        delete nodes.Get(i);
    for (int i = 0; i < materials.GetCount(); ++i)
        delete materials.Get(i);
}

// Needed before Ctbx3DModelSimple::OpenFromFile, which fails without a callback. A null f is
// refused and the earlier one stays.
int Ctbx3DModel::SetFunc(tbx3DModelFunc f)
{
    if (!f)
        return 0x10000000;
    func = f;
    return 0;
}

int Ctbx3DModel::Func(unsigned long message, unsigned long a, unsigned long b, void* p, void* q)
{
    return func ? func(message, a, b, p, q) : 0x10000000;
}

int Ctbx3DModel::OpenFromFile(const char*, unsigned long, double, bool)
{
    Destroy();
    return 0;
}

int Ctbx3DModel::glPrepare()
{
    for (int i = 0; i < materials.GetCount(); ++i)
        materials.Get(i)->glPrepare();
    for (int i = 0; i < nodes.GetCount(); ++i)
        nodes.Get(i)->glPrepare();
    return 0;
}

int Ctbx3DModel::glDraw()
{
    for (int i = 0; i < nodes.GetCount(); ++i)
        nodes.Get(i)->glDraw();
    return 0;
}

Ctbx3DModelSimple::Ctbx3DModelSimple()
{
    settype("Ctbx3DModelSimple");
}

int Ctbx3DModelSimple::OpenFromFile(const char* path, unsigned long openFlags, double value, bool option)
{
    Destroy();
    // Zeroed, so if the callback leaves materials or nodes unset, the pointers are null and the
    // loops below do nothing.
    auto* req = static_cast<etbx3DMODEL_REQUEST*>(std::calloc(1, sizeof(etbx3DMODEL_REQUEST)));
    if (!req)
        return 0x10000000;
    // 0x20 is set on each request and option adds 8: openFlags 1 with option true gives 0x29.
    req->flags = static_cast<uint32_t>(openFlags) | (option ? 8u : 0u) | 0x20u;
    req->value = value;
    toUtf16(path, req->path, sizeof req->path / sizeof req->path[0]);
    if (!func || Func(1, 0, 0, req, nullptr) != 0) {
        std::free(req);
        return 0x10000000;
    }
    for (int i = 0; req->materials && i < req->materialCount; ++i) {
        etbx3DMODEL_MATERIAL* d = req->materials[i];
        if (!d)
            continue;
        // Written into the callback's own description, because Ctbx3DM_Node::Create reads the id
        // through the node's material pointers. Ids follow the position from 1, so index 2 gets 3
        // and a null entry leaves a gap.
        d->id = static_cast<uint32_t>(i + 1);
        auto* m = new Ctbx3DM_Material;
        if (m->Create(d))
            delete m;
        else
            materials.Add(m);
    }
    // A null node description makes Create fail, so the new mesh is deleted and loading goes on
    // with the next.
    for (int i = 0; req->nodes && i < req->nodeCount; ++i) {
        auto* n = new Ctbx3DM_TriMesh(this);
        if (n->Create(req->nodes[i]))
            delete n;
        else
            nodes.Add(n);
    }
    // The descriptions are the callback's; the request was only ours.
    std::free(req);
    return 0;
}
