/*
 * Renders a model, a sky box and a generated surface into a small target and checks the result by
 * reading single pixels back. The model comes from a loader callback that hands over a scene built
 * in memory, so no model file is needed; the sky box reads six one-colour JPEGs made with convert.
 * The tests share the GL fixture, and calls made before an object is set up are expected to return
 * 0x10000000.
 */
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbx3DModel.h"
#include "tbxMM/tbxGL_SkyBox.h"

#include <gtest/gtest.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// fontconfig (the section's device context sets up text) keeps a block
// of its configuration for the life of the process, unreachable by the
// time LeakSanitizer looks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer's runtime finds this hook by its name and calls it itself; the text holds one
    // suppression a line.
    return "leak:libfontconfig.so\n";
}

namespace {

// One red material with a diffuse texture that is not there, one node that
// uses it plus a material that was never made, one empty node.
struct Scene {
    etbx3DMODEL_MATERIAL red {};
    // Used by the quad but never listed in materials, so the model does not learn of it as a
    // material.
    etbx3DMODEL_MATERIAL ghost {};
    etbx3DMODEL_NODE quad {}, empty {};
    // These arrays, like quad.vertices, point into the Scene itself. A copy would still point at
    // the original, so the Scene must stay where it is while it is in use.
    etbx3DMODEL_MATERIAL* materials[1] = {&red};
    etbx3DMODEL_NODE* nodes[2] = {&quad, &empty};
    std::vector<float> vertices;
    std::u16string seenPath;
    uint32_t seenFlags = 0;

    Scene()
    {
        std::strcpy(red.name, "red");
        red.diffuse[0] = red.diffuse[3] = 1;
        red.factors[1] = 1.5f;  // 2^15: beyond what GL takes
        red.textureCount = 1;
        std::strcpy(red.textures[0].type, "DiffuseColor");
        std::strcpy(red.textures[0].path, "/nonexistent/red.png");
        ghost.id = 77;
        std::strcpy(quad.name, "Quad");
        quad.materials[0] = &red;
        quad.materials[1] = &ghost;
        quad.materialCount = 2;
        // Two triangles covering (-1..1)²: x y z, normal, s t.
        const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        // Eight floats a vertex, 6 × 8 = 48 in all.
        for (const auto& c : corners)
            vertices.insert(vertices.end(), {c[0], c[1], 0, 0, 0, 1, 0, 0});
        // Taken after the last insert, because growing the vector moves its storage.
        quad.vertices = vertices.data();
        quad.triangles = 2;
        std::strcpy(empty.name, "empty");
    }
};

// The callback's arguments carry no pointer of the test's own, so it finds the scene here.
Scene* gScene = nullptr;

// Records what the loader was asked for, then lends it the scene's own arrays; nothing is copied,
// so the scene has to outlive the request. With no scene set it reports failure.
int sceneLoader(unsigned long message, unsigned long, unsigned long, void* record, void*)
{
    auto* req = static_cast<etbx3DMODEL_REQUEST*>(record);
    if (message != 1 || !gScene)
        return 1;
    gScene->seenPath = req->path;
    gScene->seenFlags = req->flags;
    req->materials = gScene->materials;
    req->materialCount = 1;
    req->nodes = gScene->nodes;
    req->nodeCount = 2;
    return 0;
}

} // namespace

using Model3D = TbxGLTest;

