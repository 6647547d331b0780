// The compiled archive against an independent writer and reader (Python
// struct), and the resource instance's lookups in folder and archive mode.
#include "tb-ui/res/Instance.h"
#include "tb-ui/res/ResFile.h"

#include "orx/test/TempFolder.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace tbui::res;
namespace fs = std::filesystem;

namespace {

// Collects app messages while it is in scope, so a test can check the exact error text. The sink
// is given this object's address, so the object must not move, and the destructor puts the
// previous sink back.
struct AppmsgLines {
    AppmsgLines()
    {
        // The text is copied into a string here, so nothing relies on the pointer `l` once the
        // callback returns.
        old = appmsgSetSink([](const char* l, void* u) { static_cast<AppmsgLines*>(u)->lines.push_back(l); }, this);
    }
    ~AppmsgLines() { appmsgSetSink(old); }
    bool has(const std::string& s) const
    {
        for (const std::string& l : lines)
            if (l == s)
                return true;
        return false;
    }
    std::vector<std::string> lines;
    appmsgSink old;
};

std::string slurp(const fs::path& p)
{
    // Binary mode keeps line ends and zero bytes as they are, which the byte comparisons need. A
    // file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spill(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the caller opens the file. An existing file is replaced, which lets a loop reuse one
    // name.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        // fgets takes at most 255 characters at a time; a longer line arrives in pieces and is
        // joined again in `out`.
        while (fgets(buf, sizeof buf, p))
            out += buf;
        // A nonzero exit status fails the running test without stopping it, and the output read so
        // far is still returned.
        EXPECT_EQ(pclose(p), 0) << cmd;
    }
    return out;
}

// The trailing space lets callers append "write" or "read" and the arguments directly.
const std::string kTool = std::string("/usr/bin/python3 ") + TBUI_TOOLS + "/resf_archive.py ";

std::vector<uint8_t> bytesOf(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A header with the given fields and nothing else.
std::string header(const char* magic, uint32_t version, uint32_t count, uint64_t table)
{
    ResFile::e_header h;
    // Zeroing first gives the fields not set below, and any padding, a known value in the bytes
    // returned.
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, magic, 4);
    h.version = version;
    h.count = count;
    h.tablePosition = table;
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

} // namespace

// Checks both directions: the Python reader lists what ResFile wrote, and ResFile opens what
// Python wrote. A mistake shared by ResFile's own writer and reader would pass a plain round trip
// but not this.
TEST(Archive, MatchesTheIndependentWriterByteForByte)
{
    orx::test::TempFolder dir;
    spill(dir / "a", "abc");
    spill(dir / "b", "12345");
    run(kTool + "write " + (dir / "py.resf").string() + " a=" + (dir / "a").string() + " b=" + (dir / "b").string());

    ResFile w;
    std::vector<uint8_t> early;
    EXPECT_FALSE(w.Feed(early, "x")) << "Feed before BeginCreate";
    ASSERT_TRUE(w.BeginCreate(dir / "ours.resf"));
    std::vector<uint8_t> a = bytesOf("abc"), b = bytesOf("12345");
    EXPECT_TRUE(w.Feed(a, "a"));
    EXPECT_TRUE(w.Feed(b, "b"));
    EXPECT_TRUE(w.Finish());
    // Finish ends the writing, so a second Finish and a later Feed must both be refused and leave
    // the file as it was for the comparison below.
    EXPECT_FALSE(w.Finish());
    EXPECT_FALSE(w.Feed(a, "c"));

    std::string ours = slurp(dir / "ours.resf");
    // The 288-byte header, 3 + 5 bytes of data and two table entries of 280 bytes: 288 + 8 + 560 =
    // 856.
    EXPECT_EQ(ours.size(), 856u);
    EXPECT_EQ(ours, slurp(dir / "py.resf"));
    EXPECT_EQ(run(kTool + "read " + (dir / "ours.resf").string() + " " + (dir / "out").string()),
              "a 3 288\nb 5 291\n");

    ResFile r;
    ASSERT_TRUE(r.OpenFromFile(dir / "py.resf"));
    ASSERT_TRUE(r.isOK());
    // The table follows the data: 288 + 3 + 5 = 296.
    EXPECT_EQ(r.header.tablePosition, 296u);
    std::vector<uint8_t> out;
    EXPECT_EQ(r.ReadEntry(out, "b"), 5u);
    EXPECT_EQ(out, b);
}

