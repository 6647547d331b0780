/*
 * Checks the GL building blocks by drawing with them and reading pixels back: framebuffer objects,
 * pixel buffers and their pool, the camera and the helper functions. Where nothing is drawn, the
 * tests compare stored values or results, with 0 for success and 0x10000000 for failure. Global
 * state that a test replaces, such as the message sink and the media callback, is put back before
 * it ends, since later tests in the process share it. Objects are destroyed while the fixture's GL
 * context still exists.
 */
#include "gl_support.h"
#include "tbxMM/tbxGL_FBO.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbx_64/appmsg.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> textureRGBA(CtbxGL_Texture& t)
{
    std::vector<uint8_t> out(static_cast<size_t>(t.width) * t.height * 4);
    t.Bind(0);
    // Alignment 1 packs rows without gaps, matching the buffer size of width * height * 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(t.target, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    t.UnBind();
    return out;
}

} // namespace

using FramebufferTest = TbxGLTest;

// Follows one multisampled buffer from creation to destruction: drawing lands in the multisampled
// framebuffer, and End copies it into the texture that can be sampled.
TEST_F(FramebufferTest, MultisampledWithDepthResolvesIntoItsTextureAtEnd)
{
    tbxGL_Init();
    CtbxGL_FBO fbo;
    ASSERT_EQ(fbo.Create(16, 8, 1, 4, GL_RGBA, GL_TEXTURE_2D, 0), 0);
    EXPECT_TRUE(fbo.IsOK());
    EXPECT_TRUE(fbo.IsMS());
    EXPECT_NE(fbo.depth, 0u);
    // Two framebuffers are needed because a multisampled renderbuffer cannot be used as an
    // ordinary texture; the second one holds the resolved picture.
    EXPECT_NE(fbo.fbo, fbo.msFbo);
    GLint samples = 0;
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, fbo.msColour);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_SAMPLES_EXT, &samples);
    // GL may round a requested sample count up, so at least 4 is the most that can be asked.
    EXPECT_GE(samples, 4);

    // The last two values are blue and alpha of the clear colour, which the uncovered right half
    // must show.
    ASSERT_EQ(fbo.Begin2D(0, 0, 1, 1), 0);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), fbo.msFbo) << "drawing goes to the multisampled buffer";
    // The rectangle covers x 0 to 8 of 16 over the full height. Its edge lies on a pixel border,
    // so resolving blends no red into the blue.
    tbxGL_FillRect(0, 0, 8, 8, 1, 0, 0, 1);
    EXPECT_EQ(fbo.End(nullptr), 0);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0) << "the window's framebuffer again";
    const auto rgba = textureRGBA(fbo.texture);
    EXPECT_EQ(rgba[0], 255) << "left half red";
    EXPECT_EQ(rgba[2], 0);
    // Byte 15 * 4 + 2 is the blue channel of the last pixel in the first row.
    EXPECT_EQ(rgba[15 * 4 + 2], 255) << "right half blue";
    SIZE s{};
    fbo.GetSize(s);
    EXPECT_TRUE(fbo.IsSize(s));
    fbo.Destroy();
    EXPECT_FALSE(fbo.IsOK());
    // A destroyed buffer must refuse rendering, and a width of 0 must refuse creation.
    EXPECT_EQ(fbo.PreRender(), 0x10000000);
    EXPECT_EQ(fbo.Create(0, 8, 0, 0, GL_RGBA, GL_TEXTURE_2D, 0), 0x10000000);
}

TEST_F(FramebufferTest, Set2DViewportsAndStatusQuietness)
{
    CtbxGL_FBO fbo;
    ASSERT_EQ(fbo.Create(640, 480, 0, 0, GL_RGBA, GL_TEXTURE_2D, 0), 0);
    fbo.PreRender();
    // A size of -1 stands for the buffer's full extent. GL counts the viewport from the bottom, so
    // a smaller area kept at the top starts at 480 minus its height: 480 - 200 = 280 and 480 - 100
    // = 380.
    const struct {
        int w, h;
        GLint want[4];
    } cases[] = {{-1, -1, {0, 0, 640, 480}}, {320, 200, {0, 280, 320, 200}}, {-1, 100, {0, 380, 640, 100}}};
    for (const auto& c : cases) {
        fbo.Set2D(c.w, c.h);
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ(std::vector<GLint>(vp, vp + 4), std::vector<GLint>(c.want, c.want + 4)) << c.w << "x" << c.h;
    }
    fbo.End(nullptr);

    std::string lines;
    // The sink is a plain function pointer, so the lambda captures nothing and gets the string
    // through the user pointer.
    appmsgSink old = appmsgSetSink([](const char* l, void* u) { *static_cast<std::string*>(u) += l; }, &lines);
    GLuint empty = 0;
    glGenFramebuffersEXT(1, &empty);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, empty);
    // A framebuffer without attachments is incomplete by GL's rules. The check looks at the
    // framebuffer bound now, not at the one fbo owns; its argument 1 suppresses the message.
    EXPECT_FALSE(fbo.CheckFramebufferStatus(1));
    EXPECT_EQ(lines, "") << "quiet";
    EXPECT_FALSE(fbo.CheckFramebufferStatus(0));
    EXPECT_EQ(lines, "Framebuffer incomplete, missing attachment");
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &empty);
    // The old sink returns before lines goes out of scope, as the sink holds its address.
    appmsgSetSink(old);
    fbo.Destroy();
}

