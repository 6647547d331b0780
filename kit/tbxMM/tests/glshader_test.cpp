/*
 * Builds shader programs from files and from text in a live GL context, draws with them and reads
 * a pixel back to prove which source is in use. ShaderTest supplies the context, a temporary
 * folder and drawQuad; the frag helpers vary only the colour in the source, so a changed pixel
 * means a rebuilt program. The tests rewrite a fragment file, move its modification time and
 * expect the next Use to relink. The log tests feed compiler messages as plain strings and check
 * how source, line and kind are read from them.
 */
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGLSL.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbxMM/tbxGL_Shader.h"
#include "tbx_64/appmsg.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

const char* kVert120 = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
// rgb is GLSL text such as "1.0, 0.0, 0.0", pasted into vec4(). Alpha comes from u_alpha, which is
// 0 after a link, so a test sets it to 1.0 before it expects a word ending in FF.
std::string frag120(const char* rgb)
{
    return std::string("#version 120\nuniform float u_alpha;\nvoid main() { gl_FragColor = vec4(") + rgb +
           ", u_alpha); }\n";
}
const char* kVert450 = "#version 450 compatibility\nvoid main() { gl_Position = ftransform(); }\n";
std::string frag450(const char* rgb)
{
    // The terms multiplied by 0.0 refer to tint and m without adding to the colour. Under std140
    // tint takes bytes 0 to 15 and m four columns of 16 bytes, which gives the offset 16 and the
    // size 80 checked further down.
    return std::string("#version 450 compatibility\nlayout(std140) uniform Tint { vec4 tint; mat4 m; };\n"
                       "uniform float u_gain;\nout vec4 colour;\nvoid main() { colour = vec4(") +
           rgb + ", 1.0) * u_gain + tint * 0.0 + m[0] * 0.0; }\n";
}

// A new modification time, as an editor's save gives one.
void touch(const std::string& path, long seconds)
{
    // The first entry is the access time and the second the modification time. A failed assertion
    // here leaves only this helper, and the calling test runs on.
    timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

class ShaderTest : public TbxGLTest {
protected:
    void SetUp() override
    {
        TbxGLTest::SetUp();
        // A skip in the base SetUp returns only from that function, so control comes back here
        // even when the test is skipped. The check keeps tbxGL_Init from running in that case.
        if (!IsSkipped())
            tbxGL_Init();
    }
    uint32_t drawQuad()
    {
        // Expects the program under test to be in use already. The quad covers the whole 4×4
        // target, so the pixel at (2, 2) lies well inside it.
        target(4, 4);
        tbxGL_FillRect(0, 0, 4, 4);
        return px(2, 2);
    }
    orx::test::TempFolder dir_{"glshader"};
};

} // namespace

TEST_F(ShaderTest, ArbProgramsBuildAndRelinkWhenAFileIsTouched)
{
    dir_.write("P.vert", kVert120);
    dir_.write("P.frag", frag120("1.0, 0.0, 0.0"));
    // On a case-sensitive file system these are two more files. The lookup in the other letter
    // case therefore cannot fail merely because a file is absent.
    dir_.write("p.vert", kVert120);
    dir_.write("p.frag", frag120("1.0, 0.0, 0.0"));
    const std::string v = (dir_ / "P.vert").string(), f = (dir_ / "P.frag").string();
    CtbxGL_ShaderProgramList list;
    CtbxGL_ShaderProgram* prog = list.AddFromFiles(v.c_str(), f.c_str());
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(list.AddFromFiles((dir_ / "p.vert").string().c_str(), (dir_ / "p.frag").string().c_str()), prog)
        << "the same paths in other letter cases";
    // One missing file of the pair refuses the whole program, and the count of 1 on the next line
    // shows that nothing was added for it.
    EXPECT_EQ(list.AddFromFiles((dir_ / "none.vert").string().c_str(), f.c_str()), nullptr);
    EXPECT_EQ(list.GetCount(), 1);

    ASSERT_EQ(prog->Use(), 0);
    EXPECT_EQ(prog->varSetUniform1f("u_alpha", 1.0f), 0);
    // An unknown uniform name reports 0x10000000, the failure value these tests expect throughout,
    // while 0 means success.
    EXPECT_EQ(prog->varSetUniform1f("u_missing", 1.0f), 0x10000000);
    EXPECT_EQ(prog->GetUniformPos(nullptr), -1);
    EXPECT_EQ(drawQuad(), 0xFF0000FF);
    EXPECT_EQ(list.CheckForFilesChange(), 0);

    dir_.write("P.frag", frag120("0.0, 0.0, 1.0"));
    // A rewrite straight after the first write could leave a time too close to tell apart. A fixed
    // time far from the present makes the change certain.
    touch(f, 2000000000);
    EXPECT_EQ(list.CheckForFilesChange(), 1);
    ASSERT_EQ(prog->Use(), 0) << "rebuilds from the same paths";
    // Linking resets uniforms to 0, so the alpha has to be set again; without this the last byte
    // of the pixel would not be FF.
    prog->varSetUniform1f("u_alpha", 1.0f);
    EXPECT_EQ(drawQuad(), 0x0000FFFF);
    prog->UnUse();
    EXPECT_EQ(prog->CheckForFilesChange(), 0) << "the rebuild read the new time";

    CtbxGL_GeometryShader geo;
    ASSERT_EQ(geo.Create(), 0);
    // Starts at 0, so a query that writes nothing fails the comparison below.
    GLint type = 0;
    glGetObjectParameterivARB(geo.object, GL_OBJECT_SUBTYPE_ARB, &type);
    EXPECT_EQ(type, GL_GEOMETRY_SHADER_ARB);
    geo.Destroy();
    prog->Destroy();
    // The list goes out of scope after this, so its destructor must not free the program again.
    delete prog;
}

