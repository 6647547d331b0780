// Programs built from shader files, relinked when a file is rewritten.
#include "AppmsgCapture.h"
#include "GLDraw.h"
#include "TempDir.h"

#include <chrono>
#include <memory>

using namespace tbgltest;
using namespace std::chrono_literals;
using tb::glsl::Program;

namespace {

// The argument is pasted into vec4(), so "0, 1, 0, 1" makes a shader that paints plain green and
// needs no uniform.
std::string colourFrag(const char* rgba)
{
    return std::string("#version 330 core\nout vec4 o;\nvoid main() { o = vec4(") + rgba + "); }\n";
}

} // namespace

class ReloadGL : public GLDraw {
protected:
    void SetUp() override
    {
        GLDraw::SetUp();
        dir = std::make_unique<TempDir>("reload");
        vert = dir->path() / "fill.vert";
        frag = dir->path() / "colour_fs.glsl";
        // Files are written with a set age. The tests rewrite them at 50, 40 and 30 seconds, so
        // each version has a later modification time than the one before, without any waiting.
        writeAged(vert, kFillVert, 60s);
        writeAged(frag, colourFrag("1, 0, 0, 1"), 60s);
    }
    // The program goes before GLDraw::TearDown(), since releasing GL objects needs a context. It
    // is null if a test stopped before creating one.
    void TearDown() override
    {
        if (program) {
            program->Destroy();
            delete program;
        }
        GLDraw::TearDown();
    }

    std::unique_ptr<TempDir> dir;
    std::filesystem::path vert;
    std::filesystem::path frag;
    // Owned by the fixture; the factory hands it out raw.
    Program* program = nullptr;
};

TEST_F(ReloadGL, RewrittenFileRelinksOnUseWithReload)
{
    program = Program::CreateFromVertFragFiles(vert, frag);
    ASSERT_TRUE(program->isLinked());
    ASSERT_TRUE(program->Use(true));
    EXPECT_EQ(firstOther(draw(), {255, 0, 0, 255}), "");

    writeAged(frag, colourFrag("0, 1, 0, 1"), 50s);
    // Without reload the file system is not looked at.
    ASSERT_TRUE(program->Use(false));
    EXPECT_EQ(firstOther(draw(), {255, 0, 0, 255}), "");
    ASSERT_TRUE(program->Use(true));
    EXPECT_EQ(firstOther(draw(), {0, 255, 0, 255}), "");

    // A broken rewrite leaves nothing to draw with until the file changes again.
    AppmsgCapture cap;
    writeAged(frag, "#version 330 core\nbroken", 40s);
    EXPECT_FALSE(program->Use(true));
    EXPECT_FALSE(program->isLinked());
    ASSERT_FALSE(cap.lines.empty());
    EXPECT_EQ(cap.lines.front(), "[ERROR] Compile (Fragment) (file=" + frag.string() + ")");
    EXPECT_EQ(cap.lines.back(), "[ERROR] Program::Link> Not all shaders compiled");
    cap.lines.clear();
    // The failed version has been seen, so the unchanged file is not compiled again and its errors
    // are not logged a second time.
    EXPECT_FALSE(program->Use(true));
    EXPECT_FALSE(program->Use(false));
    EXPECT_TRUE(cap.lines.empty());

    writeAged(frag, colourFrag("0, 0, 1, 1"), 30s);
    ASSERT_TRUE(program->Use(true));
    std::vector<uint8_t> px = draw();
    savePng("tbgl_reload.png", px, kSize, kSize);
    EXPECT_EQ(firstOther(px, {0, 0, 255, 255}), "");
}

TEST_F(ReloadGL, UnchangedFilesKeepTheProgramAndItsUniforms)
{
    // Written before the program exists, so this is the first version it loads.
    writeAged(frag, "#version 330 core\nuniform vec4 colour;\nout vec4 o;\nvoid main() { o = colour; }\n", 60s);
    program = Program::CreateFromVertFragFiles(vert, frag);
    ASSERT_TRUE(program->Use(true));
    program->setUniform4f("colour", 0, 0, 1, 1);
    // A relink would reset the uniform to zero.
    ASSERT_TRUE(program->Use(true));
    EXPECT_EQ(firstOther(draw(), {0, 0, 255, 255}), "");
}

TEST_F(ReloadGL, FileSystemErrorsDuringReloadCountAsUnchanged)
{
    program = Program::CreateFromVertFragFiles(vert, frag);
    ASSERT_TRUE(program->isLinked());

    // From here on, asking about the file gives an error instead of an answer, and the program
    // must keep drawing the red it already has.
    makeLoop(frag);
    // Starts false, so a true result can only come from the call.
    bool used = false;
    ASSERT_NO_THROW(used = program->Use(true));
    EXPECT_TRUE(used);
    EXPECT_EQ(firstOther(draw(), {255, 0, 0, 255}), "");

    // The looping path has to go first, so that the new version is written as a plain file.
    std::filesystem::remove(frag);
    writeAged(frag, colourFrag("0, 1, 0, 1"), 50s);
    ASSERT_TRUE(program->Use(true));
    EXPECT_EQ(firstOther(draw(), {0, 255, 0, 255}), "");
}

TEST_F(ReloadGL, LinkFailureNamesTheFiles)
{
    writeAged(vert, "#version 330 core\nout vec3 v;\nvoid main() { v = vec3(1); gl_Position = vec4(0); }\n", 60s);
    writeAged(frag, "#version 330 core\nin vec4 v;\nout vec4 o;\nvoid main() { o = v; }\n", 60s);
    AppmsgCapture cap;
    program = Program::CreateFromVertFragFiles(vert, frag);
    EXPECT_FALSE(program->isLinked());
    // Keeps the size() - 3 below from wrapping around, size() being unsigned.
    ASSERT_GE(cap.lines.size(), 4u);
    EXPECT_EQ(cap.lines[cap.lines.size() - 3], "[ERROR] Link failed");
    EXPECT_EQ(cap.lines[cap.lines.size() - 2], "        Sh(" + vert.string() + ")");
    EXPECT_EQ(cap.lines.back(), "        Sh(" + frag.string() + ")");
}
