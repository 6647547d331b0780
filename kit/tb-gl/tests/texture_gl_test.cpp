// Textures, framebuffers and pixel-unpack pools in a real GL context.
#include "GLDraw.h"
#include "JpegWriter.h"
#include "TempDir.h"
#include "tb-gl/FBO.h"
#include "tb-gl/LPBO.h"
#include "tb-gl/Tex.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

using namespace tbgltest;
using tb::gl::FBO;
using tb::gl::FBOList;
using tb::gl::LPBO;
using tb::gl::LPBOSet;
using tb::gl::Tex;
using tb::gl::TexList;

namespace {

// Direct state access reads the texture by id, so no binding or active unit changes under the
// test.
GLint texParam(const Tex& t, GLenum name)
{
    GLint v = 0;
    glGetTextureParameteriv(t.id, name, &v);
    return v;
}

GLint levelParam(const Tex& t, GLenum name)
{
    GLint v = 0;
    glGetTextureLevelParameteriv(t.id, 0, name, &v);
    return v;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on.
void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

} // namespace

class TextureGL : public GLDraw {
protected:
    // A PNG file of one grey through the fixture's writer.
    static std::vector<uint8_t> pngBytes(int w, int h, const TempDir& dir)
    {
        // made.png stays in dir. A test that loads the whole folder has to remove it first, or it
        // counts as one more texture.
        const auto p = dir.path() / "made.png";
        std::vector<uint8_t> rgba(size_t(w) * h * 4, 200);
        EXPECT_TRUE(savePng(p.string(), rgba, w, h));
        std::vector<uint8_t> bytes;
        tb::gl::readFileBytes(bytes, p);
        return bytes;
    }
};

TEST_F(TextureGL, CreateAllocatesLevelsFiltersAndRefusesEmptySides)
{
    Tex t;
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.target, GL_TEXTURE_2D);
    EXPECT_FALSE(t.bind(0));

