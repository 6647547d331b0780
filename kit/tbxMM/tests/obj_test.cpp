/*
 * Loads small Wavefront OBJ and MTL texts and checks what the reader keeps of them: materials,
 * groups, faces stored as index triples, and the triangle or quad meshes built from a group. Each
 * reader case writes its files into a temporary folder, calls LoadFromFile and then looks into the
 * reader, whose groups and materials belong to the latest load. Further cases compare a simple
 * view's matrices with GLM and take a group's triangles through a vertex array to pixels. That
 * last step needs the GL fixture; the others run without it.
 */
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGL_OBJ_Reader.h"
#include "tbxMM/tbxGL_Simple3D.h"

#include <gtest/gtest.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The first face names a texture coordinate for each corner and the second none, and one is a
// triangle, the other a quad. One group thus holds faces of different sizes.
const char* const kMixedObj =
    "# no group line at all\n"
    "mtllib m.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\n"
    "vn 0 0 1\n"
    "usemtl Missing\n"
    "f 1/1/1 2/2/1 3/3/1\n"
    "f 1//1 2//1 3//1 4//1\n"
    "l 1 2 3\n"
    "\n";

// The texture name has spaces before, inside and after it; only the inner one belongs to the name.
// Ka and Kd give three numbers, Tf gives four.
const char* const kMtl =
    "Kd 9 9 9\n"  // before any material: ignored
    "newmtl Red\n"
    "Ka 0.2 0.3 0.4\n"
    "Kd 1 0 0\n"
    "Ns 10\n"
    "illum 2\n"
    "map_Kd  red tex.png \n"
    "newmtl Blue\n"
    "Tf 1 2 3 4\n";

// Copies n floats, not bytes, into a vector so that EXPECT_EQ compares and prints them as a whole.
// The memory at p must hold at least n floats.
std::vector<float> floats(const void* p, size_t n)
{
    auto* f = static_cast<const float*>(p);
    return std::vector<float>(f, f + n);
}

} // namespace