// Opening and isOK are separate answers. A wrong magic, a wrong version or a header one byte short
// refuses to open, while a count of 0 or one above 1048576 opens but leaves nothing usable, so
// isOK is false in all five cases.
TEST(Archive, HeadersThatOpenEmptyOrNotAtAll)
{
    orx::test::TempFolder dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"count 0", header("RESF", 0x100, 0, 288), true},
        {"count above the limit", header("RESF", 0x100, 1048577, 288), true},
        {"287 bytes", header("RESF", 0x100, 0, 288).substr(0, 287), false},
        {"another magic", header("RESX", 0x100, 0, 288), false},
        {"version 0x101", header("RESF", 0x101, 0, 288), false},
    };
    for (const Case& c : cases) {
        spill(dir / "x.resf", c.bytes);
        ResFile r;
        EXPECT_EQ(r.OpenFromFile(dir / "x.resf"), c.opens) << c.name;
        EXPECT_FALSE(r.isOK()) << c.name;
    }
    ResFile r;
    EXPECT_FALSE(r.OpenFromFile(dir / "missing.resf"));
}

TEST(Archive, LyingTablesAreReadOnlyAsFarAsTheFileHolds)
{
    orx::test::TempFolder dir;
    ResFile::e_entry e[2];
    std::memset(e, 0, sizeof e);
    std::strcpy(e[0].name, "ok");
    e[0].position = 288;
    e[0].compSize = e[0].unCompSize = 4;
    std::strcpy(e[1].name, "long");
    e[1].position = 290;
    e[1].compSize = e[1].unCompSize = 4000;  // runs past the table and the file
    // The count claims the most entries a reader takes; two are there.
    std::string file = header("RESF", 0x100, 1048576, 292) + "data" + std::string(reinterpret_cast<char*>(e), sizeof e);
    // The data starts at 288 and takes 4 bytes, so the table sits at 292 and the file ends at 292
    // + 560 = 852. The second entry claims bytes up to 290 + 4000 = 4290.
    spill(dir / "lie.resf", file);

    ResFile r;
    ASSERT_TRUE(r.OpenFromFile(dir / "lie.resf"));
    EXPECT_EQ(r.entries.size(), 2u);
    std::vector<uint8_t> out;
    EXPECT_EQ(r.ReadEntry(out, "ok"), 4u);
    AppmsgLines log;
    EXPECT_EQ(r.ReadEntry(out, "long"), 0u) << "a short read is no success";
    // The buffer held "data" from the read before, so this shows that a failed read also clears
    // it.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.has("[ERROR] ReadEntry(long) Position=290 / unCompSize=4000"));

    // A table position past the end gives no entries at all.
    spill(dir / "far.resf", header("RESF", 0x100, 3, 1 << 20));
    EXPECT_TRUE(r.OpenFromFile(dir / "far.resf"));
    EXPECT_TRUE(r.entries.empty());
}

