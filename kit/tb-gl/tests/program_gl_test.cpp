// Programs built, linked, used and given uniforms in a real GL context.
#include "AppmsgCapture.h"
#include "GLDraw.h"
#include "tb-gl/ShaderStorage.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using namespace tbgltest;
using tb::glsl::Program;

namespace {

// Programs are handed out raw; the tests release them as their users would.
struct ProgramDeleter {
    // Destroy() has to come first, while the object is still alive; unique_ptr skips the deleter
    // for a null pointer, so p needs no check here.
    void operator()(Program* p) const
    {
        p->Destroy();
        delete p;
    }
};
using ProgramPtr = std::unique_ptr<Program, ProgramDeleter>;

// Takes ownership of the raw pointer the factory returns. Sources that do not compile still yield
// a program, and the tests below read the failure from isLinked() and the captured log, not from a
// null pointer.
ProgramPtr fromText(const char* vert, const char* frag)
{
    return ProgramPtr(Program::CreateFromVertFragText(vert, frag));
}

} // namespace

class ProgramGL : public GLDraw {};

TEST_F(ProgramGL, TextProgramDrawsTheColourSetByName)
{
    ProgramPtr p = fromText(kFillVert, kColourFrag);
    ASSERT_TRUE(p->isLinked());
    ASSERT_TRUE(p->Use(false));
    EXPECT_EQ(currentProgram(), static_cast<GLint>(p->getHandle()));

    // The colours are multiples of 51 because 51/255 is 0.2: an 8-bit channel stores 0.2 * 255 =
    // 51 without landing on a neighbour, so the draw can be compared for equality.
    p->setUniform4f("colour", 51 / 255.f, 102 / 255.f, 153 / 255.f, 1.f);
    std::vector<uint8_t> px = draw();
    savePng("tbgl_colour.png", px, kSize, kSize);
    EXPECT_EQ(firstOther(px, {51, 102, 153, 255}), "");

    float other[4] = {1.f, 0.f, 204 / 255.f, 0.f};
    p->setUniform4fv("colour", other, 1);
    EXPECT_EQ(firstOther(draw(), {255, 0, 204, 0}), "");

    // UnUse clears whatever program is current, this one or another.
    ProgramPtr q = fromText(kFillVert, kColourFrag);
    ASSERT_TRUE(q->Use(false));
    p->UnUse();
    EXPECT_EQ(currentProgram(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramGL, TypedSettersReachUniformsOfTheirType)
{
    // Each uniform has to feed the output. The linker may drop one that does not, its location
    // would then be -1 and the ASSERT_GE below would stop the test. The summed value itself is not
    // looked at.
    const char* frag = R"(#version 330 core
uniform float f1; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4;
uniform int i1; uniform ivec2 i2; uniform ivec3 i3;
uniform bool b1; uniform uint u1;
uniform int ia[2]; uniform ivec2 i2a[2]; uniform ivec3 i3a[2]; uniform ivec4 i4a[2];
uniform float fa[2]; uniform vec2 f2a[2]; uniform vec3 f3a[2]; uniform vec4 f4a[2];
uniform mat3 m3; uniform mat3 m3n; uniform mat4 m4;
out vec4 o;
float sum(vec4 v) { return v.x + v.y + v.z + v.w; }
float sum(ivec4 v) { return float(v.x + v.y + v.z + v.w); }
void main()
{
    float s = f1 + sum(vec4(f2, f3.xy)) + f3.z + sum(f4);
    s += sum(ivec4(i1, i2, i3.x)) + float(i3.y + i3.z) + (b1 ? 1.0 : 0.0) + float(u1);
    for (int k = 0; k < 2; ++k) {
        s += float(ia[k]) + sum(ivec4(i2a[k], i3a[k].xy)) + float(i3a[k].z) + sum(i4a[k]);
        s += fa[k] + sum(vec4(f2a[k], f3a[k].xy)) + f3a[k].z + sum(f4a[k]);
    }
    s += sum(vec4(m3[0], m3[1].x)) + sum(vec4(m3n[2], m4[3].x)) + sum(m4[0]) + m4[1].y;
    o = vec4(s);
}
)";
    ProgramPtr p = fromText(kFillVert, frag);
    ASSERT_TRUE(p->isLinked());
    ASSERT_TRUE(p->Use(false));

    int iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float fv[8] = {.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f};
    float m[16];
    // m counts up, so an entry's value is its place in the upload. GL returns matrices column by
    // column, so a transposed mat3 reads 0, 3, 6, 1, 4, 7, 2, 5, 8.
    for (int k = 0; k < 16; ++k)
        m[k] = static_cast<float>(k);

    enum Kind { Float, Int, Uint };
    // One setter call and what GL should hold after it. The closures capture the program and the
    // arrays above by reference, so they may run only inside this test.
    struct Case {
        const char* read;  // the uniform (array element) read back
        std::function<void()> set;
        Kind kind;
        // Its size is also the number of components compared.
        std::vector<double> want;
    };
    // Array rows read element 1, which shows that both count and stride were right: i3a takes
    // three ints per element, so element 1 starts at iv[3] and reads 4, 5, 6. The value for u1
    // lies above 2147483647, the largest a signed int can hold.
    const Case cases[] = {
        {"f1", [&] { p->setUniform1f("f1", 1.25f); }, Float, {1.25}},
        {"f2", [&] { p->setUniform2f("f2", 1, 2); }, Float, {1, 2}},
        {"f3", [&] { p->setUniform3f("f3", 1, 2, 3); }, Float, {1, 2, 3}},
        {"f4", [&] { p->setUniform4f("f4", 1, 2, 3, 4); }, Float, {1, 2, 3, 4}},
        {"i1", [&] { p->setUniform1i("i1", -7); }, Int, {-7}},
        {"i2", [&] { p->setUniform2i("i2", -1, 2); }, Int, {-1, 2}},
        {"i3", [&] { p->setUniform3i("i3", 3, -4, 5); }, Int, {3, -4, 5}},
        {"b1", [&] { p->setUniform1bool("b1", true); }, Int, {1}},
        {"u1", [&] { p->setUniform1ui("u1", 4000000000u); }, Uint, {4000000000.0}},
        {"ia[1]", [&] { p->setUniform1iv("ia", iv, 2); }, Int, {2}},
        {"i2a[1]", [&] { p->setUniform2iv("i2a", iv, 2); }, Int, {3, 4}},
        {"i3a[1]", [&] { p->setUniform3iv("i3a", iv, 2); }, Int, {4, 5, 6}},
        {"i4a[1]", [&] { p->setUniform4iv("i4a", iv, 2); }, Int, {5, 6, 7, 8}},
        {"fa[1]", [&] { p->setUniform1fv("fa", fv, 2); }, Float, {1.5}},
        {"f2a[1]", [&] { p->setUniform2fv("f2a", fv, 2); }, Float, {2.5, 3.5}},
        {"f3a[1]", [&] { p->setUniform3fv("f3a", fv, 2); }, Float, {3.5, 4.5, 5.5}},
        {"f4a[1]", [&] { p->setUniform4fv("f4a", fv, 2); }, Float, {4.5, 5.5, 6.5, 7.5}},
        {"m3", [&] { p->setUniformMat3fv("m3", m, 1, 1); }, Float, {0, 3, 6, 1, 4, 7, 2, 5, 8}},
        // Only the low byte of `transpose` is GL's boolean.
        {"m3n", [&] { p->setUniformMat3fv("m3n", m, 1, 0x100); }, Float, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"m4", [&] { p->setUniformMat4fv("m4", m, 1, 0); }, Float,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        c.set();
        // Checked per row, so a setter that does not match its uniform's type, which GL answers
        // with GL_INVALID_OPERATION, is named by c.read.
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.read;
        // GL is asked directly, not through the program's own cache, so a wrong cached location
        // cannot hide itself.
        const GLint loc = glGetUniformLocation(p->getHandle(), c.read);
        ASSERT_GE(loc, 0) << c.read;
        std::vector<double> got;
        if (c.kind == Float) {
            float v[16] = {};
            glGetUniformfv(p->getHandle(), loc, v);
            got.assign(v, v + c.want.size());
        } else if (c.kind == Int) {
            GLint v[16] = {};
            glGetUniformiv(p->getHandle(), loc, v);
            got.assign(v, v + c.want.size());
        } else {
            // The unsigned query is needed for 4000000000, which a GLint cannot hold; the double
            // in got holds any 32-bit value exactly.
            GLuint v[16] = {};
            glGetUniformuiv(p->getHandle(), loc, v);
            got.assign(v, v + c.want.size());
        }
        EXPECT_EQ(got, c.want) << c.read;
    }
}

TEST_F(ProgramGL, LocationCacheHoldsActiveUniformsAndAsksForTheRest)
{
    // Three kinds of name: a plain uniform, an array, which GL lists as "weights[0]", and a member
    // of a uniform block, which is active but has no location because its value comes from a
    // buffer.
    const char* frag = R"(#version 330 core
uniform vec4 colour;
uniform float weights[3];
layout(std140) uniform Block { vec4 inBlock; };
out vec4 o;
void main() { o = colour * weights[2] + inBlock; }
)";
    ProgramPtr p = fromText(kFillVert, frag);
    ASSERT_TRUE(p->isLinked());
    const GLuint h = p->getHandle();

    // Linking fills the cache with what has a location, under the driver's names.
    ASSERT_EQ(p->uniforms.size(), 2u);
    EXPECT_EQ(p->uniforms.at("colour"), glGetUniformLocation(h, "colour"));
    EXPECT_EQ(p->uniforms.at("weights[0]"), glGetUniformLocation(h, "weights[0]"));
    EXPECT_EQ(p->uniforms.count("inBlock"), 0u);

    // Other names are asked of GL once and kept, unknown ones as -1.
    EXPECT_EQ(p->getUniformLocation("weights[2]"), glGetUniformLocation(h, "weights[2]"));
    EXPECT_EQ(p->getUniformLocation("nothing"), -1);
    EXPECT_EQ(p->uniforms.at("nothing"), -1);
    // Two from linking plus "weights[2]" and "nothing". The count() above does not insert, so
    // "inBlock" is not among them.
    EXPECT_EQ(p->uniforms.size(), 4u);

    // A new link starts a new cache.
    ASSERT_TRUE(p->Link(true));
    EXPECT_EQ(p->uniforms.size(), 2u);
}

TEST_F(ProgramGL, UnlinkedProgramLeavesTheCurrentOneAlone)
{
    ProgramPtr good = fromText(kFillVert, kColourFrag);
    ProgramPtr bad;
    {
        AppmsgCapture quiet;
        bad = fromText(kFillVert, "#version 330 core\nnot glsl");
    }
    ASSERT_TRUE(good->Use(false));
    // The location must be 0 because the glGetUniformfv below reads location 0 directly.
    ASSERT_EQ(good->getUniformLocation("colour"), 0);
    good->setUniform4f("colour", 0.25f, 0.5f, 0.75f, 1.f);

    EXPECT_FALSE(bad->Use(false));
    EXPECT_EQ(currentProgram(), static_cast<GLint>(good->getHandle()));
    EXPECT_EQ(bad->getUniformLocation("colour"), -1);
    // good is still current, so a setter that wrote to location 0 instead of -1 would turn its
    // colour red here.
    bad->setUniform4f("colour", 1.f, 0.f, 0.f, 0.f);
    float v[4] = {};
    glGetUniformfv(good->getHandle(), 0, v);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.f}));
}