TEST(ObjReader, UngroupedMixedFacesWithMaterials)
{
    orx::test::TempFolder dir("objmix");
    dir.write("m.mtl", kMtl);
    dir.write("a.obj", kMixedObj);
    LogCapture log;
    CtbxGL_OBJ_Reader r;
    ASSERT_EQ(r.LoadFromFile((dir / "a.obj").string().c_str(), 1), 0);
    EXPECT_EQ(r.state, 2);
    EXPECT_DOUBLE_EQ(r.GetLoadProgress(), 1.0);
    // Comment and blank lines count too: 1 comment, 1 mtllib, 4 v, 3 vt, 1 vn, 1 usemtl, 2 f, 1 l
    // and the empty last line make 15.
    EXPECT_EQ(r.totalLines, 15u);
    // Without a "g" line the faces still need a group, so a nameless one is opened while the face
    // index is 0.
    EXPECT_NE(log.lines.find("NEW GROUP () mFace.GetCurrentIndex()=0"), std::string::npos) << log.lines;

    ASSERT_EQ(r.GetMaterialCount(), 2);
    // The file spells it "Red": the lookup ignores case.
    CtbxGL_OBJ_Reader_Mat* red = r.FindMaterialByName("RED");
    ASSERT_NE(red, nullptr);
    // Only three numbers stand in the file, so the fourth component stays 0.
    EXPECT_EQ(floats(red->Ka, 4), (std::vector<float> {0.2f, 0.3f, 0.4f, 0}));
    EXPECT_EQ(floats(red->Kd, 4), (std::vector<float> {1, 0, 0, 0}));
    EXPECT_EQ(red->Ns, 10);
    EXPECT_EQ(red->illum, 2);
    EXPECT_STREQ(red->map_Kd, "red tex.png");
    EXPECT_EQ(floats(r.GetMaterialByIndex(1)->Tf, 4), (std::vector<float> {1, 2, 3, 4}));
    EXPECT_EQ(r.FindMaterialByName(nullptr), nullptr);

    ASSERT_EQ(r.GetGroupCount(), 1);
    CtbxGL_OBJ_Reader_Group* g = r.GetGroupByIndex(0);
    EXPECT_EQ(g->material, nullptr);  // "usemtl" of an unknown material
    EXPECT_EQ(g->faceCount, 2);
    EXPECT_EQ(g->lineCount, 1);
    uint64_t range[2];
    // A corner takes three indices, so the triangle has 3 × 3 = 9 items and the quad 4 × 3 = 12.
    // The range gives the smallest and the largest face.
    ASSERT_EQ(g->GetFaceItemRange(range), 0);
    EXPECT_EQ(range[0], 9u);
    EXPECT_EQ(range[1], 12u);
    uint32_t bytes = 0;
    auto* quad = static_cast<int32_t*>(r.faces.Get(1, &bytes));
    ASSERT_EQ(bytes, 48u);
    // Each corner is stored as vertex, texture, normal, numbered from 1 as in the file, with 0 for
    // an index left out: "2//1" becomes 2, 0, 1. Four corners of three 4-byte integers make the 48
    // bytes.
    EXPECT_EQ(std::vector<int32_t>(quad, quad + 12), (std::vector<int32_t> {1, 0, 1, 2, 0, 1, 3, 0, 1, 4, 0, 1}));

    CtbxGL_SimpleVertBuffer sv;
    sv.glAddGroup(GL_FLOAT, 0, 3, 0, "pos");
    // This builder and the two after it refuse a group that mixes triangles and quads, and the
    // vertex buffer stays empty.
    EXPECT_EQ(g->glCreateSimpleTriMeshToSV(&sv, 1), 0);
    EXPECT_EQ(sv.GetByteSize(), 0);
    EXPECT_EQ(g->glCreateSimpleQuadMesh(nullptr, nullptr, 1), nullptr);
    float buffer[64];
    EXPECT_EQ(g->CreateSimpleTriMeshToBuffer(buffer, 1), 0);

    // The quad gives its first triangle; the second face has no texture
    // coordinates, so they come out 0.
    uint64_t faces = 0, stride = 0;
    // The mask picks the vertex parts: 1 position, 2 normal, 4 texture coordinate. All three give
    // 3 + 3 + 2 = 8 floats, laid out in that order; the stride counts floats, not bytes. The
    // caller frees the mesh with std::free.
    float* tri = static_cast<float*>(g->glCreateSimpleTriMesh(&faces, &stride, 7));
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(faces, 2u);
    EXPECT_EQ(stride, 8u);
    // Vertex 2 is the last corner of the first face, 3/3/1. Vertex 5 = 3 + 2 is the last corner of
    // the triangle taken from the quad.
    EXPECT_EQ(floats(tri + 8 * 2, 8), (std::vector<float> {1, 1, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(floats(tri + 8 * 5, 8), (std::vector<float> {1, 1, 0, 0, 0, 1, 0, 0}));
    std::free(tri);
}

TEST(ObjReader, GroupsMaterialsAndTheBuilders)
{
    orx::test::TempFolder dir("objgroups");
    dir.write("m.mtl", kMtl);
    dir.write("b.obj",
              "mtllib m.mtl\nv 0 1 2\nv 3 4 5\nv 6 7 8\nv 9 10 11\nvn 0 1 0\n"
              "g first\nusemtl red\nf 1//1 2//1 3//1\nf 2 3 4\n"
              "g second\nf 4 3 1 2\nf 1 2 3 4\n");
    LogCapture log;
    CtbxGL_OBJ_Reader r;
    ASSERT_EQ(r.LoadFromFile((dir / "b.obj").string().c_str(), 0), 0);
    // Two faces were read before "g second", so the new group starts at face 2, the value
    // firstFace must hold below.
    EXPECT_NE(log.lines.find("NEW GROUP (second) mFace.GetCurrentIndex()=2"), std::string::npos) << log.lines;
    ASSERT_EQ(r.GetGroupCount(), 2);
    CtbxGL_OBJ_Reader_Group* first = r.FindGroupByName("FIRST");
    CtbxGL_OBJ_Reader_Group* second = r.GetGroupByIndex(1);
    ASSERT_NE(first, nullptr);
    // "usemtl red" finds the material "Red" as well, so case is ignored inside the file too.
    EXPECT_EQ(first->material, r.FindMaterialByName("Red"));
    EXPECT_EQ(second->firstFace, 2);

    float buffer[2 * 3 * 3];
    // This builder returns triangles, here 2, and fills 2 × 3 corners × 3 floats. The one that
    // feeds a vertex buffer returns vertices, 6 for the same group.
    ASSERT_EQ(first->CreateSimpleTriMeshToBuffer(buffer, 1), 2);
    EXPECT_EQ(floats(buffer, 9), (std::vector<float> {0, 1, 2, 3, 4, 5, 6, 7, 8}));

    CtbxGL_SimpleVertBuffer sv;
    sv.glAddGroup(GL_FLOAT, 0, 3, 0, "pos");
    sv.glAddGroup(GL_FLOAT, 1, 3, 0, "normal");
    ASSERT_EQ(first->glCreateSimpleTriMeshToSV(&sv, 3 | tbxOBJ_SWAP_YZ), 6);
    EXPECT_EQ(sv.GetItemCount(), 6);
    // The swap applies to normals as well as positions: (0, 1, 2) becomes (0, 2, 1) and the normal
    // (0, 1, 0) becomes (0, 0, 1).
    EXPECT_EQ(floats(sv.GetBuff(), 6), (std::vector<float> {0, 2, 1, 0, 0, 1}));

    uint64_t faces = 0, stride = 0;
    float* quads = static_cast<float*>(second->glCreateSimpleQuadMesh(&faces, &stride, 1));
    ASSERT_NE(quads, nullptr);
    EXPECT_EQ(faces, 2u);
    EXPECT_EQ(stride, 3u);
    // The group's first face begins with vertex 4, which is (9, 10, 11).
    EXPECT_EQ(floats(quads, 3), (std::vector<float> {9, 10, 11}));
    std::free(quads);

    // A second load starts over, also from a file without faces.
    dir.write("c.obj", "v 1 2 3\n");
    // From here on first and second must not be used, since the load replaces the groups they
    // point to.
    ASSERT_EQ(r.LoadFromFile((dir / "c.obj").string().c_str(), 1), 0);
    EXPECT_EQ(r.GetGroupCount(), 0);
    EXPECT_EQ(r.GetMaterialCount(), 0);
    EXPECT_EQ(r.vertices.GetCount(), 1u);
    EXPECT_EQ(r.faces.GetCount(), 0u);
    ASSERT_EQ(r.LoadFromFile((dir / "b.obj").string().c_str(), 1), 0);
    EXPECT_EQ(r.vertices.GetCount(), 4u);
    EXPECT_EQ(r.GetGroupCount(), 2);

    // A file that cannot be opened gives the error code and state -1, where a finished load leaves
    // 2.
    EXPECT_EQ(r.LoadFromFile((dir / "none.obj").string().c_str(), 0), 0x10000000);
    EXPECT_EQ(r.state, -1);
}

TEST(ObjReader, OverlongWordsAndTextsAreCut)
{
    orx::test::TempFolder dir("objlong");
    const std::string longName(1000, 'n');
    // A face word of 702 characters, to be read as one corner and not split into several.
    const std::string longWord = "1/" + std::string(700, '2');
    dir.write("long.mtl", "newmtl " + longName + "\nmap_Kd " + longName + "\nKa " + std::string(900, '0') + "1\n");
    dir.write("long.obj", "mtllib long.mtl\nv 1 2 3\ng " + longName + "\nusemtl " + longName + "\nf " + longWord +
                              " 1 1\nv " + std::string(2000, '5') + "\n");
    CtbxGL_OBJ_Reader r;
    ASSERT_EQ(r.LoadFromFile((dir / "long.obj").string().c_str(), 1), 0);
    ASSERT_EQ(r.GetGroupCount(), 1);
    EXPECT_EQ(std::string(r.GetGroupByIndex(0)->name), longName.substr(0, 255));
    ASSERT_EQ(r.GetMaterialCount(), 1);
    CtbxGL_OBJ_Reader_Mat* m = r.GetMaterialByIndex(0);
    EXPECT_EQ(std::string(m->name), longName.substr(0, 255));
    EXPECT_EQ(std::string(m->map_Kd), longName.substr(0, 255));
    // The name is cut to the same 255 characters in "newmtl" and in "usemtl", so the two still
    // match.
    EXPECT_EQ(r.GetGroupByIndex(0)->material, m);
    // Three corners of three 4-byte indices: the overlong word did not add or lose a corner.
    EXPECT_EQ(r.faces.GetItemSize(0), 36u);
    EXPECT_EQ(r.vertices.GetCount(), 2u);

    char out[256];
    EXPECT_EQ(r.BuildPath(out, "x.mtl"), 0);
    EXPECT_EQ(std::string(out), (dir / "x.mtl").string());
    // A path that does not fit gives the error code and an empty string, not a cut path that might
    // name another file.
    EXPECT_EQ(r.BuildPath(out, longName.c_str()), 0x10000000);
    EXPECT_STREQ(out, "");
}

TEST(ObjReader, EveryTestModelWithMaterialsLoadsWithItsCounts)
{
    const fs::path folder = "/usr/share/assimp/models/OBJ";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "no test models installed";
    int loaded = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".obj")
            continue;
        std::ifstream in(e.path());
        std::string line, mtl;
        uint64_t v = 0, f = 0;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string w;
            words >> w;
            // Counts by the first word of each line, apart from the reader. A blank line leaves w
            // empty and adds nothing.
            v += strcasecmp(w.c_str(), "v") == 0;
            f += strcasecmp(w.c_str(), "f") == 0;
            if (strcasecmp(w.c_str(), "mtllib") == 0 && mtl.empty())
                words >> mtl;
        }
        if (mtl.empty() || !fs::exists(folder / mtl))
            continue;
        CtbxGL_OBJ_Reader r;
        ASSERT_EQ(r.LoadFromFile(e.path().c_str(), 1), 0) << e.path();
        EXPECT_EQ(r.vertices.GetCount(), v) << e.path();
        EXPECT_EQ(r.faces.GetCount(), f) << e.path();
        EXPECT_GT(r.GetMaterialCount(), 0) << e.path();
        ++loaded;
    }
    // Models without a usable material file are skipped, so this keeps the test from passing with
    // hardly a model read.
    EXPECT_GT(loaded, 3);
}

