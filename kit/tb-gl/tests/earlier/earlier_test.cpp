// The earlier interface without a GL context: info-log lines, shader
// sources and their change detection, glyph layout over a fixed font, and
// the older logging base.
#include "../AppmsgCapture.h"
#include "../TempDir.h"
#include "../ThroughTable.h"
#include "tb-gl/ErrorList.h"
#include "tb-gl/Font.h"
#include "tb-gl/Shader.h"
#include "tb-gl/ShaderStorage.h"
#include "tb/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

using tb::glsl::e_error;
using tb::glsl::ErrorList;
using tb::glsl::ShaderFile;
using tb::glsl::ShaderType;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A new last-write time, same bytes: what an editor that saves unchanged
// text does.
void touch(const std::string& path, long seconds)
{
    // utimensat takes the access time first and the last-write time second. The second carries 123
    // nanoseconds, so the recorded time is not a whole second.
    const timespec times[2] = {{seconds, 0}, {seconds, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

// --- Info logs

TEST(EarlierErrorList, LogLinesGiveSourceLineAndType)
{
    struct Case {
        std::string text;
        int source, line, type;
    };
    const std::string longLine = "4(" + std::string(600, '9') + ") : error";
    const Case cases[] = {
        {"0(12) : error C0000: syntax error", 0, 12, 1},
        {"0(3) : warning C7050: \"x\" might be used before being initialized", 0, 3, 2},
        {"0(3) : WARNING C7050: upper case", 0, 3, 2},
        {"0(3) : WaRnInG C7050: mixed case", 0, 3, 2},
        {"ERROR: 0:12: 'x' : undeclared identifier", 0, 0, 0},
        {"0(9)", 0, 9, 0},
        {"2(7 : error without its parenthesis", 2, 0, 0},
        // Mesa's lines: source, line and column.
        {"0:12(3): error: `x' undeclared", 0, 12, 1},
        {"0:7(10): warning: `y' used uninitialized", 0, 7, 2},
        {"1:4(2): error: syntax error, unexpected IDENTIFIER", 1, 4, 1},
        // Longer than the working copy: cut, never written past.
        {longLine, 4, 0, 0},
    };
    for (const Case& c : cases) {
        // ParseLine gets a writable pointer, so each case works on its own copy. Comparing it with
        // c.text afterwards shows that parsing leaves the caller's text whole, terminator
        // included.
        std::string text = c.text;
        // The nines match no expected value in the table. A field that ParseLine failed to write
        // would therefore show up, even in the cases where nothing is recognised and all three
        // must become 0.
        e_error e{text.data(), 9, 9, 9};
        EXPECT_EQ(ErrorList::ParseLine(&e), 0) << c.text;
        EXPECT_EQ(e.source, c.source) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.type, c.type) << c.text;
        EXPECT_EQ(std::string(e.text), c.text);
    }
    // A null entry and shader handle 0 both give the code 0x10000000 instead of 0, and the refused
    // Fill leaves the list empty, so asking it for an entry returns null.
    EXPECT_EQ(ErrorList::ParseLine(nullptr), 0x10000000);
    ErrorList list;
    EXPECT_EQ(list.Fill(0, 1), 0x10000000);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetByType(0, 1), nullptr);
}

// --- Sources

TEST(EarlierShaderFile, SuffixesNameTheStageAsWritten)
{
    struct Case {
        const char* path;
        const char* extension;
        ShaderType type;
    };
    // The suffix must match in case: ".fs" names a stage and ".FS" does not. A dot in a folder
    // name counts too: for "build.new/blur_vert.glsl" the suffix starts inside the folder, so no
    // stage is found although the file name ends in "_vert.glsl".
    const Case cases[] = {
        {"shaders/blur.vert.glsl", ".vert.glsl", ShaderType::Vertex},
        {"shaders/blur_frag.glsl", "_frag.glsl", ShaderType::Fragment},
        {"shaders/blur.glsl", "", ShaderType::None},
        {"shaders/blur.FS", ".FS", ShaderType::None},
        {"shaders/blur.fs", ".fs", ShaderType::Fragment},
        {"shaders/blur.tes", ".tes", ShaderType::TessEvaluation},
        {"build.new/blur_vert.glsl", ".new/blur_vert.glsl", ShaderType::None},
        {"blur", "", ShaderType::None},
        {"", "", ShaderType::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShaderFile::GetExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(ShaderFile::GetTypeByFilePath(c.path), c.type) << c.path;
    }
}

TEST(EarlierShader, SourcesRefuseWhatCannotBeCompiled)
{
    tb::glsl::Shader s;
    // An empty path is refused outright, but a path that cannot be opened is accepted: ".frag"
    // still settles the type, and the storage exists with an empty source path. Callers therefore
    // can't take true to mean that text was read.
    EXPECT_FALSE(s.File("", ShaderType::None));
    EXPECT_EQ(s.storage, nullptr);
    EXPECT_TRUE(s.File("no/such/folder/blur.frag", ShaderType::None));
    EXPECT_EQ(s.type, ShaderType::Fragment);
    ASSERT_NE(s.storage, nullptr);
    EXPECT_EQ(s.storage->getSrcPath(), "");
    // Plain text has no suffix to take a stage from, so ShaderType::None is refused. The name is
    // set all the same, and the storage left by the File call above is gone.
    EXPECT_FALSE(s.Text("void main() {}", ShaderType::None));
    EXPECT_EQ(s.name, "void main() {}");
    EXPECT_EQ(s.storage, nullptr);
    // The test program's own resource 100, looked up under "GLSL".
    EXPECT_TRUE(s.Resource(100, ShaderType::Vertex, "", nullptr));
    int length = 0;
    const char* text = s.storage->GetContent(&length);
    EXPECT_GT(length, 0);
    // The 17 characters of "#version 330 core" are compared by count, since the text goes on after
    // them.
    EXPECT_EQ(std::string(text, 17), "#version 330 core");
    // A resource type that matches nothing is still accepted, like the missing file above; only
    // the empty source code tells that nothing was found.
    EXPECT_TRUE(s.Resource(100, ShaderType::Vertex, "OTHER", nullptr));
    EXPECT_EQ(s.storage->getSrcCode(), "");
}

TEST(EarlierShaderFile, ChangesAreTheLastWriteTimeOrAFileGone)
{
    TempDir dir;
    const std::string path = (dir.path() / "a.frag").string();
    {
        // The temporary stream is flushed and closed at the end of this statement. That must
        // happen before touch, because a later write would replace the time set there.
        std::ofstream(path) << "first";
    }
    // The time is fixed before ShaderFile first reads the file, so the record holds 1000000
    // seconds. The later touch with 1000001 then differs for certain, however fast the test runs.
    touch(path, 1000000);
    AppmsgCapture log;
    ShaderFile f(path);
    EXPECT_EQ(f.getSrcCode(), "first");
    EXPECT_FALSE(f.HasChanged());
    // Reading again (as every compile does) is no change.
    f.GetContent(nullptr);
    f.GetContent(nullptr);
    EXPECT_FALSE(f.HasChanged());
    EXPECT_TRUE(log.lines.empty());

    touch(path, 1000000 + 1);
    EXPECT_TRUE(f.HasChanged());
    EXPECT_TRUE(f.HasChanged()) << "only a read renews the recorded time";
    EXPECT_TRUE(contains(log.lines, "Change> ShaderFile(" + path + ") has changed"));
    f.GetContent(nullptr);
    EXPECT_FALSE(f.HasChanged());

    // An emptied file keeps the text read last.
    {
        // Opening with trunc and closing at once leaves a file of 0 bytes. The read that follows
        // must return the earlier text and its length, 5 for "first", not the file's present size.
        std::ofstream(path, std::ios::trunc);
    }
    int length = 0;
    EXPECT_STREQ(f.GetContent(&length), "first");
    EXPECT_EQ(length, 5);

    std::filesystem::remove(path);
    log.lines.clear();
    EXPECT_TRUE(f.HasChanged());
    EXPECT_TRUE(f.HasChanged());
    // There is one line for each of the two HasChanged calls: a missing file is reported at every
    // ask, not just at the first. The text read before the removal stays available.
    EXPECT_EQ(log.lines, std::vector<std::string>(2, "Change> ShaderFile(" + path + ") : Cannot open file"));
    EXPECT_STREQ(f.GetContent(nullptr), "first");

    // Missing when opened: never picked up later, changed at every ask.
    ShaderFile late(path);
    {
        // The file appears only after `late` was constructed without it. The message below has
        // nothing between its parentheses, so the path was not kept, which is why the new file is
        // not found.
        std::ofstream(path) << "late";
    }
    log.lines.clear();
    EXPECT_TRUE(late.HasChanged());
    EXPECT_EQ(log.lines, std::vector<std::string>{"Change> ShaderFile() : Cannot open file"});
    EXPECT_STREQ(late.GetContent(nullptr), "");
}

// --- Layout

namespace {

// Every visible code 6 pixels wide and 10 apart, its top 8 above the
// baseline; the space 5 apart. Pixel height 10, ascent 8, descent -2.
tb::gl::Font fixedFont()
{
    // The font is filled in by hand instead of being loaded, so positions in the layout tests can
    // be worked out on paper. With y growing downwards, a visible glyph's top is its baseline
    // minus 8: -8 on the first line and 10 - 8 = 2 on the second.
    tb::gl::Font f;
    f.scale = 1;
    f.ascent = 8;
    f.descent = -2;
    f.pixelHeight = 10;
    // Both ends of the range are included and the glyphs are appended in code order, without gaps.
    for (int code = f.firstCode; code <= f.lastCode; ++code) {
        tb::gl::e_fontglyph g;
        g.code = code;
        g.yoff = -8;
        g.xadvance = code == 32 ? 5 : 10;
        g.tsize[0] = code == 32 ? 0 : 6;
        g.tsize[1] = code == 32 ? 0 : 8;
        f.glyphs.push_back(g);
    }
    f.ok = true;
    return f;
}

// x and y are the glyph's top left corner and w is its width after layout. Spaces and tabs take up
// the room they fill (5 for a plain space, more when stretched), while line feeds and the entry at
// the text's end have width 0.
struct GlyphAt {
    int charIndex;
    float x, y, w;
};

// lastIndex is inclusive and names the space, line feed or end entry that closes the line, or the
// last letter when a word was split. The width runs to that entry's left edge: "ab " gives 10 + 10
// = 20 without its space, and a split "abc" also gives 20. It is the width before justification.
struct LineOf {
    int firstIndex, lastIndex;
    float baseline, width;
};

struct LayoutCase {
    const char* what;
    std::string text;
    float maxWidth;
    unsigned align;
    float tab;
    std::vector<LineOf> lines;
    std::vector<GlyphAt> glyphs;  // those checked
};

} // namespace

// Alignment 1 centres, 2 puts lines to the right, 3 and 4 justify. A line of width 20 in 25 is
// centred by (25 - 20) / 2 = 2.5, and in 50 it moves right by 30.
TEST(EarlierLayout, WrapsBreaksAlignsAndJustifies)
{
    // In the justified cases letters are packed at their width of 6 and the gap takes the rest: 60
    // - 4 * 6 = 36, so the space of "aa bb" lies at 12 and the last b at 48 + 6 = 54. With 3, a
    // line that a line feed ends keeps its natural places (its last f at 35); with 4 it is
    // stretched as well.
    const LayoutCase cases[] = {
        {"wrap before d", "ab cd", 40, 0, 100, {{0, 2, 0, 20}, {3, 5, 10, 20}},
         {{2, 20, -8, 5}, {3, 0, 2, 6}, {4, 10, 2, 6}}},
        {"overlong word", "abcdefgh", 25, 0, 100, {{0, 2, 0, 20}, {3, 5, 10, 20}, {6, 8, 20, 20}},
         {{2, 20, -8, 6}, {3, 0, 2, 6}, {8, 20, 12, 0}}},
        {"final line feed", "ab\n", 100, 0, 100, {{0, 2, 0, 20}}, {{2, 20, -8, 0}}},
        {"CR LF", "ab\r\ncd", 100, 0, 100, {{0, 2, 0, 20}, {3, 3, 10, 0}, {4, 6, 20, 20}}, {{4, 0, 12, 6}}},
        {"tab at 30", "abc\tx", 1000, 0, 100, {{0, 5, 0, 110}}, {{3, 30, -8, 70}, {4, 100, -8, 6}}},
        {"tab of width 0", "abc\tx", 1000, 0, 0, {{0, 5, 0, 40}}, {{3, 30, -8, 0}, {4, 30, -8, 6}}},
        {"justify 3, paragraph ended", "aa bb cc dd ee ff\n", 60, 3, 100,
         {{0, 5, 0, 45}, {6, 11, 10, 45}, {12, 17, 20, 45}},
         {{0, 0, -8, 6}, {2, 12, -8, 36}, {4, 54, -8, 6}, {5, 60, -8, 0}, {16, 35, 12, 6}}},
        {"justify 3, last line open", "aa bb cc dd ee ff", 60, 3, 100,
         {{0, 5, 0, 45}, {6, 11, 10, 45}, {12, 17, 20, 45}}, {{4, 54, -8, 6}, {16, 54, 12, 6}}},
        {"justify 4", "aa bb cc dd ee ff\n", 60, 4, 100, {{0, 5, 0, 45}, {6, 11, 10, 45}, {12, 17, 20, 45}},
         {{4, 54, -8, 6}, {16, 54, 12, 6}}},
        // The line after an overlong word is centred on its own; the
        // overlong word's line keeps its place.
        {"centred after an overlong word", "abcd xy", 25, 1, 100, {{0, 2, 0, 20}, {3, 4, 10, 10}, {5, 7, 20, 20}},
         {{0, 2.5f, -8, 6}, {2, 22.5f, -8, 6}, {3, 7.5f, 2, 6}, {5, 2.5f, 12, 6}, {6, 12.5f, 12, 6}}},
        {"right aligned", "ab", 50, 2, 100, {{0, 2, 0, 20}}, {{0, 30, -8, 6}, {1, 40, -8, 6}}},
    };
    tb::gl::Font font = fixedFont();
    for (const LayoutCase& c : cases) {
        // Each case gets a new vector, so neither the tab width nor the glyphs of one case reach
        // the next. The tab width has to be set before Process, which places the glyphs: with
        // stops every 100, a tab at 30 is 70 wide.
        tb::gl::FontGlyphVector v;
        v.setTabPixSize(c.tab);
        ASSERT_TRUE(v.Process(&font, c.maxWidth, 0, 0, 0, 1, 1, c.align, c.text)) << c.what;
        // The sizes must agree before the loop below indexes both lists, so a mismatch ends the
        // test here.
        ASSERT_EQ(v.lines.size(), c.lines.size()) << c.what;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(v.lines[i].firstIndex, c.lines[i].firstIndex) << c.what << " line " << i;
            EXPECT_EQ(v.lines[i].lastIndex, c.lines[i].lastIndex) << c.what << " line " << i;
            EXPECT_FLOAT_EQ(v.lines[i].baseline, c.lines[i].baseline) << c.what << " line " << i;
            EXPECT_FLOAT_EQ(v.lines[i].width, c.lines[i].width) << c.what << " line " << i;
        }
        for (const GlyphAt& g : c.glyphs) {
            const tb::gl::e_fontdglyph d = v.findByCharIndex(g.charIndex);
            EXPECT_FLOAT_EQ(d.x, g.x) << c.what << " glyph " << g.charIndex;
            EXPECT_FLOAT_EQ(d.y, g.y) << c.what << " glyph " << g.charIndex;
            EXPECT_FLOAT_EQ(d.w, g.w) << c.what << " glyph " << g.charIndex;
        }
    }
}

TEST(EarlierLayout, HitTestsAndCaretMoves)
{
    tb::gl::Font font = fixedFont();
    tb::gl::FontGlyphVector v;
    // The ones would remain if calculateBoundindBox left the box alone. An empty layout has to
    // write zeros and return 0.
    float box[4] = {1, 1, 1, 1};
    EXPECT_EQ(v.calculateBoundindBox(box), 0u);
    EXPECT_EQ(std::vector<float>(box, box + 4), std::vector<float>(4, 0.0f));
    EXPECT_FALSE(v.Process(&font, 0, 0, 0, 0, 1, 1, 0, "ab"));
    // The length 3 is given because a plain literal would end at its first NUL and become an empty
    // string. A text that begins with NUL is refused, as are a maximum width of 0 and a null font.
    EXPECT_FALSE(v.Process(&font, 10, 0, 0, 0, 1, 1, 0, std::string("\0ab", 3)));
    EXPECT_FALSE(v.Process(nullptr, 10, 0, 0, 0, 1, 1, 0, "ab"));

    ASSERT_TRUE(v.Process(&font, 40, 0, 0, 0, 1, 1, 0, "ab cd"));  // "ab " and "cd"
    EXPECT_EQ(v.calculateBoundindBox(box), 2u);
    // The box is left, top, right, bottom. The top is the first baseline less the ascent, 0 - 8,
    // the right is the widest line's 20, and the bottom is the second baseline plus the depth
    // below it, 10 + 2 = 12.
    EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{0, -8, 20, 12}));
    int out = 7;
    EXPECT_EQ(v.getLineIndexByPixPos(5, -100, 0, 0), -1);
    EXPECT_EQ(v.getLineIndexByPixPos(5, 100, 0, 0), -2);
    EXPECT_EQ(v.getLineIndexByPixPos(5, 5, 0, 0), 1);
    EXPECT_EQ(v.getCharIndexByPixPos(5, -100, 0, 0, out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(v.getCharIndexByPixPos(5, 100, 0, 0, out), int(v.size()));
    // The a starts at 0 and the b at 10, so x = 8 still belongs to the a. On the second line the
    // same x gives index 3, the c.
    EXPECT_EQ(v.getCharIndexByPixPos(8, -3, 0, 0, out), 0);
    EXPECT_EQ(v.getCharIndexByPixPos(8, 5, 0, 0, out), 3);
    // From the second-to-last glyph's left edge on: the line's last.
    EXPECT_EQ(v.getCharIndexByPixPos(12, -3, 0, 0, out), 2);
    EXPECT_EQ(v.getCharIndexByPixPos(12, 5, 0, 0, out), 5);

    // A vertical move keeps the column: index 4 is column 1 of the second line and goes up to
    // index 1. Where there is no line to go to, the index comes back unchanged, as does the
    // out-of-range 99 below.
    EXPECT_EQ(v.jumpToLine(0, 1), 3);
    EXPECT_EQ(v.jumpToLine(4, -1), 1);
    EXPECT_EQ(v.jumpToLine(0, -1), 0);
    EXPECT_EQ(v.jumpToLine(4, 1), 4);
    EXPECT_EQ(v.jumpToBeginOfLine(4), 3);
    EXPECT_EQ(v.jumpToEndOfLine(0), 2);
    EXPECT_EQ(v.jumpToEndOfLine(99), 99);
    float caret[2];
    EXPECT_EQ(v.getCaretPos(caret, 4), caret);
    EXPECT_EQ(std::vector<float>(caret, caret + 2), (std::vector<float>{10, 10}));

    // After a final line feed the caret at the text's end lies behind the
    // line feed, on the last line with text.
    ASSERT_TRUE(v.Process(&font, 100, 0, 0, 0, 1, 1, 0, "ab\n"));
    // There are three entries, a, b and the line feed, with no extra end entry. Caret index 3
    // therefore lies one past the last glyph and must still get a position.
    EXPECT_EQ(v.size(), 3u);
    v.getCaretPos(caret, 3);
    EXPECT_EQ(std::vector<float>(caret, caret + 2), (std::vector<float>{20, 0}));

    // A copy's lines point into the copy.
    ASSERT_TRUE(v.Process(&font, 40, 0, 0, 0, 1, 1, 0, "ab cd"));
    tb::gl::FontGlyphVector copy = v;
    // Laying out the source again replaces its glyphs. If the copy's line pointers still referred
    // to the source, the checks below would see "zz" or freed memory.
    v.Process(&font, 40, 0, 0, 0, 1, 1, 0, "zz");
    ASSERT_EQ(copy.lines.size(), 2u);
    EXPECT_EQ(copy.lines[1].first, &copy.glyphs[3]);
    EXPECT_EQ(copy.lines[1].first->code, 'c');
}

// --- The older logging base

TEST(EarlierLogBase, SevenOperationsWithACodedError)
{
    struct Named : tb::log::Obj {
        const char* logObjName() const override { return "Named"; }
    };
    std::vector<std::string> lines;
    // Each line starts with 13 characters that come before the bracketed label. They are cut off
    // so that the comparison covers just the label, code, name and message.
    log_Open({}, [&](const char* line) { lines.emplace_back(std::string(line).substr(13)); });
    const Named n;
    // error returns false and ok returns true, so a caller can return the call's result directly.
    // Code 0 prints no "<...>" part, exactly like the overload without a code.
    EXPECT_FALSE(n.error(42, "lost %d", 3));
    EXPECT_FALSE(n.error(0, "plain"));
    EXPECT_FALSE(n.error("text"));
    EXPECT_TRUE(n.ok("done"));
    n.end("over");
    // A null format writes nothing.
    EXPECT_FALSE(n.error(1, nullptr));
    EXPECT_TRUE(n.ok(nullptr));
    EXPECT_EQ(lines, (std::vector<std::string>{"[ERROR] <42> Named : lost 3", "[ERROR] Named : plain",
                                               "[ERROR] Named : text", "[OK] Named : done",
                                               "[END  ] Named : over"}));
    // The callback refers to the local `lines`, so it must be replaced before the test returns.
    log_Open({}, nullptr);
}

// The library's objects write into the application log, not into this
// program's module log nor a log of the library's own that nobody opens.
TEST(EarlierLogBase, LibraryObjectsWriteToTheApplicationLog)
{
    std::vector<std::string> moduleLines;
    log_Open({}, [&](const char* line) { moduleLines.emplace_back(line); });
    {
        AppmsgCapture log;
        tb::glsl::ShaderText source("void main() {}");
        using CodedError = bool (tb::log::Obj::*)(int, const char*, ...) const;
        // error is overloaded, so the cast is needed to pick the form with a code. end is passed
        // without one.
        EXPECT_FALSE(throughTable(source, static_cast<CodedError>(&tb::log::Obj::error), 7, "cannot read %s",
                                  "a.frag"));
        throughTable(source, &tb::log::Obj::end, "done");
        EXPECT_EQ(log.lines, (std::vector<std::string>{"[ERROR] <7> " + std::string(source.logObjName()) +
                                                           " : cannot read a.frag",
                                                       "[END  ] " + std::string(source.logObjName()) + " : done"}));
    }
    // The callback holds a reference to moduleLines and is taken out before that vector goes away.
    // What it gathered until now must be nothing.
    log_Open({}, nullptr);
    EXPECT_TRUE(moduleLines.empty());
}