TEST(Archive, ZeroByteEntriesAndExactNames)
{
    orx::test::TempFolder dir;
    ResFile w;
    ASSERT_TRUE(w.BeginCreate(dir / "n.resf"));
    std::vector<uint8_t> none, font = bytesOf("ttf"), other = bytesOf("second");
    w.Feed(none, "empty");
    w.Feed(font, "Fonts/verdana.ttf");
    // A repeated name is accepted by the writer; the reader's search below settles on the entry
    // fed first, 3 bytes rather than 6.
    w.Feed(other, "Fonts/verdana.ttf");
    EXPECT_FALSE(w.Feed(font, std::string(256, 'n'))) << "a name must fit its field";
    w.Finish();

    ResFile r;
    ASSERT_TRUE(r.OpenFromFile(dir / "n.resf"));
    AppmsgLines log;
    std::vector<uint8_t> out;
    // A stored entry of zero bytes returns 0 just as a missing one does. The log tells them apart:
    // this one reports a position and size, the other "Entry not found".
    EXPECT_EQ(r.ReadEntry(out, "empty"), 0u);
    EXPECT_TRUE(log.has("[ERROR] ReadEntry(empty) Position=288 / unCompSize=0"));
    EXPECT_EQ(r.ReadEntry(out, "Fonts/verdana.ttf"), 3u) << "the first of two";
    // Names match exactly: another letter case, a backslash or a missing last letter each finds
    // nothing.
    EXPECT_EQ(r.ReadEntry(out, "fonts/verdana.ttf"), 0u);
    EXPECT_EQ(r.ReadEntry(out, "Fonts\\verdana.ttf"), 0u);
    EXPECT_EQ(r.ReadEntry(out, "Fonts/verdana.tt"), 0u);
    EXPECT_TRUE(log.has("[ERROR] ReadEntry(fonts/verdana.ttf) Entry not found"));
}