TEST(Simple3DView, MatricesMatchTheReference)
{
    CtbxGL_Simple3DView v;
    struct Case {
        glm::vec3 eye, target, up;
    };
    for (const Case& c : {Case {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}}, Case {{3, -2, 7}, {1, 1, 1}, {0, 0, 1}},
                          Case {{-4, 6, 1}, {0.5f, 0, -2}, {0, 1, 0}}}) {
        v.SetEyePos(c.eye.x, c.eye.y, c.eye.z);
        v.SetLookAtPos(c.target.x, c.target.y, c.target.z);
        v.SetUpVector(c.up.x, c.up.y, c.up.z);
        ASSERT_EQ(v.glApplySimple(1920, 1080, 90, 0.1f, 100), 0);
        glm::mat4 ref = glm::lookAt(c.eye, c.target, c.up);
        // Both matrices are 16 floats in column order, so they compare element by element.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(v.view[i], (&ref[0][0])[i], 1e-5) << i;
    }
    // The view turns degrees into radians with 3.14, and the expected value must do the same:
    // tan(0.785) is about 0.9992, and a full π would give 1, beyond the 1e-5 tolerance.
    const float g = std::tan(90 * 3.14f / 180 / 2);
    EXPECT_NEAR(v.projection[0], 1 / (1920.0f / 1080.0f * g), 1e-5);
    EXPECT_NEAR(v.projection[5], 1 / std::tan(0.785f), 1e-5);
    EXPECT_NEAR(v.projection[10], -(100 + 0.1f) / (100 - 0.1f), 1e-5);
    EXPECT_EQ(v.projection[11], -1);
    EXPECT_NEAR(v.projection[14], -2 * 100 * 0.1f / (100 - 0.1f), 1e-5);
    EXPECT_EQ(v.projection[15], 0);

    v.SetSpherical(1, 2, 3, 0, 45, 10);
    EXPECT_NEAR(v.eye[0], 1, 1e-5);
    EXPECT_NEAR(v.eye[1], 2, 1e-5);
    // The centre is (1, 2, 3) and the distance 10, all of it along z: 3 + 10 = 13.
    EXPECT_NEAR(v.eye[2], 13, 1e-5);
}