TEST_F(FramebufferTest, PixelBufferRoundTripAndPoolRoundRobin)
{
    CtbxGL_PBO grey;
    ASSERT_EQ(grey.Create(5, 3, 8, GL_STREAM_DRAW), 0);
    // 5 * 3 pixels of one byte give 15: rows are not padded to 4 bytes.
    EXPECT_EQ(grey.byteSize, 15);
    EXPECT_EQ(grey.pixelFormat, static_cast<uint32_t>(GL_RED));
    grey.Destroy();

    // Write pointer → texture → drawn → read back through a pack buffer.
    const int w = 7, h = 3;
    CtbxGL_PBO up;
    // Seven pixels of 3 bytes make rows of 21 bytes, so any assumed 4-byte row alignment would
    // skew the picture.
    ASSERT_EQ(up.Create(w, h, 24, GL_STREAM_DRAW), 0);
    auto* p = static_cast<uint8_t*>(up.GetWritePointer());
    ASSERT_NE(p, nullptr);
    // Pixel i gets blue i * 10, green 200 - i and red i. With 21 pixels the largest value is 200,
    // so nothing wraps and each pixel is distinct.
    for (int i = 0; i < w * h; ++i)
        p[i * 3] = uint8_t(i * 10), p[i * 3 + 1] = uint8_t(200 - i), p[i * 3 + 2] = uint8_t(i);
    // The buffer must be unmapped before GL may read from it for the texture.
    up.ReleaseWritePointer();
    CtbxGL_Texture t;
    ASSERT_EQ(t.Create(w, h, GL_TEXTURE_2D, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, nullptr, 1), 0);
    // Without interpolation, and with a target of the texture's size, each texel reaches exactly
    // one pixel unchanged.
    t.DisableLinearInterpolation();
    t.Bind(0);
    EXPECT_EQ(up.BindForTexture(GL_TEXTURE_2D), 0);
    t.UnBind();
    target(w, h);
    t.Draw(1, 1, 1, 1);
    CtbxGL_PBO down;
    ASSERT_EQ(down.Create(w, h, 32, GL_STREAM_READ), 0);
    down.BindReadPointer();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound, the null pointer is offset 0 in that buffer, not a host address.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    auto* back = static_cast<const uint8_t*>(down.GetReadPointer());
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int src = (h - 1 - y) * w + x;  // GL rows bottom-up, texture row 0 on top
            const uint8_t* got = back + (y * w + x) * 4;
            // At x 0, y 0 the source is (3 - 1 - 0) * 7 + 0 = 14, so blue 140, green 186 and red
            // 14 are expected.
            EXPECT_EQ(got[0], uint8_t(src * 10)) << x << "," << y;
            EXPECT_EQ(got[1], uint8_t(200 - src)) << x << "," << y;
            EXPECT_EQ(got[2], uint8_t(src)) << x << "," << y;
        }
    down.ReleaseReadPointer();
    up.Destroy();
    down.Destroy();
    t.Destroy();

    CtbxGL_PBOList pool;
    EXPECT_EQ(pool.Alloc(nullptr, 1, 4, 4, 32, GL_STREAM_DRAW), nullptr) << "empty pool";
    ASSERT_EQ(pool.glCreate(2), 0);
    // Fixing the counter makes the order of the items below predictable.
    pool.counter = 0;
    // Just the addresses matter: they identify the owners, and the ints are not read.
    int owners[3];
    etbxGL_PBO_LIST_ITEM* a = pool.Alloc(&owners[0], 1, 4, 4, 32, GL_STREAM_DRAW);
    etbxGL_PBO_LIST_ITEM* b = pool.Alloc(&owners[1], 1, 4, 4, 32, GL_STREAM_DRAW);
    etbxGL_PBO_LIST_ITEM* c = pool.Alloc(&owners[2], 1, 4, 4, 32, GL_STREAM_DRAW);
    EXPECT_EQ(a, pool.items[0]);
    EXPECT_EQ(b, pool.items[1]);
    EXPECT_EQ(c, pool.items[0]) << "round robin takes item 0 over";
    EXPECT_EQ(pool.Alloc(&owners[2], 1, 4, 4, 32, GL_STREAM_DRAW), c) << "the same owner and key";
    // The third owner took item 0, so the first owner's lookup finds nothing, while the second
    // keeps its item.
    EXPECT_EQ(pool.Get(&owners[0], 1), nullptr);
    EXPECT_EQ(pool.Get(&owners[1], 1), b);
    EXPECT_EQ(c->inUse, 1);
    EXPECT_EQ(c->pbo->width, 4);
    for (int i = 0; i < pool.count; ++i)
        pool.items[i]->pbo->Destroy();
}