TEST_F(ProgramGL, CompileFailureIsReportedLineByLine)
{
    // A warning and errors, so the driver's log has several lines.
    const char* broken = R"(#version 330 core
#extension GL_ORX_no_such_extension : warn
out vec4 o;
void main()
{
    o = undefinedColour;
    o += vec4(missing);
}
)";
    // The wording of a compile log differs between drivers, so the expected lines come from the
    // driver's own log for this same source.
    const std::vector<std::string> driverLog = driverCompileLog(GL_FRAGMENT_SHADER, broken);
    ASSERT_FALSE(driverLog.empty());

    AppmsgCapture cap;
    ProgramPtr p = fromText(kFillVert, broken);
    EXPECT_FALSE(p->isLinked());
    EXPECT_FALSE(p->Use(false));
    EXPECT_EQ(currentProgram(), 0);

    // The expected order is one header for the failed stage, the driver's lines, then the refusal
    // to link. The vertex stage compiled and adds nothing. "file=" is empty because the source
    // came from text.
    std::vector<std::string> want{"[ERROR] Compile (Fragment) (file=)"};
    for (const std::string& line : entryLines(driverLog, ""))
        want.push_back(line);
    want.push_back("[ERROR] Program::Link> Not all shaders compiled");
    EXPECT_EQ(cap.lines, want);

    // The vertex stage compiled; the fragment stage keeps its parsed log.
    tb::glsl::Shader* vert = p->shaders.Get(0);
    tb::glsl::Shader* frag = p->shaders.Get(1);
    EXPECT_NE(vert->GetHandle(), 0u);
    EXPECT_EQ(vert->errors, nullptr);
    EXPECT_EQ(frag->GetHandle(), 0u);
    ASSERT_NE(frag->errors, nullptr);
    tb::glsl::ErrorList& errors = *frag->errors;
    EXPECT_EQ(errors.GetCount(), static_cast<int>(driverLog.size()));
    // Two unknown names give at least two errors; a driver may add more lines of its own.
    EXPECT_GE(errors.GetErrorCount(), 2);
    EXPECT_EQ(errors.GetWarningCount(), 1);
    // The first argument counts within a type, the second is the type: 2 for warnings, 1 for
    // errors, 0 for the remaining lines. With a single warning, index 1 of type 2 is null, while
    // index 1 of type 1 is the second error.
    ASSERT_NE(errors.GetByType(0, 2), nullptr);
    EXPECT_NE(std::string(errors.GetByType(0, 2)->text).find("GL_ORX_no_such_extension"), std::string::npos);
    EXPECT_EQ(errors.GetByType(1, 2), nullptr);
    EXPECT_NE(std::string(errors.GetByType(1, 1)->text).find("missing"), std::string::npos);
    EXPECT_EQ(errors.GetCountByType(0) + errors.GetErrorCount() + errors.GetWarningCount(), errors.GetCount());
    EXPECT_EQ(errors.logLength, static_cast<int>(std::string(errors.log).size()));
}