TEST_F(ShaderTest, InfoLogLinesAreRecordedByLine)
{
    LogCapture logs;
    const char* log =
        "0:12(3): error: `foo' undeclared\n"
        "0:14(1): warning: unused\n"
        "ERROR (12) error here\n"
        "no parentheses here\n"
        "(-1) minus one is not a line\n"
        "far ( 123456789012345) too far\n";
    // Returns the number of errors, not of recorded lines: two errors and one warning make 2 here
    // and 3 in the line count. The last three lines of the log are not recorded.
    EXPECT_EQ(tbxGL_ShaderErrorText(log), 2);
    ASSERT_EQ(tbxGL_ShaderGetErrorLineCount(), 3);
    EXPECT_EQ(tbxGL_ShaderGetErrorLine(0), 12) << "Mesa's source:line(column) form";
    EXPECT_EQ(tbxGL_ShaderGetErrorLine(1), 14);
    EXPECT_EQ(tbxGL_ShaderGetErrorLine(2), 12);
    EXPECT_STREQ(tbxGL_ShaderGetErrorString(2), "ERROR (12) error here");
    EXPECT_EQ(tbxGL_ShaderGetErrorString(5), nullptr);
    EXPECT_EQ(tbxGL_ShaderGetErrorLine(5), 0);
    EXPECT_NE(logs.lines.find("[SHADER ERROR] (#0) > 0:12(3): error: `foo' undeclared"), std::string::npos);
    EXPECT_NE(logs.lines.find("[SHADER WARNING] > 0:14(1): warning: unused"), std::string::npos);
    // The number after # counts errors alone. This line is entry 2 of the record but error #1,
    // because the warning between them takes no number.
    EXPECT_NE(logs.lines.find("[SHADER ERROR] (#1) > ERROR (12) error here"), std::string::npos);
    EXPECT_NE(logs.lines.find("\nno parentheses here\n"), std::string::npos);

    // Two layouts are covered: source(line), as in 0(7), and source:line(column), as in 0:12(3).
    // Type is 1 for an error, 2 for a warning and 0 for neither. With an unclosed parenthesis the
    // source is still read, but line and type stay 0 even though the text says error.
    const struct {
        const char* text;
        int source, line, type;
    } rows[] = {
        {"0(7) : warning C7011: implicit cast", 0, 7, 2},
        {"0:12(3): error: `foo' undeclared", 0, 12, 1},
        {"3:40(10): Warning: something", 3, 40, 2},
        {"2(5): note: nothing", 2, 5, 0},
        {"no parentheses", 0, 0, 0},
        {"1(9 unclosed error", 1, 0, 0},
    };
    for (const auto& r : rows) {
        // The text field wants writable characters, so each literal is copied into a string that
        // outlives the call. The -1 values show that ParseLine sets every field, also where it
        // finds nothing.
        std::string copy = r.text;
        etbxGLSLError e{copy.data(), -1, -1, -1};
        EXPECT_EQ(CtbxGLSLErrorList::ParseLine(&e), 0);
        EXPECT_EQ(e.source, r.source) << r.text;
        EXPECT_EQ(e.line, r.line) << r.text;
        EXPECT_EQ(e.type, r.type) << r.text;
    }
    EXPECT_EQ(CtbxGLSLErrorList::ParseLine(nullptr), 0x10000000);
    CtbxGLSLErrorList list;
    list.FillFromText("0:1(1): error: a\n0:2(1): warning: b\n0:3(1): error: c");
    EXPECT_EQ(list.GetCount(), 2) << "the last line has no line feed";
    EXPECT_EQ(list.GetErrorCount(), 1);
    EXPECT_EQ(list.GetWarningCount(), 1);
    // The index counts within the type: warning 0 is entry 1 of the list. There is no second
    // warning, so index 1 gives null.
    EXPECT_STREQ(list.GetByType(0, 2)->text, "0:2(1): warning: b");
    EXPECT_EQ(list.GetByType(1, 2), nullptr);
}