namespace {

// The values cover the list cases: unquoted, quoted with blanks, more items than asked for, and an
// empty item in the middle.
const char* kStyle = "colors {\n  red: #f00\n  alias: colors.red\n  alias2: colors.alias\n}\n"
                     "list: 1,2\nspaced: \"1, 2,x\"\nfour: 1,2,3,4\nitems: a,,b\nblank: \"a, b,c\"\n"
                     "deep {\n a {\n  b {\n   c: 42\n  }\n }\n}\n";

void makeFolder(const fs::path& dir)
{
    spill(dir / "res" / "main.style", kStyle);
    spill(dir / "res" / "sub" / "other.txt", "other");
    // The second closing brace has no opening one, which makes this file fail to parse.
    spill(dir / "res" / "bad.style", "a {\n}\n}\n");
}

// Runs the same checks on a folder instance and on an archive instance, so the two modes must
// agree on every lookup here. The trace names the mode in a failure.
void checkLookups(Instance& in)
{
    SCOPED_TRACE(in.usingComp() ? "archive" : "folder");
    ASSERT_TRUE(in.Load("main.style", false));
    EXPECT_EQ(in.getLoadState(), 100);
    auto rgba = [](float* c) { return std::vector<float>(c, c + 4); };
    EXPECT_EQ(rgba(in.color("colors.red")), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(rgba(in.color("colors.alias")), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(rgba(in.color("colors.alias2")), (std::vector<float>{1, 1, 1, 1})) << "one hop only";
    EXPECT_EQ(rgba(in.color("colors.none")), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(in.value1i("deep.a.b.c", 0), 42);

    std::vector<int> v;
    // The third argument is how many values are wanted and the last is the filler: "1,2" with 3
    // wanted gives 1, 2, 7.
    EXPECT_TRUE(in.valueiv(v, "list", 3, 7));
    EXPECT_EQ(v, (std::vector<int>{1, 2, 7}));
    // With 0 wanted, each item is converted, and "x" becomes 0 rather than the filler.
    EXPECT_TRUE(in.valueiv(v, "spaced", 0, 7));
    EXPECT_EQ(v, (std::vector<int>{1, 2, 0}));
    // Items beyond the wanted count keep their place but hold the filler: "1,2,3,4" with 2 wanted
    // gives 1, 2, 7, 7.
    EXPECT_TRUE(in.valueiv(v, "four", 2, 7));
    EXPECT_EQ(v, (std::vector<int>{1, 2, 7, 7}));
    // A missing key returns false yet still fills the vector with the wanted number of fillers.
    EXPECT_FALSE(in.valueiv(v, "missing", 3, 7));
    EXPECT_EQ(v, (std::vector<int>{7, 7, 7}));

    std::string s = "untouched";
    EXPECT_FALSE(in.getvalue(s, "items", -1));
    // Empty items count, so in "a,,b" index 2 is "b".
    EXPECT_TRUE(in.getvalue(s, "items", 2));
    EXPECT_EQ(s, "b");
    EXPECT_FALSE(in.getvalue(s, "list", 2));
    EXPECT_TRUE(in.getvalue(s, "blank", 1));
    EXPECT_EQ(s, " b");
    // Missing paths share one object, compared here by address.
    EXPECT_EQ(&in.getvalue("nothing"), &in.getvalue("nothing.else"));
    EXPECT_FALSE(in.image("").isValid());
    std::vector<uint8_t> px, bytes;
    unsigned w = 0, h = 0, bpp = 0;
    EXPECT_FALSE(in.decodeImage(px, w, h, bpp, bytes, "PNG"));
}

} // namespace

TEST(ResourceInstance, LookupsInFolderAndArchiveMode)
{
    orx::test::TempFolder dir;
    makeFolder(dir.path());
    Instance folder((dir / "res").string(), "");
    EXPECT_EQ(folder.getFolder(), (dir / "res").string() + "/");
    EXPECT_FALSE(folder.usingComp());
    checkLookups(folder);

    ASSERT_TRUE(folder.Compile(dir / "res.resf"));
    std::string listing = run(kTool + "read " + (dir / "res.resf").string() + " " + (dir / "back").string());
    for (const char* f : {"main.style", "sub/other.txt", "bad.style"})
        EXPECT_EQ(slurp(dir / "back" / f), slurp(dir / "res" / f)) << f;
    // One line per entry, so three lines show that nothing beyond the three files was packed.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;

    // The folder does not exist, so the lookups can succeed only from the archive.
    Instance archived((dir / "nowhere").string(), (dir / "res.resf").string());
    EXPECT_TRUE(archived.usingComp());
    checkLookups(archived);
    EXPECT_FALSE(archived.Compile(dir / "again.resf"));
    EXPECT_FALSE(fs::exists(dir / "again.resf"));
}

TEST(ResourceInstance, LoadFailuresAndTheirStates)
{
    orx::test::TempFolder dir;
    makeFolder(dir.path());
    EXPECT_EQ(Instance("", "").getFolder(), "");

    Instance missing((dir / "res").string(), "");
    EXPECT_FALSE(missing.Load("none.style", false));
    // The state stays at 1 when the file is missing from the folder, and no parse error is
    // recorded.
    EXPECT_EQ(missing.getLoadState(), 1);
    EXPECT_TRUE(missing.getRoot()->errors.empty());

    Instance bad((dir / "res").string(), "");
    EXPECT_FALSE(bad.Load("bad.style", false));
    ASSERT_FALSE(bad.getRoot()->errors.empty());
    EXPECT_EQ(bad.getRoot()->errors.back().text, "class tbui::res::Node / (root) : instance: Cannot process source file");

    Instance folder((dir / "res").string(), "");
    ASSERT_TRUE(folder.Compile(dir / "res.resf"));
    Instance archived("", (dir / "res.resf").string());
    AppmsgLines log;
    // Archive mode differs from folder mode here: a missing entry still loads with state 100, and
    // the log is where the miss shows.
    EXPECT_TRUE(archived.Load("none.style", false));
    EXPECT_EQ(archived.getLoadState(), 100);
    EXPECT_TRUE(log.has("[ERROR] ReadEntry(none.style) Entry not found"));

    // A missing or empty folder compiles into an empty archive.
    Instance empty((dir / "gone").string(), "");
    ASSERT_TRUE(empty.Compile(dir / "empty.resf"));
    EXPECT_EQ(fs::file_size(dir / "empty.resf"), 288u);
    ResFile r;
    EXPECT_TRUE(r.OpenFromFile(dir / "empty.resf"));
    EXPECT_FALSE(r.isOK());
}