TEST_F(ProgramGL, UncheckedCompileKeepsABrokenShader)
{
    tb::glsl::Shader s;
    ASSERT_TRUE(s.Text("#version 330 core\nnot glsl", tb::glsl::ShaderType::Fragment));
    AppmsgCapture cap;
    // false skips the status check: the call reports success, the object stays and no error list
    // is made, although the source is not GLSL.
    EXPECT_TRUE(s.Compile(false));
    EXPECT_NE(s.GetHandle(), 0u);
    EXPECT_EQ(s.errors, nullptr);
    // Checking the same source drops the object and keeps the parsed log instead.
    EXPECT_FALSE(s.Compile(true));
    EXPECT_EQ(s.GetHandle(), 0u);
    EXPECT_NE(s.errors, nullptr);
    // The first captured line belongs to the checked compile, so the unchecked one before it
    // logged nothing.
    EXPECT_EQ(cap.lines.at(0), "[ERROR] Compile (Fragment) (file=)");
}

TEST_F(ProgramGL, LinkFailureIsReportedWithItsSources)
{
    // Each stage compiles; they disagree on the type of what they share.
    const char* vert = "#version 330 core\nout vec3 shared_;\nvoid main() { shared_ = vec3(1); gl_Position = vec4(0); }\n";
    // A vec4 against the vertex stage's vec3 is legal in each stage alone and an error for the
    // linker.
    const char* frag = "#version 330 core\nin vec4 shared_;\nout vec4 o;\nvoid main() { o = shared_; }\n";

    AppmsgCapture cap;
    ProgramPtr p = fromText(vert, frag);
    ASSERT_FALSE(p->isLinked());
    EXPECT_EQ(p->getHandle(), 0u);
    ASSERT_GT(p->errors.GetCount(), 0);

    std::vector<std::string> linkLog;
    for (int i = 0; i < p->errors.GetCount(); ++i)
        linkLog.emplace_back(p->errors.GetText(i));
    EXPECT_EQ(linkLog, splitLines(p->errors.log));

    std::vector<std::string> want{"[ERROR] Program::Link: (2)"};
    for (const std::string& line : entryLines(linkLog, "^:O"))
        want.push_back(line);
    want.push_back("[ERROR] Link failed");
    // One line per shader; the parentheses are empty because text sources have no path.
    want.push_back("        Sh()");
    want.push_back("        Sh()");
    EXPECT_EQ(cap.lines, want);

    // The shaders keep their objects; a relink that fails again reports again.
    EXPECT_NE(p->shaders.Get(0)->GetHandle(), 0u);
    cap.lines.clear();
    EXPECT_FALSE(p->Link(true));
    EXPECT_EQ(cap.lines, want);
}