TEST_F(FramebufferTest, CameraValuesAndHelpers)
{
    CtbxGL_Camera cam;
    cam.Set(0, 0, 0, 10, 90, 0, 45);
    // Distance 10 at angles 90 and 0 gives 10 * sin 90° * cos 0° = 10 along x from the eye.
    EXPECT_NEAR(cam.target[0], 10, 1e-6);
    EXPECT_NEAR(cam.target[1], 0, 1e-6);
    EXPECT_NEAR(cam.target[2], 0, 1e-6);
    EXPECT_EQ(cam.up[2], 1.0);
    EXPECT_EQ(cam.fov, 45.0);

    CtbxGL_Camera a, b, mid;
    a.Set(0, 0, 0, 1, 1, 1, 0, 0, 1, 30);
    b.Set(2, 4, 6, 3, 3, 3, 0, 1, 0, 60);
    // Halfway between the two: eye y (0 + 4) / 2 = 2, target x (1 + 3) / 2 = 2, field of view (30
    // + 60) / 2 = 45. The up vector is blended the same way and not normalised, hence 0.5.
    mid.Interpolate(a, b, 0.5);
    EXPECT_EQ(mid.eye[1], 2.0);
    EXPECT_EQ(mid.target[0], 2.0);
    EXPECT_EQ(mid.up[1], 0.5);
    EXPECT_EQ(mid.fov, 45.0);
    mid.polar = 12;
    mid.Reset();
    EXPECT_EQ(mid.fov, 0.0);
    EXPECT_EQ(mid.polar, 12.0) << "angles survive a reset";

    cam.SetSpherical(5, 90, 90, 1, 1, 1, 0, 0, 1, 50);
    // The eye lies 5 from the target (1, 1, 1) along y, so its y is 1 + 5 = 6.
    EXPECT_NEAR(cam.eye[1], 6, 1e-6);
    EXPECT_EQ(cam.target[0], 1.0);

    tbxGL_Init();
    tbxGL_Init();
    EXPECT_EQ(tbxGL_InitCount(), 1) << "GLEW is initialised once";
    // The sevens show which fields a failing query touches: dedicated and evicted become 0,
    // totalAvailable keeps its value. This can be checked just where the driver lacks the
    // extension.
    tbxGL_MEMORY mem{7, 7, 7, 7, 7};
    if (!glewIsSupported("GL_NVX_gpu_memory_info")) {
        EXPECT_EQ(tbxGL_GetMemoryStatus(&mem), 0x10000000);
        EXPECT_EQ(mem.dedicated, 0);
        EXPECT_EQ(mem.evicted, 0);
        EXPECT_EQ(mem.totalAvailable, 7);
    }
    EXPECT_EQ(tbxGL_GetMemoryStatus(nullptr), 0x10000000);

    int calls = 0;
    // The callback is a plain function pointer, so its lambda cannot capture; the static pointer
    // leads it to the local counter.
    static int* gCalls = nullptr;
    gCalls = &calls;
    tbxGL_MEDIAMAN_CB old = tbxGLMediaMan.callback;
    tbxGLMediaMan.callback = [](etbxGL_MEDIAMAN_CMD*) { ++*gCalls; return 0; };
    uint8_t src[4] = {}, dst[4];
    EXPECT_EQ(tbxGLMediaMan.DecodeBuffer(dst, src, 4, 0, 1, 8, 1, 8, "PNG"), 0x10000000);
    EXPECT_EQ(calls, 0) << "width 0 never reaches the callback";
    EXPECT_EQ(tbxGLMediaMan.DecodeBuffer(dst, src, 4, 1, 1, 8, 1, 8, "PNG"), 0);
    EXPECT_EQ(calls, 1);
    tbxGLMediaMan.callback = old;

    // Read-back measured from the top of the viewport.
    target(4, 4);
    tbxGL_FillRect(1, 0, 2, 1, 0, 1, 0, 1);
    uint8_t row[4 * 4];
    // Row 0 is the top one here, where the rectangle covers pixels 1 and 2. Bytes 1, 5, 9 and 13
    // are the green channel of pixels 0 to 3.
    tbxGL_CopyAreaToHostMemory(row, 0, 0, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[5], 255);
    EXPECT_EQ(row[9], 255);
    EXPECT_EQ(row[13], 0);
}
