/*
 * Checks the core helpers through their public calls, from the log sink, file reads and the
 * growing array to string helpers, line splitting and the base class. Tables of cases drive
 * several tests, and their failures print the case at hand. The tests that capture log lines swap
 * the global sink for a local vector. They put the old sink back before the assertions, since a
 * failed ASSERT returns early and would leave the sink pointing at a dead vector.
 */
#include "tbx_64/Cmc.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

TEST(Appmsg, LinesReachTheSinkCutAt4095)
{
    std::vector<std::string> lines;
    // The lambda captures nothing and gets the vector through the user pointer.
    appmsgSink old = appmsgSetSink([](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); },
                                   &lines);
    appmsg("[ERROR] %s %d", "tbx_iProc", 7);
    // 5000 characters meet a 4096 byte buffer, which leaves 4095 and the terminator.
    appmsg("%s", std::string(5000, 'a').c_str());
    // A null format adds no line, hence the two lines expected below.
    appmsg(nullptr);
    appmsgSetSink(old);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[ERROR] tbx_iProc 7");
    EXPECT_EQ(lines[1].size(), 4095u);
}

TEST(CstFileTest, ReadsWholeFileAndRefusesFoldersAndMissingFiles)
{
    auto dir = std::filesystem::temp_directory_path() / ("cstfile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "data.bin").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite("0123456789", 1, 10, f);
    std::fclose(f);

    CstFile file;
    ASSERT_EQ(file.OpenReadOnly(path.c_str()), 0);
    ASSERT_EQ(file.GetSize(), 10u);
    // Zeroed and longer than the data, so the ten bytes read are terminated for the string
    // comparison.
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 10), 10u);
    EXPECT_STREQ(buf, "0123456789");
    file.Close();

    EXPECT_NE(file.OpenReadOnly(dir.string().c_str()), 0);
    EXPECT_NE(file.OpenReadOnly((dir / "missing").string().c_str()), 0);
    // A failed open leaves no size of the earlier file behind.
    EXPECT_EQ(file.GetSize(), 0u);
    CstFile never;  // destroying a file never opened is fine
    std::filesystem::remove_all(dir);
}

TEST(CstmLinearArrayTest, AppendsZeroedItemsAndKeepsThemAcrossGrowth)
{
    CstmLinearArray a(sizeof(void*), 0);
    std::vector<int> values(100);
    for (int& v : values) {
        // Each slot is used before the next add and looked up by index later, as growth may move
        // the storage.
        void** slot = static_cast<void**>(a.laAdd(1, 1));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(*slot, nullptr);
        *slot = &v;
    }
    EXPECT_EQ(a.count, 100u);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(*static_cast<void**>(a.laGetAddress(i)), &values[i]);
    EXPECT_EQ(a.laGetAddress(100), nullptr);
    a.laDeleteAll();
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.laGetAddress(0), nullptr);
}

TEST(StString, FileExtension)
{
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"shader.frag.glsl", "glsl"}, {"C:\\media\\clip.MOV", "MOV"}, {"noext", ""},
        {"folder.d/file", ""},        {".ect", "ect"},                 {"trailing.", ""},
    };
    for (const Case& c : cases) {
        // Preset so that the empty cases prove the buffer is cleared.
        char ext[32] = "junk";
        EXPECT_STREQ(stGetFileExtension(ext, c.path), c.ext) << c.path;
    }
    char ext[32];
    // 40 characters are cut to the 31 that fit beside the terminator.
    EXPECT_STREQ(stGetFileExtension(ext, ("a." + std::string(40, 'e')).c_str()), std::string(31, 'e').c_str());
    char copy[8];
    EXPECT_STREQ(stConvertTCHARtoCHAR(copy, "abc"), "abc");
}

TEST(StString, ClampAndEaseReachTheirTargets)
{
    EXPECT_EQ(stClampSP(1.5f, 0.f, 1.f), 1.f);
    EXPECT_EQ(stClampSP(-1.f, 0.f, 1.f), 0.f);
    EXPECT_EQ(stClampSP(std::nanf(""), 0.f, 1.f), 0.f);
    EXPECT_EQ(stClampDP(std::nan(""), 2.0, 3.0), 2.0);

    // Each ease must arrive exactly, also with no threshold and from far away.
    struct Case {
        double from, to, factor, threshold;
    } cases[] = {{0, 100, 10, 1}, {1, 0, 5, 0.01}, {-1e9, 3, 3, 0}, {0.25, 0.5, 1, 0}, {7, 7, 10, 1}};
    // The first case closes a tenth of the remaining gap per step, so 100 * 0.9^n drops below the
    // threshold of 1 at step 44. The third has threshold 0 and must land by itself, the fourth has
    // factor 1 and jumps at once, and the last starts at its target and takes no step.
    for (const Case& c : cases) {
        double v = c.from;
        int steps = 0;
        // The step limit turns a stalled ease into a failed check instead of an endless loop.
        while (v != c.to && steps < 10000) {
            double next = stEasyEasyDP(v, c.to, c.factor, c.threshold);
            EXPECT_LE(std::fabs(c.to - next), std::fabs(c.to - v));
            v = next;
            ++steps;
        }
        EXPECT_EQ(v, c.to) << c.from << " -> " << c.to;
    }
    EXPECT_DOUBLE_EQ(stEasyEasyDP(0, 100, 10, 1), 10.0);
}