TEST_F(Model3D, LoaderCallbackBuildsAModelThatDraws)
{
    Scene scene;
    gScene = &scene;
    Ctbx3DModelSimple refused;
    // Without a callback there is nothing that could read a file, and a null callback is not
    // accepted as one.
    EXPECT_EQ(refused.OpenFromFile("x.obj", 0, 0, false), 0x10000000);
    EXPECT_EQ(refused.SetFunc(nullptr), 0x10000000);

    Ctbx3DModelSimple model;
    ASSERT_EQ(model.SetFunc(sceneLoader), 0);
    ASSERT_EQ(model.OpenFromFile("models/\xC3\xA9t\xC3\xA9.obj", 1, 2.5, true), 0);
    // The path goes in as UTF-8 and reaches the callback as UTF-16: C3 A9 becomes the single unit
    // 00E9.
    EXPECT_EQ(scene.seenPath, u"models/\u00E9t\u00E9.obj");
    EXPECT_EQ(scene.seenFlags, 1u | 8u | 0x20u);
    // The id is written back into the caller's record, which started at 0.
    EXPECT_EQ(scene.red.id, 1u);
    ASSERT_EQ(model.materials.GetCount(), 1);
    ASSERT_EQ(model.nodes.GetCount(), 2);
    Ctbx3DM_Node* quad = model.nodes.GetByName("Quad");
    ASSERT_NE(quad, nullptr);
    // Node names are compared with case, texture types below without.
    EXPECT_EQ(model.nodes.GetByName("quad"), nullptr);
    EXPECT_STREQ(quad->type, "Ctbx3DM_TriMesh");
    EXPECT_EQ(quad->materials.GetCount(), 1);  // the ghost material was never made
    // The entry is there although its file is not: a missing image does not fail the load.
    EXPECT_NE(model.materials.Get(0)->GetTexByType("diffusecolor"), nullptr);

    target(32, 32);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    ASSERT_EQ(model.glPrepare(), 0);
    EXPECT_EQ(static_cast<Ctbx3DM_TriMesh*>(model.nodes.Get(1))->vbo, 0u);  // no triangles, no buffer
    struct Case {
        int flags;
        uint32_t pixel;
        float diffuseRed;
    };
    // Bit 0 applies the materials, bit 1 the model's own colour. Flags 1 stay white because,
    // unlit, the red material does not tint the current colour; 3 and 2 draw green.
    for (const Case& c : {Case {1, 0xFFFFFFFFu, 1}, Case {3, 0x00FF00FFu, 1}, Case {2, 0x00FF00FFu, -1}}) {
        glClear(GL_COLOR_BUFFER_BIT);
        // Colour and material are set anew for each case, since a draw may change both. The -1 is
        // a mark no material here uses, so finding it afterwards means the diffuse was not set.
        glColor4d(1, 1, 1, 1);
        float probe[4] = {-1, -1, -1, -1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, probe);
        model.flags = c.flags;
        model.red = 0, model.green = 1, model.blue = 0;
        ASSERT_EQ(model.glDraw(), 0);
        // The factor beyond GL's range must not leave an error behind.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.flags;
        EXPECT_EQ(px(16, 16), c.pixel) << c.flags;
        float diffuse[4];
        glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
        EXPECT_EQ(diffuse[0], c.diffuseRed) << c.flags;  // untouched without bit 0
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    gScene = nullptr;
}

namespace {

// One plain colour per face, so the pixel in the middle names the face seen. It returns void
// because ASSERT_EQ leaves with a bare return.
void writeFaces(const orx::test::TempFolder& dir)
{
    const char* faces[6][2] = {{"posx", "#FF0000"}, {"negx", "#00FF00"}, {"posy", "#0000FF"},
                               {"negy", "#FFFF00"}, {"posz", "#FF00FF"}, {"negz", "#00FFFF"}};
    for (const auto& f : faces) {
        std::string cmd = "convert -size 16x16 xc:'" + std::string(f[1]) + "' '" + (dir / f[0]).string() + ".jpg'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
}

// Channels of a pixel within JPEG's tolerance.
void expectColour(uint32_t px, int r, int g, int b, const char* what)
{
    // Pixels are packed as RRGGBBAA: 0x1A1A4DFF gives 26, 26 and 77. Alpha is not compared.
    EXPECT_NEAR(int(px >> 24), r, 6) << what;
    EXPECT_NEAR(int(px >> 16 & 255), g, 6) << what;
    EXPECT_NEAR(int(px >> 8 & 255), b, 6) << what;
}

} // namespace

TEST_F(Model3D, SkyBoxShowsTheFaceLookedAt)
{
    orx::test::TempFolder dir("skybox");
    writeFaces(dir);
    target(64, 64);
    CtbxGL_SkyBox sky;
    // A quarter turn about y brings up posx; the identity used further down shows posz.
    glm::mat4 alongX = glm::rotate(glm::mat4(1), glm::radians(90.0f), glm::vec3(0, 1, 0));
    // With no faces loaded nothing is drawn and the pixel keeps its black background.
    EXPECT_EQ(sky.Render(&alongX[0][0]), 0x10000000);
    EXPECT_EQ(px(32, 32), 0x000000FFu);

    LogCapture log;
    ASSERT_EQ(sky.SetByFiles(dir.str().c_str(), nullptr), 0);
    EXPECT_NE(log.lines.find("CUBE LOAD " + (dir / "posx.jpg").string() + " (16x16)"), std::string::npos)
        << log.lines;
    ASSERT_EQ(sky.Render(&alongX[0][0]), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expectColour(px(32, 32), 255, 0, 0, "posx");
    keep("skybox_posx.png");

    glm::mat4 alongZ(1);
    ASSERT_EQ(sky.Render(&alongZ[0][0]), 0);
    expectColour(px(32, 32), 255, 0, 255, "posz");
    // The colour multiplies the texture and needs no reload: magenta (255, 0, 255) times (1, 0, 0)
    // leaves red.
    sky.SetColor(1, 0, 0, 1);
    ASSERT_EQ(sky.Render(&alongZ[0][0]), 0);
    expectColour(px(32, 32), 255, 0, 0, "posz, red only");
}

TEST_F(Model3D, GeneratedSurfacePaintsDarkBlue)
{
    target(32, 32);
    CtbxGL_SLGenSurf surf;
    // Before glCreate there is no program to switch on or off.
    EXPECT_EQ(surf.Use(0), 0x10000000);
    EXPECT_EQ(surf.UnUse(), 0x10000000);
    ASSERT_EQ(surf.glCreate(), 0);
    ASSERT_EQ(surf.Use(1.5), 0);
    surf.QuickDraw(4, 4, 16, 16, 1);
    EXPECT_EQ(surf.UnUse(), 0);
    // 0.1 × 255 = 25.5 and 0.3 × 255 = 76.5, rounded up to 26 and 77. Pixel (10, 10) lies in the
    // rectangle drawn, (24, 24) outside it.
    expectColour(px(10, 10), 26, 26, 77, "dark blue (0.1, 0.1, 0.3)");
    EXPECT_EQ(px(24, 24), 0x000000FFu);
}
