// GL contexts made and used on a thread of their own, as the GL thread does:
// its own X connection, windows made by the main thread.
#include <gtest/gtest.h>

#include "plat/gl_context.h"
#include "plat/x11.h"
#include "x11_observer.h"

#include <GL/glew.h>
#include <GL/glx.h>

#include <chrono>
#include <malloc.h>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// In the sanitizer's run-time; g++ 12's headers do not declare it.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace {

// Hands what was freed back to the allocator at once, as a plain build
// does: AddressSanitizer holds freed blocks back for a while, which would
// keep a new context from taking a destroyed one's address.
void recycleFreedMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
}

plat::Window makeWindow(int w, int h, uint32_t style)
{
    plat::WindowDesc desc;
    desc.proc = plat::defWindowProc;
    desc.title = "gl";
    // Away from where the other tests' windows sit, so that none covers
    // the pixels read back from the screen.
    desc.x = 1800;
    desc.y = 1000;
    desc.w = w;
    desc.h = h;
    desc.style = style;
    return plat::Window::create(desc);
}

class GLContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!plat::displayAvailable())
            GTEST_SKIP() << "no X display";
        root = makeWindow(0, 0, plat::WS_POPUP);
        output = makeWindow(64, 48, plat::WS_POPUP | plat::WS_VISIBLE);
        ASSERT_TRUE(root && output);
    }
    void TearDown() override
    {
        output.destroy();
        root.destroy();
    }
    // Runs `body` on a fresh thread, as the GL thread would.
    template <typename F> void onGLThread(F body)
    {
        std::thread t(body);
        t.join();
    }

    plat::Window root, output;
};

TEST_F(GLContextTest, a_texture_made_in_the_root_context_reads_back_in_an_output_context)
{
    onGLThread([&] {
        const plat::DeviceContext rootDC = root.deviceContext(), outDC = output.deviceContext();
        auto rootContext = plat::GLContext::create(rootDC, {});
        ASSERT_TRUE(rootContext);
        ASSERT_TRUE(rootContext->makeCurrent(rootDC));
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLenum(GLEW_OK));
        glGetError();

        const std::vector<uint8_t> texels = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 4};
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glFinish();

        auto outContext = plat::GLContext::create(outDC, {}, rootContext.get());
        ASSERT_TRUE(outContext);
        ASSERT_TRUE(outContext->makeCurrent(outDC));
        EXPECT_TRUE(glIsTexture(tex));
        // Framebuffers are not shared: this one exists in the output context only.
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        std::vector<uint8_t> back(16);
        glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        EXPECT_EQ(back, texels);
        glDeleteFramebuffers(1, &fbo);

        // And the output window itself takes what its context draws.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(plat::swapBuffers(outDC));
        glFinish();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(plat_test::X11Observer().pixel(output.id(), 32, 24), 0x00FF00u);

        plat::GLContext::releaseCurrent();
        rootContext->makeCurrent(rootDC);
        glDeleteTextures(1, &tex);
        plat::GLContext::releaseCurrent();
    });
}

TEST_F(GLContextTest, contexts_have_the_profile_and_flags_asked_for)
{
    struct Case {
        plat::GLContextOptions options;
        GLint profileBit;
        bool debug;
    };
    const Case cases[] = {
        {{4, 5, true, false}, GL_CONTEXT_CORE_PROFILE_BIT, false},
        {{4, 5, false, false}, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, false},
        {{4, 5, true, true}, GL_CONTEXT_CORE_PROFILE_BIT, true},
    };
    onGLThread([&] {
        const plat::DeviceContext dc = root.deviceContext();
        for (const Case& c : cases) {
            auto context = plat::GLContext::create(dc, c.options);
            ASSERT_TRUE(context);
            ASSERT_TRUE(context->makeCurrent(dc));
            GLint mask = 0, flags = 0;
            glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
            EXPECT_TRUE(mask & c.profileBit);
            EXPECT_EQ((flags & GL_CONTEXT_FLAG_DEBUG_BIT) != 0, c.debug);
            plat::GLContext::releaseCurrent();
        }
    });
}