TEST_F(ShaderTest, GlslProgramsCompileLinkReloadAndListUniforms)
{
    CtbxGLSLProgram bad;
    LogCapture logs;
    // The undeclared name stands on the fourth line of this text, which is the line number
    // expected below.
    const std::string broken = "#version 450 compatibility\nout vec4 c;\nvoid main() {\n  c = undeclared;\n}\n";
    EXPECT_EQ(bad.CreateFromVertFragTextStrings(kVert450, broken.c_str()), 0x10000000);
    EXPECT_EQ(bad.isLoaded(), 0);
    // Shader 0 is the vertex shader and 1 the fragment shader. The one that failed to compile
    // stays in the list so that its errors can be read.
    CtbxGLSLShader* frag = bad.shaders.Get(1);
    ASSERT_NE(frag, nullptr);
    ASSERT_GT(frag->GetErrorCount(), 0);
    EXPECT_EQ(frag->errors->Get(0)->line, 4) << "Mesa's line, not its column";
    EXPECT_EQ(frag->errors->Get(0)->type, 1);
    EXPECT_NE(logs.lines.find("Compile [--mem--]"), std::string::npos);

    dir_.write("a.vert", kVert450);
    dir_.write("a.frag", frag450("0.0, 1.0, 0.0"));
    const std::string fpath = (dir_ / "a.frag").string();
    CtbxGLSLProgram prog;
    EXPECT_EQ(prog.AddVertFile((dir_ / "missing.vert").string().c_str()), nullptr);
    EXPECT_EQ(prog.shaders.GetCount(), 0) << "a missing file leaves the list as it was";
    ASSERT_EQ(prog.CreateFromVertFragFiles((dir_ / "a.vert").string().c_str(), fpath.c_str()), 0);
    ASSERT_EQ(prog.Use(1), 0);
    glUniform1f(prog.GetUniformPos("u_gain"), 1.0f);
    EXPECT_EQ(drawQuad(), 0x00FF00FF);

    const GLuint before = prog.program;
    dir_.write("a.frag", frag450("1.0, 1.0, 0.0"));
    touch(fpath, 2000000000);
    // No separate check is called here: Use(1) itself notices the new file time and relinks before
    // it makes the program current.
    ASSERT_EQ(prog.Use(1), 0);
    EXPECT_NE(logs.lines.find("CHANGES... relink..."), std::string::npos);
    // The location is asked for again because a new link may move it, and the value is set again
    // because the link cleared it.
    glUniform1f(prog.GetUniformPos("u_gain"), 1.0f);
    EXPECT_EQ(drawQuad(), 0xFFFF00FF) << "the new program is current";
    // GL may hand out a freed program name again, so an equal name is accepted as long as the
    // program is linked.
    EXPECT_TRUE(prog.program != before || prog.linked == 1);
    prog.UnUse();
    EXPECT_EQ(prog.unUseCount, 1);

    CtbxGLSLUniformList uniforms;
    ASSERT_EQ(uniforms.Process(&prog), 2) << "the default block and Tint";
    etbxGLSLUNIFORMBLOCK* block = nullptr;
    etbxGLSLUNIFORM* first = uniforms.FindUniformByName("m", &block);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(block, uniforms.GetBlock(0)) << "block members are listed in the default block first";
    // Members of a named block have no location of their own, hence -1. Their layout has to be
    // read from the block's own entry, as is done next.
    EXPECT_EQ(first->location, -1);
    block = uniforms.GetBlock(1);
    EXPECT_STREQ(block->name, "Tint");
    EXPECT_EQ(block->dataSize, 80);
    ASSERT_EQ(block->count, 2);
    // The order of members within a block is up to the driver, so m is picked by name.
    const etbxGLSLUNIFORM* m = std::strcmp(block->uniforms[0].name, "m") ? &block->uniforms[1] : &block->uniforms[0];
    EXPECT_STREQ(m->name, "m");
    EXPECT_EQ(m->type, static_cast<uint32_t>(GL_FLOAT_MAT4));
    EXPECT_EQ(m->offset, 16);
    EXPECT_EQ(m->matrixStride, 16);
    etbxGLSLUNIFORM* gain = uniforms.FindUniformByName("u_gain", &block);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(block, uniforms.GetBlock(0));
    EXPECT_GE(gain->location, 0);
    EXPECT_EQ(uniforms.FindUniformByName("U_GAIN", nullptr), nullptr);

    // Sizes are those of tightly packed values: a 3x2 matrix is 6 floats, 24 bytes. A type outside
    // the table gives "Unknown" and 0.
    const struct {
        uint32_t type;
        const char* text;
        int bytes;
    } types[] = {{0x8B5C, "GL_FLOAT_MAT4", 64}, {0x8B56, "GL_BOOL", 1}, {0x8B67, "GL_FLOAT_MAT3x2", 24},
                 {0x8DC8, "GL_UNSIGNED_INT_VEC4", 16}, {0x1406, "GL_FLOAT", 4}, {0x8B5E, "Unknown", 0}};
    for (const auto& t : types) {
        EXPECT_STREQ(CtbxGLSLUniformList::GetUniformTypeText(t.type), t.text);
        EXPECT_EQ(CtbxGLSLUniformList::GetUniformByteSize(t.type), t.bytes) << t.text;
    }
    prog.shaders.Clear();
    glDeleteProgram(prog.program);
    // Zero is the name GL ignores on deletion, so no stale program name is left in the object.
    prog.program = 0;
    for (int i = 0; i < bad.shaders.GetCount(); ++i)
        bad.shaders.Get(i)->Destroy();
}