using Obj3DGL = TbxGLTest;

TEST_F(Obj3DGL, TriangleVAODrawsAndPartialVerticesStayOut)
{
    orx::test::TempFolder dir("objvao");
    dir.write("t.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\nvt 0 0\nf 1/1/1 2/1/1 3/1/1\n");
    CtbxGL_OBJ_Reader r;
    ASSERT_EQ(r.LoadFromFile((dir / "t.obj").string().c_str(), 0), 0);
    ASSERT_EQ(r.CreateTriVAO(), 0);
    CtbxGL_OBJ_Reader_Group* g = r.GetGroupByIndex(0);
    ASSERT_NE(g->vao, 0u);
    EXPECT_EQ(g->vertexCount, 3);

    target(64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glColor4d(1, 1, 1, 1);
    // Attribute 0 stands for the vertex position in the compatibility profile.
    glBindVertexArray(g->vao);
    glDrawArrays(GL_TRIANGLES, 0, g->vertexCount);
    glBindVertexArray(0);
    // With the unit square spread over 64 pixels this is x = 0.875 and the next point x = 0.125.
    // Both have y between 0.3 and 0.7, so they lie clearly on either side of the edge y = x.
    EXPECT_EQ(px(56, 40), 0xFFFFFFFFu);  // below the diagonal: inside
    EXPECT_EQ(px(8, 24), 0x000000FFu);   // above it: outside
    keep("obj_vao.png");

    CtbxGL_SimpleVertBuffer sv;
    // No vertex layout has been added yet, so there is nothing to build from.
    EXPECT_EQ(sv.CreateVAO(), 0x10000000);
    sv.glAddGroup(GL_FLOAT, 0, 3, 0, "pos");
    float seven[7] = {0, 0, 0, 1, 0, 0, 9};
    // Seven floats make two whole vertices of three and one left over. Only the whole ones count
    // and are uploaded: 2 × 3 × 4 = 24 bytes.
    sv.Feedfv(seven, 7);
    EXPECT_EQ(sv.GetItemCount(), 2);
    ASSERT_EQ(sv.CreateVAO(), 0);
    EXPECT_EQ(sv.GetVAOItemCount(), 2);
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, sv.vbo);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, 24);
    for (int i = 0; i < 32; ++i)
        sv.glAddGroup(GL_FLOAT, 1, 1, 0, "x");
    // One group was there before the loop, so 33 were asked for; the table stops at 32.
    EXPECT_EQ(sv.groupCount, 32);
}