TEST_F(GLContextTest, a_version_the_server_lacks_gives_no_context_and_no_exit)
{
    onGLThread([&] { EXPECT_FALSE(plat::GLContext::create(root.deviceContext(), {9, 9, true, false})); });
}

// A loader thread's textures are the drawing context's once made, and stay
// good after the thread has gone: drawn, read back and deleted there. The
// driver keeps a texture's storage with the connection the context that
// made it was on; freed memory is overwritten here, so that using what
// went with a closed connection fails at once rather than by chance.
TEST_F(GLContextTest, textures_a_loader_made_outlive_its_thread)
{
#if !defined(__SANITIZE_ADDRESS__)
    mallopt(M_PERTURB, 0xa5);
#endif
    onGLThread([&] {
        const plat::DeviceContext rootDC = root.deviceContext();
        auto rootContext = plat::GLContext::create(rootDC, {});
        ASSERT_TRUE(rootContext && rootContext->makeCurrent(rootDC));
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLenum(GLEW_OK));
        glGetError();
        const plat::GLShareHandle share = plat::GLContext::currentShareHandle();
        ASSERT_TRUE(share);

        const std::vector<uint8_t> texels = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 4};
        constexpr int kTextures = 4;
        std::vector<GLuint> names(kTextures);
        // Two loader threads one after the other, as decode threads come and go.
        for (int thread = 0; thread < 2; ++thread) {
            std::thread loader([&] {
                auto context = plat::GLContext::createLoader(share, {});
                ASSERT_TRUE(context && context->makeCurrent());
                for (int i = thread; i < kTextures; i += 2) {
                    glGenTextures(1, &names[size_t(i)]);
                    glBindTexture(GL_TEXTURE_2D, names[size_t(i)]);
                    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 2, 2);
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
                }
                glBindTexture(GL_TEXTURE_2D, 0);
                glFinish();
                plat::GLContext::releaseCurrent();
            });
            loader.join();
        }
        recycleFreedMemory();

        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        for (const GLuint name : names) {
            EXPECT_TRUE(glIsTexture(name));
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
            std::vector<uint8_t> back(16);
            glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
            EXPECT_EQ(back, texels) << "texture " << name;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(kTextures, names.data());
        glFinish();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        plat::GLContext::releaseCurrent();
    });
#if !defined(__SANITIZE_ADDRESS__)
    mallopt(M_PERTURB, 0);
#endif
}

// Objects kept per context are keyed by its identity: a context that took a
// destroyed one's identity would be handed the old context's program and
// vertex array names, which in it name nothing or something else.
TEST_F(GLContextTest, a_context_made_where_a_destroyed_one_was_has_an_identity_of_its_own)
{
    onGLThread([&] {
        const plat::DeviceContext dc = root.deviceContext();
        EXPECT_EQ(plat::GLContext::currentIdentity(), nullptr) << "none current";
        std::set<const void*> identities;
        std::set<GLXContext> addresses;
        bool addressTaken = false;
        for (int i = 0; i < 50 && !addressTaken; ++i) {
            recycleFreedMemory();
            auto context = plat::GLContext::create(dc, {});
            ASSERT_TRUE(context && context->makeCurrent(dc));
            addressTaken = !addresses.insert(glXGetCurrentContext()).second;
            const void* identity = plat::GLContext::currentIdentity();
            ASSERT_NE(identity, nullptr);
            EXPECT_TRUE(identities.insert(identity).second) << "context " << i << " has a destroyed one's identity";
            plat::GLContext::releaseCurrent();
        }
        // Without it the case shows nothing.
        EXPECT_TRUE(addressTaken) << "no context was made at a destroyed one's address";
    });
}

TEST_F(GLContextTest, swaps_that_do_not_wait_are_held_to_sixty_per_second)
{
    onGLThread([&] {
        const plat::DeviceContext dc = output.deviceContext();
        auto context = plat::GLContext::create(dc, {});
        ASSERT_TRUE(context && context->makeCurrent(dc));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 13; ++i)
            plat::swapBuffers(dc);
        // Twelve periods after the first swap, at the least.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(12 * 16));
        plat::GLContext::releaseCurrent();
    });
}

} // namespace
