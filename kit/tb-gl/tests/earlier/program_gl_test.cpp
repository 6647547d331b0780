// Programs, textures, framebuffers and the upload pool of the earlier
// interface in a compatibility context.
#include "../AppmsgCapture.h"
#include "../TempDir.h"
#include "EarlierGL.h"
#include "tb-gl/LPBO.h"
#include "tb-gl/Program.h"
#include "tb-gl/Tex.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace earliertest;
using tb::glsl::Program;
using tb::glsl::ShaderType;

namespace {

const char* const kFillVert = R"(#version 330 core
void main()
{
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The argument is pasted between the parentheses of vec4, so it must be a valid component list
// such as "1, 0, 0, 1".
std::string solidFrag(const char* rgba)
{
    return std::string("#version 330 core\nout vec4 c;\nvoid main()\n{\n    c = vec4(") + rgba + ");\n}\n";
}

// Line 3 holds the one error.
const char* const kBrokenFrag = "#version 330 core\nout vec4 c;\nvoid main() { c = undeclaredThing; }\n";

// The write time is set explicitly because a changed source is recognised by it. Each rewrite
// passes a new number of seconds; with the same one, Use(true) would go on with the old text.
void writeFile(const std::string& path, const std::string& text, long seconds)
{
    {
        std::ofstream(path, std::ios::trunc) << text;
    }
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

class EarlierProgramGL : public EarlierGL {
protected:
    // Draws a full-canvas triangle with `p` made current by Use(reload);
    // the colour of the canvas's centre, or clear when Use refused.
    RGBA drawWith(Program& p, bool reload, bool* used = nullptr)
    {
        // The canvas is cleared first, so a refused Use leaves the clear colour to be read instead
        // of the result of an earlier draw.
        clear(8, 8);
        const bool ok = p.Use(reload);
        if (used)
            *used = ok;
        if (ok) {
            glBindVertexArray(vao);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindVertexArray(0);
            p.UnUse();
        }
        read();
        // The middle of the 8 by 8 canvas lies well inside the triangle, so edge rules play no
        // part.
        return at(4, 4);
    }

    // For programs from the CreateFrom... functions, which the caller owns. Destroy has to run
    // while the object still exists, hence before delete.
    static void destroy(Program* p)
    {
        p->Destroy();
        delete p;
    }
};

TEST_F(EarlierProgramGL, FailuresAreReportedWhereTheyHappen)
{
    AppmsgCapture log;
    testing::internal::CaptureStdout();
    Program empty;
    // Linking a program without shaders fails silently: it returns false and writes no log line.
    EXPECT_FALSE(empty.Link(true));
    EXPECT_TRUE(log.lines.empty());

    // A fragment text that does not compile: one report line per log entry.
    Program* broken = Program::CreateFromVertFragText(kFillVert, kBrokenFrag);
    // The program is returned even though it did not link. Its shaders and their error lists stay
    // readable, and the caller still has to destroy it.
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->isLinked());
    EXPECT_FALSE(broken->Use(false));
    tb::glsl::ErrorList* errors = broken->shaders.Get(1)->errors;
    ASSERT_NE(errors, nullptr);
    ASSERT_EQ(errors->GetErrorCount(), 1);
    // The first argument is a position among the entries of the given type, counted from 0. With a
    // single error, position 1 is null and position 0 is that error.
    EXPECT_EQ(errors->GetByType(1, 1), nullptr);
    EXPECT_EQ(errors->GetByType(0, 1)->line, 3) << errors->GetByType(0, 1)->text;
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines.front(), "[ERROR] Compile (Fragment)");
    EXPECT_EQ(log.lines.back(), "[ERROR] Program::Link> Not all shaders compiled");
    // The two extra lines are the heading and the closing message from Program::Link. The vertex
    // stage compiled and adds none.
    EXPECT_EQ(log.lines.size(), size_t(errors->GetCount()) + 2);
    for (int i = 0; i < errors->GetCount(); ++i) {
        char line[600];
        std::snprintf(line, sizeof line, "     (%3d) [%d:%4d] \"%s\"", i + 1, errors->Get(i)->source,
                      errors->Get(i)->line, errors->GetText(i));
        EXPECT_EQ(log.lines[size_t(i) + 1], line);
    }
    destroy(broken);

    log.lines.clear();
    Program noPath;
    // Adding a file with an empty path is accepted, and the failure shows up only in Link. Since
    // no compile report is written for it, the closing message is the only line.
    EXPECT_TRUE(noPath.AddFile("", ShaderType::Vertex));
    EXPECT_TRUE(noPath.AddText(solidFrag("1, 0, 0, 1"), ShaderType::Fragment));
    EXPECT_FALSE(noPath.Link(true));
    EXPECT_EQ(log.lines, std::vector<std::string>{"[ERROR] Program::Link> Not all shaders compiled"});
    noPath.Destroy();
    // This ends the first capture. It has to come before the next CaptureStdout, because
    // googletest allows one capture of standard output at a time.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Both stages compile, the link fails: the report goes to the
    // application log too (where a program's log takes it), one line per
    // entry of the link log, and nothing to standard output.
    log.lines.clear();
    testing::internal::CaptureStdout();
    // Each text is valid by itself, but v leaves the vertex stage as vec3 and enters the fragment
    // stage as vec4. Only the linker sees both, so the errors are in the program's own list, not
    // in a shader's.
    Program* mismatched = Program::CreateFromVertFragText(
        "#version 330 core\nout vec3 v;\nvoid main() { v = vec3(1.0); gl_Position = vec4(0.0); }\n",
        "#version 330 core\nin vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(mismatched->isLinked());
    ASSERT_GT(mismatched->errors.GetCount(), 0);
    // Again a heading and a closing message surround the entries. Only the first entry is compared
    // word for word.
    ASSERT_EQ(log.lines.size(), size_t(mismatched->errors.GetCount()) + 2);
    EXPECT_EQ(log.lines.front(), "[ERROR] Program::Link: ");
    char first[600];
    std::snprintf(first, sizeof first, "^:O     (  1) [%d:%4d] \"%s\"", mismatched->errors.Get(0)->source,
                  mismatched->errors.Get(0)->line, mismatched->errors.GetText(0));
    EXPECT_EQ(log.lines[1], first);
    EXPECT_EQ(log.lines.back(), "[ERROR] Link failed");
    destroy(mismatched);
}

TEST_F(EarlierProgramGL, OnlyUseWithReloadRelinksAndOnlyFileSources)
{
    TempDir dir;
    const std::string vert = (dir.path() / "fill.vert").string();
    const std::string frag = (dir.path() / "solid.frag").string();
    writeFile(vert, kFillVert, 1000);
    writeFile(frag, solidFrag("1, 0, 0, 1"), 1000);
    Program* files = Program::CreateFromVertFragFiles(vert, frag);
    ASSERT_TRUE(files->isLinked());
    EXPECT_TRUE(near(drawWith(*files, true), kRed));

    writeFile(frag, solidFrag("0, 1, 0, 1"), 2000);
    // The file on disk is already green here, but Use(false) does not look at it and draws with
    // the program linked before. The next call, with true, notices the new time and relinks.
    EXPECT_TRUE(near(drawWith(*files, false), kRed)) << "Use(false) relinked";
    EXPECT_TRUE(near(drawWith(*files, true), kGreen));

    // A vertex file rewritten with an error: unusable until rewritten well.
    AppmsgCapture log;
    writeFile(vert, "#version 330 core\nvoid main() { gl_Position = nothing; }\n", 3000);
    bool used = true;
    drawWith(*files, true, &used);
    EXPECT_FALSE(used);
    EXPECT_TRUE(has(log.lines, "Change> ShaderFile(" + vert + ") has changed"));
    EXPECT_TRUE(has(log.lines, "[ERROR] Compile (Vertex)"));
    // Nothing was written since the failed attempt, yet the program must go on refusing; the
    // earlier working version does not come back.
    drawWith(*files, true, &used);
    EXPECT_FALSE(used);
    writeFile(vert, kFillVert, 4000);
    // Only the vertex file was repaired. Green shows that the fragment text of the second write is
    // still in use.
    EXPECT_TRUE(near(drawWith(*files, true, &used), kGreen));
    EXPECT_TRUE(used);
    destroy(files);

    log.lines.clear();
    Program* texts = Program::CreateFromVertFragText(kFillVert, solidFrag("0, 0, 1, 1").c_str());
    const unsigned handle = texts->getHandle();
    EXPECT_TRUE(near(drawWith(*texts, true), kBlue));
    // Texts have no file that could change, so Use(true) must neither relink nor log; the handle
    // stays the same.
    EXPECT_EQ(texts->getHandle(), handle);
    EXPECT_TRUE(log.lines.empty());
    destroy(texts);

    // The test program's own resources, under the default type "GLSL".
    Program* resources = Program::CreateFromVertFragResources(100, 101, "", nullptr);
    ASSERT_TRUE(resources->isLinked());
    // A uniform is set while its program is in use. The value belongs to the program object and so
    // lasts until the draw below makes it current again; that draw passes false, since a relink
    // would reset uniforms to their defaults.
    resources->Use(false);
    resources->setUniform4f("colour", 1, 1, 1, 1);
    EXPECT_TRUE(near(drawWith(*resources, false), kWhite));
    destroy(resources);
}

// --- Textures, framebuffers, the upload pool

TEST_F(EarlierProgramGL, TexturesAndFramebuffersKeepTheirRecords)
{
    // Four pixels in each of two equal rows. On a little-endian machine the lowest byte is the red
    // one, so 0xff0000ff is opaque red.
    const uint32_t px[8] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xffffffffu,
                            0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xffffffffu};
    tb::gl::Tex tex;
    ASSERT_TRUE(tex.Create(4, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, (void*)px, GL_TEXTURE_2D, GL_NEAREST,
                           GL_NEAREST));
    EXPECT_NE(tex.getID(), 0u);
    // A refused Create also gives up the texture that was there: the id becomes 0, and Bind and
    // Fill refuse. The recorded width stays 4, so the width doesn't tell whether a texture exists.
    EXPECT_FALSE(tex.Create(0, 10, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_TEXTURE_2D, GL_NEAREST,
                            GL_NEAREST));
    EXPECT_EQ(tex.getID(), 0u);
    EXPECT_EQ(tex.getWidth(), 4);
    EXPECT_FALSE(tex.Bind(0));
    EXPECT_FALSE(tex.Fill((void*)px));

    ASSERT_TRUE(tex.Create(4, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_TEXTURE_2D, GL_NEAREST,
                           GL_NEAREST));
    EXPECT_FALSE(tex.Fill(nullptr));
    EXPECT_TRUE(tex.Fill((void*)px));
    ASSERT_TRUE(tex.Bind(3));
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(active, GL_TEXTURE3);
    EXPECT_EQ(GLuint(bound), tex.getID());
    // glGetTexImage reads the texture bound to the active unit, which is unit 3 after Bind(3).
    uint32_t back[8] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(std::memcmp(back, px, sizeof px), 0);
    tex.UnBind();
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(active, GL_TEXTURE3);
    EXPECT_EQ(bound, 0);
    // UnBind clears the binding but leaves unit 3 active, so the test goes back to unit 0 for the
    // code that follows.
    glActiveTexture(GL_TEXTURE0);
    tex.Destroy();
    EXPECT_EQ(tex.getWidth(), 4);

    tb::gl::FBO fbo;
    ASSERT_TRUE(fbo.Create(640, 360, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_LINEAR, GL_LINEAR));
    const unsigned id = fbo.id, colour = fbo.getColorTexID();
    // With the same size Create returns true and keeps the existing objects, even though another
    // format is asked for. Callers can't change the format this way.
    EXPECT_TRUE(fbo.Create(640, 360, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_LINEAR, GL_LINEAR));
    EXPECT_EQ(fbo.id, id);
    EXPECT_EQ(fbo.getColorTexID(), colour);
    ASSERT_TRUE(fbo.Bind());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    fbo.UnBind();
    fbo.Destroy();
    EXPECT_EQ(fbo.id, 0u);
    EXPECT_TRUE(fbo.Create(640, 360, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_LINEAR, GL_LINEAR));
    EXPECT_EQ(fbo.id, 0u) << "the recorded size survives Destroy";
    EXPECT_FALSE(fbo.Bind());
    EXPECT_FALSE(fbo.BindTex(0));
    // Only a size other than the recorded one makes Create build new objects after Destroy.
    ASSERT_TRUE(fbo.Create(32, 16, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_LINEAR, GL_LINEAR));
    EXPECT_NE(fbo.id, 0u);
    EXPECT_EQ(fbo.getWidth(), 32);
    fbo.Destroy();
}

TEST_F(EarlierProgramGL, PoolHandsBuffersOutRoundRobin)
{
    tb::gl::LPBOSet set;
    EXPECT_FALSE(set.glCreate(0, 16));
    EXPECT_FALSE(set.glCreate(3, 0));
    EXPECT_TRUE(set.buffers.empty());
    ASSERT_TRUE(set.glCreate(3, 16));
    // With buffer 0 marked as handed out, the search starts at 0, skips it and gives buffer 1.
    // `next` then points behind the one given and wraps from 2 to 0.
    set.setPBOState(set.buffers[0], tb::gl::LPBO::kHandedOut);
    EXPECT_EQ(set.getReady(), set.buffers[1]);
    EXPECT_EQ(set.next, 2u);
    EXPECT_EQ(set.getReady(), set.buffers[2]);
    EXPECT_EQ(set.next, 0u);
    EXPECT_EQ(set.getReady(), nullptr);
    EXPECT_EQ(set.CountReady(), 0u);
    set.releasePBO(set.buffers[1]);
    // State 7 stands for a buffer that is still busy elsewhere. glMaintain must leave it as it is
    // and make just the released buffer 1 ready and mapped again; buffer 0 is still handed out, so
    // the count is 1.
    set.setPBOState(set.buffers[2], 7);
    set.glMaintain();
    EXPECT_EQ(set.CountReady(), 1u);
    EXPECT_EQ(set.buffers[2]->state, 7);
    EXPECT_NE(set.buffers[1]->mapped, nullptr);
    set.glDestroy();
    EXPECT_TRUE(set.buffers.empty());
}

// A producer fills what it is handed while this (GL) thread uploads,
// releases and maintains: every frame arrives whole in the texture.
TEST_F(EarlierProgramGL, ProducerFillsWhileTheGLThreadUploads)
{
    // Frames are filled with the byte frame + 1, from 1 to 40. That fits a byte and is never 0, so
    // neither an untouched texture nor a neighbouring frame can pass for the right one.
    constexpr int kW = 16, kH = 8, kFrames = 40;
    constexpr size_t kBytes = size_t(kW) * kH * 4;
    tb::gl::LPBOSet set;
    ASSERT_TRUE(set.glCreate(3, kBytes));
    tb::gl::Tex tex;
    ASSERT_TRUE(tex.Create(kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_TEXTURE_2D, GL_NEAREST,
                           GL_NEAREST));

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<tb::gl::LPBO*, int>> filled;  // guarded by m
    std::thread producer([&] {
        // The loop header has no increment. The frame number advances only when a buffer is
        // queued, so a round without a free buffer tries the same frame again.
        for (int frame = 0; frame < kFrames;) {
            tb::gl::LPBO* b = set.getReady();
            if (!b) {
                std::this_thread::yield();
                continue;
            }
            // The producer makes no GL calls; it only writes to the mapped memory. The buffer is
            // its own until it is queued, so the fill can run outside the lock.
            std::memset(b->mapped, frame + 1, kBytes);
            std::lock_guard lock(m);
            filled.emplace_back(b, frame++);
            cv.notify_one();
        }
    });
    std::vector<uint8_t> back(kBytes);
    for (int frame = 0; frame < kFrames; ++frame) {
        std::pair<tb::gl::LPBO*, int> item;
        {
            std::unique_lock lock(m);
            // The condition covers both a wake-up without cause and a buffer that was queued
            // before the wait began.
            cv.wait(lock, [&] { return !filled.empty(); });
            item = filled.front();
            filled.pop_front();
        }
        ASSERT_EQ(item.second, frame);
        set.setPBOState(item.first, 3);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, item.first->id);
        // GL does not allow a buffer mapped in the ordinary way to be the source of an upload, so
        // it is unmapped first. With the buffer bound, the null pointer in glTexSubImage2D means
        // offset 0 in it.
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        tex.Bind(0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // Reading back waits until the upload is done, so the buffer is released only after GL has
        // taken its contents.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        tex.UnBind();
        ASSERT_TRUE(std::all_of(back.begin(), back.end(), [&](uint8_t v) { return v == frame + 1; }))
            << "frame " << frame;
        set.releasePBO(item.first);
        // Releasing and maintaining on this thread is what brings the buffer back to the producer.
        // With 3 buffers for 40 frames, it would otherwise soon find none ready and this thread
        // would wait for ever.
        set.glMaintain();
    }
    // The producer uses the set, so it must have ended before the count is taken and the set
    // destroyed.
    producer.join();
    EXPECT_EQ(set.CountReady(), 3u);
    tex.Destroy();
    set.glDestroy();
}