TEST_F(ProgramGL, ResourceSourcesCompileFromTheProgramsOwnResources)
{
    std::ifstream in(TBGL_TEST_DATA "/colour.frag", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    tb::glsl::ShaderResource res(101, "", nullptr);
    EXPECT_EQ(res.getSrcCode(), file.str());

    // Resource 100 gives the vertex source and 101 the fragment source just compared with
    // colour.frag.
    ProgramPtr p(Program::CreateFromVertFragResources(100, 101, "", nullptr));
    ASSERT_TRUE(p->isLinked());
    EXPECT_EQ(p->shaders.Get(0)->name, "resource:");
    ASSERT_TRUE(p->Use(false));
    p->setUniform4f("colour", 0.f, 1.f, 0.f, 1.f);
    EXPECT_EQ(firstOther(draw(), {0, 255, 0, 255}), "");

    AppmsgCapture cap;
    // The same ids under another type yield no usable source. A program is still returned, and the
    // vertex stage is the first to report.
    ProgramPtr wrongType(Program::CreateFromVertFragResources(100, 101, "PNG", nullptr));
    EXPECT_FALSE(wrongType->isLinked());
    ASSERT_FALSE(cap.lines.empty());
    EXPECT_EQ(cap.lines.front(), "[ERROR] Compile (Vertex) (file=)");
}