    std::vector<uint8_t> px(64 * 32 * 4, 90);
    // Four levels of a 64x32 texture are 64x32, 32x16, 16x8 and 8x4, which is why the buffer for
    // level 2 holds 16 * 8 * 4 bytes.
    ASSERT_TRUE(t.create(64, 32, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, px.data(), GL_TEXTURE_2D, GL_LINEAR,
                         GL_LINEAR, 4, true));
    EXPECT_EQ(texParam(t, GL_TEXTURE_IMMUTABLE_LEVELS), 4);
    // GL_LINEAR was asked for; with more than one level the mipmap form replaces it, since plain
    // GL_LINEAR would sample level 0 alone.
    EXPECT_EQ(texParam(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(texParam(t, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    std::vector<uint8_t> level2(16 * 8 * 4);
    glGetTextureImage(t.id, 2, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(level2.size()), level2.data());
    EXPECT_EQ(level2[0], 90);  // mipmaps were made from the upload

    // Sides GL cannot allocate are refused, and nothing is left.
    struct Case {
        int w, h, target;
        bool ok;
    };
    // A 1D texture has no height, so 16x0 is accepted for GL_TEXTURE_1D and refused for
    // GL_TEXTURE_2D.
    const Case cases[] = {
        {0, 0, GL_TEXTURE_2D, false},  {16, 0, GL_TEXTURE_2D, false},  {0, 16, GL_TEXTURE_2D, false},
        {16, 0, GL_TEXTURE_1D, true},  {-4, 8, GL_TEXTURE_2D, false},  {1 << 20, 1, GL_TEXTURE_2D, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.create(c.w, c.h, GL_RGBA8, 0, 0, nullptr, c.target, 0, 0, 1, true), c.ok) << c.w << "x" << c.h;
        // The same t serves each case, so a refusal must also let go of the texture made before
        // it: the id becomes 0 and does not keep the old name.
        EXPECT_EQ(t.id != 0, c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(levelParam(t, GL_TEXTURE_WIDTH), c.w);
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // For a multisample target the 4 is taken as the sample count, not as a number of levels.
    ASSERT_TRUE(t.create(4, 4, GL_RGBA8, 0, 0, nullptr, GL_TEXTURE_2D_MULTISAMPLE, 0, 0, 4, true));
    GLint samples = 0;
    glGetTextureLevelParameteriv(t.id, 0, GL_TEXTURE_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);
    EXPECT_FALSE(t.fill(px.data()));  // format 0
    t.destroy();
}

TEST_F(TextureGL, BindSwitchesUnitsOnlyWhenGivenOne)
{
    Tex t(4, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST, 1, true);
    glActiveTexture(GL_TEXTURE1);
    ASSERT_TRUE(t.bind(-1));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE1);
    ASSERT_TRUE(t.bind(3));
    // The active unit is moved away on purpose: unBind() has to return to unit 3, where bind(3)
    // put the texture, and it leaves that unit active.
    glActiveTexture(GL_TEXTURE0);
    t.unBind();
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    // GL reports 0 for nothing bound, so starting at -1 keeps a failed query from passing.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_FALSE(t.fill(nullptr));
    t.destroy();
}

TEST_F(TextureGL, JpegTexturesShowTheImageWidthWithoutPaddingColumns)
{
    // 1001 is not a multiple of 4, so rows rounded up to 1004 pixels would show as three extra
    // columns.
    const std::vector<uint8_t> jpeg = writeJpeg(1001, 20, 3, JCS_RGB);
    Tex t;
    ASSERT_TRUE(t.createFromImageBuffer(jpeg, "jpg", 1, GL_NEAREST, GL_NEAREST));
    EXPECT_EQ(t.width, 1001);
    EXPECT_EQ(levelParam(t, GL_TEXTURE_WIDTH), 1001);
    // The last column holds the image's last column, not padding zeros.
    std::vector<uint8_t> px(1001 * 20 * 4);
    glGetTextureImage(t.id, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
    // The index is the red byte of the last pixel in a row. JPEG is lossy, so the check is a bound
    // and not an equality.
    EXPECT_GT(px[1000 * 4 + 0], 200);

    const std::vector<uint8_t> grey = writeJpeg(8, 8, 1, JCS_GRAYSCALE);
    ASSERT_TRUE(t.createFromImageBuffer(grey, "jpeg", 1, GL_LINEAR, GL_LINEAR));
    EXPECT_EQ(t.internalFormat, GL_R8);
    // The type name is compared as written: "JPG" is refused here, while createFromImageFile()
    // loads photo.JPG in the folder test below.
    EXPECT_FALSE(t.createFromImageBuffer(grey, "JPG", 1, GL_LINEAR, GL_LINEAR));
    EXPECT_FALSE(t.createFromImageBuffer(nullptr, 10, "jpg", 1, GL_LINEAR, GL_LINEAR));
    t.destroy();
}

TEST_F(TextureGL, ImagesTooLargeForGLAreReportedNotHidden)
{
    TempDir dir("tex_large");
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    Tex t;
    // One pixel past the driver's own limit in width and one pixel high, so the image is too large
    // for GL yet small in memory.
    EXPECT_FALSE(t.createFromImageBuffer(pngBytes(max + 1, 1, dir), "png", 1, GL_LINEAR, GL_LINEAR));
    EXPECT_EQ(t.id, 0u);
    EXPECT_TRUE(t.createFromImageBuffer(pngBytes(3, 5, dir), "png", 1, GL_LINEAR, GL_LINEAR));
    EXPECT_EQ(t.getSize(), glm::ivec2(3, 5));
    t.destroy();
}

TEST_F(TextureGL, FoldersLoadTheirPngAndJpgFilesInPathOrder)
{
    TempDir dir("texlist");
    const auto png = pngBytes(2, 2, dir);
    std::filesystem::remove(dir.path() / "made.png");
    const auto jpg = writeJpeg(4, 4, 3, JCS_RGB);
    writeFile(dir.path() / "b.png", png);
    writeFile(dir.path() / "A.jpg", jpg);
    writeFile(dir.path() / "c.txt", png);
    writeFile(dir.path() / "d.PNG", pngBytes(6, 2, dir));
    // The second pngBytes() call wrote made.png again.
    std::filesystem::remove(dir.path() / "made.png");
    writeFile(dir.path() / "x.jpeg", jpg);
    std::filesystem::create_directory(dir.path() / "e.png");

    TexList list;
    // A.jpg, b.png and d.PNG load in that order and are told apart by their widths 4, 2 and 6.
    // c.txt, x.jpeg and the directory e.png are passed over.
    ASSERT_EQ(list.loadFromFolder(dir.path()), 3u);
    EXPECT_EQ(list.list[0].width, 4);
    EXPECT_EQ(list.list[1].width, 2);
    EXPECT_EQ(list.list[2].width, 6);
    // A second load appends and returns the new size of the list, 3 + 3.
    EXPECT_EQ(list.loadFromFolder(dir.path()), 6u);
    // With wrapping, index 7 of six textures is 7 % 6 = 1; without it, an index past the end gives
    // 0.
    EXPECT_EQ(list.getID(7, true), list.list[1].id);
    EXPECT_EQ(list.getID(7, false), 0u);
    EXPECT_EQ(list.loadFromFolder(dir.path() / "missing"), 0u);
    EXPECT_EQ(list.loadFromFolder(dir.path() / "b.png"), 0u);

    Tex t;
    // A single file may end in .jpeg, although the folder load passes that suffix over.
    EXPECT_TRUE(t.createFromImageFile(dir.path() / "x.jpeg", 1, GL_LINEAR, GL_LINEAR));
    std::filesystem::rename(dir.path() / "x.jpeg", dir.path() / "photo.JPG");
    EXPECT_TRUE(t.createFromImageFile(dir.path() / "photo.JPG", 1, GL_LINEAR, GL_LINEAR));
    EXPECT_FALSE(t.createFromImageFile(dir.path() / "c.txt", 1, GL_LINEAR, GL_LINEAR));
    t.destroy();
    for (Tex& x : list.list)
        x.destroy();
}

TEST_F(TextureGL, FramebuffersOfSeveralFormatsRenderAndReadBack)
{
    struct Case {
        GLenum colour;
        GLenum depth;
    };
    const Case cases[] = {{GL_RGBA8, 0}, {GL_RGBA16F, GL_DEPTH_COMPONENT24}, {GL_R8, 0}, {GL_RGB10_A2, GL_DEPTH_COMPONENT32F}};
    for (const Case& c : cases) {
        FBO f;
        ASSERT_TRUE(f.create(32, 16, int(c.colour), int(c.depth), GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
        ASSERT_TRUE(f.bind());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, 32, 16);
        glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        float px[4] = {};
        glReadPixels(31, 15, 1, 1, GL_RGBA, GL_FLOAT, px);
        EXPECT_NEAR(px[0], 1.0f, 0.01f) << std::hex << c.colour;
        // GL_R8 stores no green, which reads back as 0. For the others 0.5 may land on an 8-bit
        // neighbour such as 128/255 = 0.502, hence the tolerance.
        if (c.colour != GL_R8) {
            EXPECT_NEAR(px[1], 0.5f, 0.01f) << std::hex << c.colour;
        }
        f.unBind();
        f.destroy();
    }
    // Gives the fixture's own framebuffer and viewport back after the loop changed both.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kSize, kSize);
}

TEST_F(TextureGL, FramebuffersAreRemadeOnlyWhenTheirSizeChangesOrTheyWereDestroyed)
{
    FBO f;
    // An empty size counts as success but makes no framebuffer, so a true result does not mean
    // there is something to bind.
    EXPECT_TRUE(f.create(0, 0, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
    EXPECT_EQ(f.getID(), 0u);
    EXPECT_FALSE(f.bindTex(0));

    ASSERT_TRUE(f.create(64, 48, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
    const unsigned fb = f.getID();
    const unsigned tex = f.getColorTexID();
    ASSERT_TRUE(f.create(64, 48, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
    EXPECT_EQ(f.getID(), fb);
    EXPECT_EQ(f.getColorTexID(), tex);
    ASSERT_TRUE(f.create(80, 60, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
    // The new names are not compared with the old ones, since GL may hand out a deleted name
    // again; size and glIsTexture() tell instead.
    EXPECT_EQ(f.getSize(), glm::ivec2(80, 60));
    EXPECT_TRUE(glIsTexture(f.getColorTexID()));

    // After destroy the same size makes new objects.
    f.destroy();
    ASSERT_TRUE(f.create(80, 60, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
    EXPECT_NE(f.getID(), 0u);
    EXPECT_TRUE(glIsFramebuffer(f.getID()));
    EXPECT_TRUE(glIsTexture(f.getColorTexID()));
    f.destroy();

    // A depth-only framebuffer is kept like any other.
    FBO d;
    // A colour format of 0 makes no colour attachment.
    ASSERT_TRUE(d.create(32, 32, 0, GL_DEPTH_COMPONENT24, GL_TEXTURE_2D, 1, GL_NEAREST, GL_NEAREST, true));
    const unsigned depthFb = d.getID();
    const unsigned depthTex = d.depthTex.id;
    ASSERT_TRUE(d.create(32, 32, 0, GL_DEPTH_COMPONENT24, GL_TEXTURE_2D, 1, GL_NEAREST, GL_NEAREST, true));
    EXPECT_EQ(d.getID(), depthFb);
    EXPECT_EQ(d.depthTex.id, depthTex);
    d.destroy();

    FBO ms;
    // The filters are 0 because multisample textures take no filter settings.
    ASSERT_TRUE(ms.create(16, 16, GL_RGBA8, 0, GL_TEXTURE_2D_MULTISAMPLE, 4, 0, 0, true));
    EXPECT_TRUE(ms.isMS());
    EXPECT_EQ(ms.getSampleCount(), 4);
    ms.destroy();
}

TEST_F(TextureGL, FramebufferRingsAddressNeighboursFromTheCursor)
{
    FBOList ring;
    ASSERT_TRUE(ring.create(3, 8, 8, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
    ring.inc();
    ring.inc();
    auto& l = ring.getList();
    EXPECT_EQ(ring.getCurrent(), l[2].get());
    // Offsets wrap around the ring of three from cursor 2: 2 + 1 becomes 0, 2 - 1 is 1, and 2 - 3
    // = -1 becomes 2 again, the current one.
    EXPECT_EQ(ring.get(1), l[0].get());
    EXPECT_EQ(ring.get(-1), l[1].get());
    EXPECT_EQ(ring.get(-3), l[2].get());
    EXPECT_TRUE(ring.bind());
    ring.unbind();
    // A count of zero fails and also empties the ring, so the three framebuffers from before are
    // no longer current or bindable.
    EXPECT_FALSE(ring.create(0, 8, 8, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_LINEAR, GL_LINEAR, true));
    EXPECT_EQ(ring.getCurrent(), nullptr);
    EXPECT_FALSE(ring.bind());
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
}

TEST_F(TextureGL, PoolsHandBuffersOutInTurnAndRemapReleasedOnesAtTheirOwnSize)
{
    LPBOSet pool;
    EXPECT_FALSE(pool.glCreate(0, 4096));
    EXPECT_FALSE(pool.glCreate(3, 0));
    EXPECT_TRUE(pool.pbos.empty());

    ASSERT_TRUE(pool.glCreate(3, 1 << 20));
    EXPECT_EQ(pool.CountReady(), 3u);
    LPBO* a = pool.getReady();
    LPBO* b = pool.getReady();
    LPBO* c = pool.getReady();
    EXPECT_EQ(a, pool.pbos[0].get());
    EXPECT_EQ(b, pool.pbos[1].get());
    EXPECT_EQ(c, pool.pbos[2].get());
    EXPECT_EQ(b->state, LPBOSet::Taken);
    // With no buffer left the call returns null at once and does not wait.
    EXPECT_EQ(pool.getReady(), nullptr);
    pool.setPBOState(nullptr, 1);
    pool.releasePBO(nullptr);

    // A second glCreate() adds to the pool; the pointers a, b and c stay valid and keep their 1
    // MiB size next to the two new buffers of 2 MiB.
    ASSERT_TRUE(pool.glCreate(2, 2 << 20));
    pool.releasePBO(a);
    // Setting Ready by hand makes c available at once, while the released a has to wait for
    // glMaintain(). That gives two new buffers plus c, three, and four after the remap.
    pool.setPBOState(c, LPBOSet::Ready);
    EXPECT_EQ(pool.CountReady(), 3u);
    pool.glMaintain();
    EXPECT_EQ(pool.CountReady(), 4u);
    ASSERT_NE(a->ptr, nullptr);
    std::memset(a->ptr, 1, a->size);  // the whole of its own size is there
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(a->handle, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 1 << 20);
    // Round robin from after the last one handed out, skipping taken ones.
    EXPECT_EQ(pool.getReady(), a);
    // The order is 0, 2, 3: the search had wrapped to 0 while the pool held three buffers, and b
    // at index 1 is still taken.
    EXPECT_EQ(pool.getReady(), c);
    EXPECT_EQ(pool.getReady(), pool.pbos[3].get());
    pool.glDestroy();
    // A second destroy must do no harm.
    pool.glDestroy();
    EXPECT_EQ(pool.CountReady(), 0u);
}

// A producer thread fills 600 frames of 1920×1080 RGBA through the pool
// while this thread uploads them; every frame arrives and every buffer
// comes back.
TEST_F(TextureGL, PoolsStreamFullHdFramesFromAProducerThread)
{
    // kFilled is the test's own state for a buffer that is written but not yet uploaded; the pool
    // must neither hand it out nor remap it meanwhile.
    constexpr int kW = 1920, kH = 1080, kFrames = 600, kFilled = 3;
    constexpr size_t kBytes = size_t(kW) * kH * 4;
    LPBOSet pool;
    ASSERT_TRUE(pool.glCreate(3, kBytes));
    Tex t(kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST, 1, true);

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<LPBO*, int>> filled;  // guarded by m
    // The producer makes no GL calls, as the context belongs to the other thread; it just writes
    // through mapped pointers. It holds references to the locals here, so join() has to come
    // before they go.
    std::thread producer([&] {
        // frame moves on only when a buffer is queued, so the continue after a wait retries the
        // same number and none is skipped.
        for (int frame = 0; frame < kFrames;) {
            LPBO* p = pool.getReady();
            if (!p) {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return pool.CountReady() > 0; });
                continue;
            }
            // The frame's number in its first and last rows is enough to
            // see it arrive; the rest of the mapping is left as it is.
            auto* bytes = static_cast<uint8_t*>(p->ptr);
            // Frame numbers are cut to one byte: frame 256 writes 0 again, and the last one, 599,
            // writes 599 - 512 = 87.
            std::memset(bytes, frame & 0xff, size_t(kW) * 4);
            std::memset(bytes + kBytes - size_t(kW) * 4, frame & 0xff, size_t(kW) * 4);
            // The state is set before the buffer is queued; the other way round, the consumer
            // could release it first and this line would then overwrite that state.
            pool.setPBOState(p, kFilled);
            std::lock_guard lock(m);
            filled.emplace_back(p, frame++);
            cv.notify_all();
        }
    });

    int received = 0;
    int lastFrame = -1;
    while (received < kFrames) {
        std::pair<LPBO*, int> item;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !filled.empty(); });
            item = filled.front();
            filled.pop_front();
        }
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, item.first->handle);
        // The buffer has to be unmapped before the upload, because GL refuses to read from one
        // that is mapped. ptr is cleared since the mapping it named is gone.
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        item.first->ptr = nullptr;
        t.bind(0);
        // With an unpack buffer bound, the null pointer is an offset of 0 into that buffer, not
        // missing data.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        t.unBind();
        // Left bound, the buffer would turn the pointer of a later upload into an offset.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // releasePBO() only marks the buffer; glMaintain() maps it again on this thread, which has
        // the context. Both come before the notify, so the producer wakes to a buffer it can
        // write.
        pool.releasePBO(item.first);
        pool.glMaintain();
        {
            // Taking the mutex closes a gap: the pool changes outside m, so without the lock the
            // notify could fall between the producer's check of CountReady() and its sleep, and be
            // lost.
            std::lock_guard lock(m);
            cv.notify_all();
        }
        // The queue is first in, first out with one producer, so numbers must rise by one; a gap
        // or a repeat means a lost or doubled frame.
        EXPECT_EQ(item.second, lastFrame + 1);
        lastFrame = item.second;
        ++received;
    }
    producer.join();
    uint8_t px[4] = {};
    // Reads the far corner, which lies in the last row the producer wrote, so the end of the
    // mapping reached the texture as well.
    glGetTextureSubImage(t.id, 0, kW - 1, kH - 1, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4, px);
    EXPECT_EQ(px[0], (kFrames - 1) & 0xff);
    EXPECT_EQ(pool.CountReady(), 3u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    t.destroy();
}