TEST(StString, HexColours)
{
    struct Case {
        const char* hex;
        bool ok;
        // A single digit is doubled, so the 8 in "#0f8" is 8 * 17 = 136, or 0x88. An alpha of 0.5
        // is the default passed in where the text has none.
        float r, g, b, a;
    } cases[] = {
        {"fff", true, 1, 1, 1, 0.5f},          {"#0f8", true, 0, 1, 0x88 / 255.f, 0.5f},
        {"336699", true, 0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f, 0.5f},
        {"FF000080", true, 1, 0, 0, 0x80 / 255.f}, {"f00a", true, 1, 0, 0, 0xaa / 255.f},
        {"12345", false, 0, 0, 0, 0},          {"gg0000", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},               {"ff 000", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // 9 lies outside what these colours can give, so it shows whether the output was touched.
        float rgba[4] = {9, 9, 9, 9};
        EXPECT_EQ(stReadHexColor(rgba, c.hex, 4, 0.5f), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_FLOAT_EQ(rgba[0], c.r) << c.hex;
            EXPECT_FLOAT_EQ(rgba[1], c.g) << c.hex;
            EXPECT_FLOAT_EQ(rgba[2], c.b) << c.hex;
            EXPECT_FLOAT_EQ(rgba[3], c.a) << c.hex;
        } else {
            EXPECT_EQ(rgba[0], 9) << c.hex;
        }
    }
    float three[4] = {9, 9, 9, 9};
    EXPECT_TRUE(stReadHexColor(three, "000", 3, 1.f));
    EXPECT_EQ(three[3], 9) << "only the asked components are written";
    EXPECT_FALSE(stReadHexColor(nullptr, "fff", 4, 1.f));
}

TEST(CstqLineFileTest, OpenFromBufferReadsOnlyTheGivenBytes)
{
    // A page with no terminator after the text: reading past `size` would
    // be caught by the sanitizer as a read beyond the allocation.
    const char text[] = {'a', ',', 'b', '\r', '\n', '\n', 'l', 'a', 's', 't'};
    std::vector<char> exact(text, text + sizeof text);
    CstqLineFile f;
    // CRLF and LF each end a line and the last line needs no ending, which makes "a,b", an empty
    // line and "last".
    ASSERT_EQ(f.OpenFromBuffer(exact.data(), static_cast<int>(exact.size())), 3);
    EXPECT_EQ(f.GetCount(), 3);
    EXPECT_STREQ(f.Get(0), "a,b");
    EXPECT_STREQ(f.Get(1), "");
    EXPECT_STREQ(f.Get(2), "last");
    EXPECT_EQ(f.Get(3), nullptr);
    // A size of 3 stops before the CR, and this second open replaces the lines of the first.
    EXPECT_EQ(f.OpenFromBuffer(exact.data(), 3), 1);
    EXPECT_STREQ(f.Get(0), "a,b");
    EXPECT_EQ(f.OpenFromBuffer(nullptr, 5), 0);
    EXPECT_EQ(f.OpenFromBuffer(exact.data(), 0), 0);
    f.Close();
    EXPECT_EQ(f.GetCount(), 0);
}

TEST(CmcLineParSetTest, SplitsTrimsAndPointsIntoTheSource)
{
    struct Case {
        const char* text;
        int trim;
        // Neighbouring or trailing separators give empty parameters, an empty text gives none, and
        // a line break ends the set.
        std::vector<std::string> pars;
    } cases[] = {
        {"a,b,,c", 1, {"a", "b", "", "c"}},
        {" a , b ", 1, {"a", "b"}},
        {" a , b ", 0, {" a ", " b "}},
        {"x,", 1, {"x", ""}},
        {"", 1, {}},
        {"one\r\ntwo", 1, {"one"}},
    };
    for (const Case& c : cases) {
        CmcLineParSet p;
        // Moved off zero so that the reset by Feed shows.
        p.index = 5;
        EXPECT_EQ(p.Feed(c.text, c.trim, 1), static_cast<int>(c.pars.size())) << c.text;
        EXPECT_EQ(p.index, 0);
        for (size_t i = 0; i < c.pars.size(); ++i)
            EXPECT_EQ(p.Get(static_cast<int>(i)), c.pars[i]) << c.text;
        // One past the end gives an empty string, not null.
        ASSERT_NE(p.Get(static_cast<int>(c.pars.size())), nullptr);
        EXPECT_STREQ(p.Get(static_cast<int>(c.pars.size())), "");
        EXPECT_STREQ(p.Get(-1), "");
    }

    const char* line = "set, !part,#01,2,0,16,16";
    CmcLineParSet p(',', line, 1);
    ASSERT_EQ(p.GetCount(), 7);
    // The source text starts after the trimmed space and runs on to the end of the line, past the
    // next separators.
    EXPECT_STREQ(p.GetSrcText(1, line), "!part,#01,2,0,16,16");
    EXPECT_EQ(p.GetSrcText(7, line), nullptr);
    EXPECT_EQ(p.GetSrcText(0, nullptr), nullptr);
    EXPECT_EQ(p.GetIntPar(3, -1), 2);
    EXPECT_EQ(p.GetIntPar(2, -1), -1) << "#01 is no number";
    EXPECT_EQ(p.GetIntPar(9, -1), -1);
    CmcLineParSet big(',', "99999999999,-7x", 1);
    // A value out of range gives the default, while "-7x" is read up to the x.
    EXPECT_EQ(big.GetIntPar(0, 4), 4);
    EXPECT_EQ(big.GetIntPar(1, 4), -7);

    CmcLineParSet eq;
    eq.separator = '=';
    eq.Feed("font=F1", 1, 1);
    EXPECT_STREQ(eq.Get(0), "font");
    EXPECT_STREQ(eq.Get(1), "F1");
}

namespace {

// A minimal derived class: it names itself and forwards class commands to the shared template, so
// that a Sub can be made without naming its type.
struct Sub : Cmc {
    const char* gettype() override { return "test::Sub"; }
    tbxMCClassFunc getclassfunc() override { return &Sub::tbxMC__CLASSFUNC; }
    static int tbxMC__CLASSFUNC(unsigned long cmd, unsigned long, unsigned long, void* out, void*)
    {
        return classFuncOf<Sub>(cmd, out, "test::Sub");
    }
};

} // namespace

TEST(CmcTest, NamesClassFunctionsAndLogLines)
{
    Cmc root;
    EXPECT_STREQ(root.getname(), "");
    std::string owned = "first";
    root.setname(owned.c_str());
    // Changing the source proves that the name was copied.
    owned = "changed";
    EXPECT_STREQ(root.getname(), "first");
    root.setname(nullptr);
    EXPECT_STREQ(root.getname(), "");

    // Default names start with the type name and must differ between two objects of it.
    Sub a, b;
    a._mcSetDefaultName();
    b._mcSetDefaultName();
    EXPECT_EQ(std::string(a.getname()).rfind("test::Sub_", 0), 0u);
    EXPECT_STRNE(a.getname(), b.getname());
    a._mcSetParent(&root);
    EXPECT_EQ(a._mcGetParent(), &root);

    const char* type = nullptr;
    // Command 1 gives the type name through the out pointer.
    EXPECT_EQ(root.classfunc(1, 0, 0, &type, nullptr), 0);
    EXPECT_STREQ(type, "Cmc");
    Cmc* made = nullptr;
    // Command 256 makes a new object, which the caller has to delete.
    EXPECT_EQ(a.getclassfunc()(256, 0, 0, &made, nullptr), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->gettype(), "test::Sub");
    delete made;
    // Command 2 is refused here, and command 1 fails without a place to write to.
    EXPECT_EQ(root.classfunc(2, 0, 0, &type, nullptr), 0x10000000);
    EXPECT_EQ(root.classfunc(1, 0, 0, nullptr, nullptr), 0x10000000);

    std::vector<std::string> lines;
    appmsgSink old = appmsgSetSink([](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); },
                                   &lines);
    a.setname("img");
    // Level 3 shows up as the [ERROR] prefix; the call without a level gets none.
    a._mclog(3, "Cannot open %s", "x.png");
    a._mclog("plain %d", 1);
    a._mclog(nullptr);
    appmsgSetSink(old);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[ERROR] img : Cannot open x.png");
    EXPECT_EQ(lines[1], "img : plain 1");
}
