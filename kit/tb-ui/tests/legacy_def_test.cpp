// The older resource manager without GL: the definition reader, image-set
// definitions, colours, formatted fonts and the lists' lookups.
#include "orx/test/TempFolder.h"
#include "tb-ui/legacy/RM.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace tbui;

namespace {

// Collects the application log while it lives.
struct Log {
    // Set in the constructor's body, when text is already built, since a line may arrive as soon
    // as the sink is in place. Lines are joined with a newline each, so a search that ends in "\n"
    // also checks where a line ends.
    Log() { old = appmsgSetSink([](const char* l, void* u) { static_cast<Log*>(u)->text += std::string(l) + "\n"; }, this); }
    ~Log() { appmsgSetSink(old); }
    bool has(const std::string& s) const { return text.find(s) != std::string::npos; }
    std::string text;
    appmsgSink old;
};

// Runs in a folder of its own, holding the image files the definitions
// name (the reader only asks whether they exist).
class LegacyDef : public ::testing::Test {
protected:
    // The reader is given relative names, so the working folder decides what it finds. The former
    // folder is kept before the change and put back in TearDown, which runs before the fixture's
    // members, and with them the temporary folder, are destroyed.
    void SetUp() override
    {
        dir.write("img/ui.png", "x");
        dir.write("other.png", "x");
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(old); }

    // Passes the length by itself and no folder, so image names are looked for in the working
    // folder.
    int feed(const std::string& text) { return rm.CreateFromBuffer(text.data(), static_cast<int>(text.size()), nullptr); }

    struct Part {
        int id, kind, x, y, w, h;
        bool operator==(const Part&) const = default;
    };
    // A null set gives an empty list, so "no set was built" and "a set without parts" compare
    // alike; tests that care look at the set itself.
    static std::vector<Part> parts(const RMImgSet* set)
    {
        std::vector<Part> out;
        for (int i = 0; set && i < set->GetCount(); ++i) {
            const RMImg* p = set->GetByIndex(i);
            out.push_back({p->imageId, p->kind, p->x, p->y, p->w, p->h});
        }
        return out;
    }

    orx::test::TempFolder dir{"rmdef"};
    std::filesystem::path old;
    // Declared after the folder, so the manager is gone before its files are removed.
    RM rm;
};

} // namespace

TEST_F(LegacyDef, TheIllustratedFileBuildsImagesSetsColoursAndFonts)
{
    // Read from another folder: img/ui.png is found beside the definition.
    dir.write("defs/img/ui.png", "x");
    // Lines end in CR LF here, so a reader that kept the CR would spoil the last field of each
    // line.
    dir.write("defs/ui.def",
              "// buttons\r\n"
              "#source,!file,img/ui.png,!id,ui,!grid,16,16\r\n"
              "frame,!mrect.h,#0,#1,0,0,8,8,48\r\n"
              "knob,#01,2,0,16,16\r\n"
              "glyphs,!glyphset,0,1,8,8,8,8,0,A,B\r\n"
              "#colors\r\n"
              "white,!float,1,1,1,1\r\n"
              "half,!int,255,128,0,128\r\n"
              "red,#FF0000\r\n"
              "odd,!hsv,1,2,3\r\n"
              "#formatfonts\r\n"
              "label,font=F1,color=white,align=center\r\n"
              "big,font=F1,color=white,scale=1.5,align=Center,rep=1,xdelta=2.7\r\n"
              ",font=F1\r\n");
    std::filesystem::create_directories(dir / "elsewhere");
    // This folder holds no img/ui.png, and the one SetUp wrote is not under it either, so only a
    // search beside the definition can succeed.
    std::filesystem::current_path(dir / "elsewhere");
    EXPECT_EQ(rm.Create("../defs/ui.def"), 0);

    ASSERT_EQ(rm.imgList->GetCount(), 1);
    RMCImg* ui = rm.rmcimg("ui");
    ASSERT_NE(ui, nullptr);
    // The stored path may still hold the "../" it was opened with, and canonical resolves that
    // before the comparison.
    EXPECT_EQ(std::filesystem::canonical(ui->attr.filePath), dir.path() / "defs/img/ui.png");
    EXPECT_STREQ(ui->attr.format, "png");
    EXPECT_EQ(ui->attr.target, 0x0DE1);
    EXPECT_EQ(ui->attr.option, 1);
    EXPECT_EQ(ui->gridX, 16);
    EXPECT_EQ(ui->gridY, 16);

    ASSERT_EQ(rm.imgSetList->GetCount(), 3);
    EXPECT_EQ(rm.rmimgset("frame")->setKind, 20);
    EXPECT_TRUE(rm.rmimgset("frame")->IsRect());
    // Ids 0 and 1 share one rectangle, and the last number, 48, is the step to the right between
    // them: x is 0, then 48. The step is taken as it stands, not multiplied by the grid.
    EXPECT_EQ(parts(rm.rmimgset("frame")), (std::vector<Part>{{0, 10, 0, 0, 8, 8}, {1, 10, 48, 0, 8, 8}}));
    EXPECT_TRUE(rm.rmimgset("knob")->IsPart());
    // "#01" is two ids, 0 and 1, for the same cell. The position counts grid cells, 2 * 16 = 32,
    // while the size 16 by 16 is already in pixels.
    EXPECT_EQ(parts(rm.rmimgset("knob")), (std::vector<Part>{{0, 1, 32, 0, 16, 16}, {1, 1, 32, 0, 16, 16}}));
    // The sequence runs to the end of the line, commas included; a count
    // below 1 keeps every glyph in one row.
    EXPECT_EQ(parts(rm.rmimgset("glyphs")),
              (std::vector<Part>{{'A', 60, 0, 16, 8, 8}, {',', 60, 8, 16, 8, 8}, {'B', 60, 16, 16, 8, 8}}));
    EXPECT_EQ(rm.rmimgset("glyphs")->glyphWidth, 8);
    // The set holds ids 0 and 1 only. With 1 as the last argument, asking for id 3 gives the
    // second part and not null.
    EXPECT_EQ(rm.rmimg("knob", 3, 1), rm.rmimgset("knob")->GetByIndex(1));

    // All four lines count, the one with the unknown kind "!hsv" too.
    ASSERT_EQ(rm.colorList->GetCount(), 4);
    const RMColor* half = rm.rmcolor("half");
    EXPECT_FLOAT_EQ(half->fcolor[0], 1.0f);
    EXPECT_FLOAT_EQ(half->fcolor[1], 128 / 255.0f);
    EXPECT_FLOAT_EQ(half->fcolor[2], 0.0f);
    EXPECT_FLOAT_EQ(half->fcolor[3], 128 / 255.0f);
    const RMColor* red = rm.rmcolor("red");
    // The hexadecimal form has no alpha and gets a full one.
    EXPECT_EQ(std::vector<double>(red->dcolor, red->dcolor + 4), (std::vector<double>{1, 0, 0, 1}));
    const RMColor* odd = rm.rmcolor("odd");
    // An unknown kind does not use its numbers: the colour is kept as opaque black.
    EXPECT_EQ(std::vector<float>(odd->fcolor, odd->fcolor + 4), (std::vector<float>{0, 0, 0, 1}));

    // Three lines follow the header, but the one with an empty name makes no font.
    ASSERT_EQ(rm.fmtFontList->GetCount(), 2);
    const RMFmtFont* label = rm.rmfmtfont("label");
    EXPECT_STREQ(label->fontId, "F1");
    EXPECT_STREQ(label->colorName, "white");
    // "center" and "Center" below both give 1, so the word is compared without case.
    EXPECT_EQ(label->align, 1);
    EXPECT_EQ(label->manager, &rm);
    const RMFmtFont* big = rm.rmfmtfont("big");
    EXPECT_DOUBLE_EQ(big->scale, 1.5);
    EXPECT_EQ(big->align, 1);
    EXPECT_EQ(big->repCount, 1);
    // The field is a double, yet 2.7 arrives as 2.0: the fraction is dropped on reading.
    EXPECT_DOUBLE_EQ(big->xDelta, 2.0);
}

TEST_F(LegacyDef, HeadersCompareWithoutCaseAndOthersChangeNothing)
{
    // Each text is read without an error and only the number of sets tells the cases apart. In the
    // last one a comment, a line without a name and a definition without numbers all leave
    // nothing.
    struct Case {
        const char* text;
        int sets;
    } cases[] = {
        {"a,0,0,1,1\n#source,!file,img/ui.png\na,0,0,1,1\n", 1},  // a line before any header is ignored
        {"#SOURCE,!file,img/ui.png\na,0,0,1,1\n", 1},
        {"#Source,!file,img/ui.png\n#images\na,0,0,1,1\n", 1},     // an unknown header keeps the section
        {"#source,!file,img/ui.png\n#colors\na,0,0,1,1\n", 0},
        {"#source,!file,missing.png\na,0,0,1,1\n", 0},              // no image: set lines are off
        {"#source,!file,img/ui.png\n  // a comment\n,0,0\nx,!mrect.h\n", 0},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so that no image, set or section is left from the one
        // before.
        RM fresh;
        EXPECT_EQ(fresh.CreateFromBuffer(c.text, static_cast<int>(std::strlen(c.text)), nullptr), 0);
        EXPECT_EQ(fresh.imgSetList->GetCount(), c.sets) << c.text;
    }
}

TEST_F(LegacyDef, SourceHeadersFindImagesByIndexNameOrAttributes)
{
    Log log;
    // Index 7 does not exist, as only images 0 and 1 were made by then. The fourth header names
    // the first file again, and the last one reaches the second image by its index, counted from
    // 0.
    feed("#source,!file,img/ui.png,!id,ui,!grid,2,3\n"
         "#source,!file,other.png\n"
         "#source,!imgidx,7,!id,ui\n"
         "a,1,1,1,1\n"
         "#source,!file,img/ui.png,!grid,4,5\n"
         "#source,!imgidx,1,!id,renamed\n");
    // The index is out of range: its line, then the image is found by name
    // and takes this header's grid.
    EXPECT_TRUE(log.has("[ERROR] resMan : Cannot open \n"));
    // The third header gives no grid, so the image's 2 by 3 is replaced and 1,1 stays 1,1. With
    // the old grid it would be 2,3.
    EXPECT_EQ(parts(rm.rmimgset("a")), (std::vector<Part>{{0, 1, 1, 1, 1, 1}}));
    // No second record for the same file: the file step finds it by its
    // attributes, and it takes that header's (empty) name and grid.
    ASSERT_EQ(rm.imgList->GetCount(), 2);
    EXPECT_STREQ(rm.imgList->Get(0)->getname(), "");
    EXPECT_EQ(rm.imgList->Get(0)->gridX, 4);
    EXPECT_EQ(rm.imgList->Get(0)->gridY, 5);
    EXPECT_STREQ(rm.imgList->Get(1)->getname(), "renamed");
}

TEST_F(LegacyDef, SetDefinitionsByKind)
{
    // No grid is given, so the numbers of the definitions appear unchanged in the parts.
    feed("#source,!file,img/ui.png,!id,ui\n");
    // The multi-part kinds step from one id to the next: with 10 as the last number, "!mvbar.v"
    // goes down from y 2 to 12 and "!mhbar.h" goes right from x 1 to 11. The set keeps the kind of
    // the whole while its parts carry the single one, 51 against 12. The glyph set has two cells
    // of 4 by 5 in a row, so a is at 1,2, b at 5,2 and c starts the next row at 1,7.
    struct Case {
        const char* definition;
        // Used as the id when the definition has no "#" group, as in the case with 7.
        int defaultId;
        int setKind;
        std::vector<Part> parts;  // empty: no set
    } cases[] = {
        {"#12,1,2,3,4,@ui", 0, 1, {{1, 1, 1, 2, 3, 4}, {2, 1, 1, 2, 3, 4}}},
        {"#ab,1,2,3,4,@ui", 0, 1, {{0, 1, 1, 2, 3, 4}}},
        {"1,2,3,4,@ui", 7, 1, {{7, 1, 1, 2, 3, 4}}},
        // The second group reads its numbers from "@ui" on; its source is missing.
        {"#0,1,2,3,4,@ui,#5,@ui", 0, 1, {{0, 1, 1, 2, 3, 4}}},
        {"!img,#0,1,2,3,4,@ui", 0, 0, {{0, 0, 1, 2, 3, 4}}},
        {"!VBAR,#0,1,2,3,4,@ui", 0, 12, {{0, 12, 1, 2, 3, 4}}},
        {"!unknown,#0,1,2,3,4,@ui", 0, 1, {{0, 1, 1, 2, 3, 4}}},
        {"!rect,#0,@ui,#12,@ui", 0, 10, {{0, 0, -1, -1, 0, 0}, {1, 0, -1, -1, 0, 0}, {2, 0, -1, -1, 0, 0}}},
        {"!mvbar.v,#0,#1,1,2,3,4,10,@ui", 0, 51, {{0, 12, 1, 2, 3, 4}, {1, 12, 1, 12, 3, 4}}},
        {"!mhbar.h,#0,#0,1,2,3,4,10,@ui", 0, 40, {{0, 11, 1, 2, 3, 4}, {0, 11, 11, 2, 3, 4}}},
        {"!glyphset,1,2,4,5,4,5,2,@ui,abc", 0, 60, {{'a', 60, 1, 2, 4, 5}, {'b', 60, 5, 2, 4, 5}, {'c', 60, 1, 7, 4, 5}}},
        {"!glyphset,0,0,4,4,4,4,0,@ui", 0, 60, {}},
        {"!mrect.h", 0, 0, {}},
        {"!mrect.h,1,2,3", 0, 0, {}},
        {"id=renamed", 0, 0, {}},
        {"#0,1,2,3,4,@nothing", 0, 0, {}},
        {"", 0, 0, {}},
    };
    for (const Case& c : cases) {
        // The set is not put in the manager's list: the caller owns it and deletes it, and it may
        // be null.
        RMImgSet* set = rm.BuildImageSet(c.definition, c.defaultId);
        EXPECT_EQ(parts(set), c.parts) << c.definition;
        if (set) {
            EXPECT_EQ(set->setKind, c.setKind) << c.definition;
        }
        delete set;
    }
    // "id=" in front names the set, but alone, as in the table above, it builds nothing.
    RMImgSet* named = rm.BuildImageSet("id=bar,!hbar,#0,1,1,2,2,@ui", 0);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->getname(), "bar");
    delete named;
    int ids[10];
    // Each digit is an index of its own and other characters are passed over. Without a digit the
    // default is the single index, and a negative default means none at all.
    EXPECT_EQ(RMImgSet::GetIndexesFromStr(ids, "x9y8", 3), 2);
    EXPECT_EQ(ids[1], 8);
    EXPECT_EQ(RMImgSet::GetIndexesFromStr(ids, "#", 3), 1);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(RMImgSet::GetIndexesFromStr(ids, "#", -1), 0);
}

TEST_F(LegacyDef, TextsLongerThanTheirFieldsAreCutOrRefused)
{
    // Longer than each field they are put in. The cut keeps 255 characters of image, font and
    // colour names and 271 of a set's name.
    const std::string longName(400, 'n'), longPath(400, 'p');
    Log log;
    feed("#source,!file,img/ui.png,!id," + longName + "\n" + longName + ",0,0,1,1\n"
         "#source,!file," + longPath + ",!id,x\n"
         "#formatfonts\nf,font=" + longName + ",color=" + longName + "\n");
    ASSERT_EQ(rm.imgList->GetCount(), 1);
    EXPECT_EQ(std::string(rm.imgList->Get(0)->getname()), longName.substr(0, 255));
    ASSERT_EQ(rm.imgSetList->GetCount(), 1);
    EXPECT_EQ(std::string(rm.imgSetList->Get(0)->getname()), longName.substr(0, 271));
    // No such file exists, and the line shows the path as far as it was kept.
    EXPECT_TRUE(log.has("Cannot open " + longPath.substr(0, 271)));
    ASSERT_EQ(rm.fmtFontList->GetCount(), 1);
    EXPECT_EQ(std::string(rm.rmfmtfont("f")->fontId), longName.substr(0, 255));
    EXPECT_EQ(std::string(rm.rmfmtfont("f")->colorName), longName.substr(0, 255));
    // A path that does not fit the record would name another file.
    EXPECT_EQ(rm.imgList->AddByFilePath("", ("./" + std::string(300, '/') + "img/ui.png").c_str(), nullptr, 0x0DE1, 1, 0),
              nullptr);
}

TEST_F(LegacyDef, SourceImagesWithEqualAttributesAreOneRecord)
{
    // The name is not compared: "b" with the same file and settings gives back the first record,
    // which stays "a". Another option or an explicit format makes a record of its own.
    RMCImg* a = rm.imgList->AddByFilePath("a", "img/ui.png", nullptr, 0x0DE1, 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rm.imgList->AddByFilePath("b", "img/ui.png", nullptr, 0x0DE1, 1, 0), a);
    EXPECT_STREQ(a->getname(), "a");
    EXPECT_NE(rm.imgList->AddByFilePath("c", "img/ui.png", nullptr, 0x0DE1, 2, 0), a);
    EXPECT_NE(rm.imgList->AddByFilePath("d", "img/ui.png", "PNG", 0x0DE1, 1, 0), a);
    EXPECT_EQ(rm.imgList->AddByFilePath("e", "missing.png", nullptr, 0x0DE1, 1, 0), nullptr);
    // The format is stored in lower case, so "PNG" reads back as "png".
    RMCImg* r = rm.imgList->AddByRes("r", 5, "PNG", nullptr, nullptr, 0x0DE1, 1, 0);
    EXPECT_EQ(rm.imgList->AddByRes("s", 5, "PNG", nullptr, nullptr, 0x0DE1, 1, 0), r);
    EXPECT_STREQ(r->attr.format, "png");
    // The records are a, c, d and r: b and s were found among them and e was refused for its
    // missing file.
    EXPECT_EQ(rm.imgList->GetCount(), 4);
    EXPECT_EQ(rm.imgList->FindByAttr(&a->attr), a);
    EXPECT_EQ(rm.imgList->FindByAttr(nullptr), nullptr);
    EXPECT_FALSE(a->IsReady());

    // Without GL: nothing ready yet, an empty list is done at once.
    RM empty;
    // Starts at a value that glMaintain would not report, so the 100 below must have been written
    // by the call.
    double progress = -1;
    EXPECT_EQ(empty.glMaintain(&progress, nullptr), 0);
    EXPECT_EQ(progress, 100.0);
}

TEST_F(LegacyDef, CreateReportsWhatItCannotRead)
{
    Log log;
    // A missing file is not an error for the caller: the result is 0 and only the log tells. Bad
    // buffer arguments do return the failure code.
    EXPECT_EQ(rm.Create("nowhere.def"), 0);
    EXPECT_TRUE(log.has("Resource definition file [nowhere.def] NOT FOUND"));
    EXPECT_EQ(rm.CreateFromBuffer(nullptr, 4, nullptr), kRMFail);
    EXPECT_EQ(rm.CreateFromBuffer("#colors", 0, nullptr), kRMFail);
    EXPECT_TRUE(log.has("[ERROR] RM::CreateFromBuffer / Invalid parameters"));
    // The embedded definition: read-only bytes without a terminator.
    EXPECT_EQ(rm.Create(40, "RMDEF", nullptr, nullptr), 0);
    // The file above was not found and both buffers were refused, so this colour can only come
    // from the embedded definition.
    ASSERT_NE(rm.rmcolor("red"), nullptr);
    EXPECT_EQ(rm.Create(41, "RMDEF", nullptr, nullptr), kRMFail);
    EXPECT_EQ(rm.Create(40, nullptr, nullptr, nullptr), kRMFail);
    // A colour line without a value is dropped with a line of its own.
    feed("#colors\nlonely\n");
    EXPECT_TRUE(log.has("Creating color from \"lonely\""));
    // Only "red" is in the list; "lonely" was refused.
    EXPECT_EQ(rm.colorList->GetCount(), 1);
}

TEST_F(LegacyDef, ManagedClassesAnswerWithTheirOwnTypeNames)
{
    // Pairs an object with the static function of its class. The name must be the same whether it
    // is asked of the object or of the function.
    struct Case {
        const char* type;
        Cmc* object;
        tbxMCClassFunc fn;
    };
    RMCImg img;
    RMImg part;
    RMImgSet set;
    RMColor colour;
    RMFmtFont font;
    const Case cases[] = {
        {"tbui::RM", &rm, &RM::tbxMC__CLASSFUNC},
        {"tbui::RMCImg", &img, &RMCImg::tbxMC__CLASSFUNC},
        {"tbui::RMCImgList", rm.imgList, &RMCImgList::tbxMC__CLASSFUNC},
        {"tbui::RMColor", &colour, &RMColor::tbxMC__CLASSFUNC},
        {"tbui::RMColorList", rm.colorList, &RMColorList::tbxMC__CLASSFUNC},
        {"tbui::RMFmtFont", &font, &RMFmtFont::tbxMC__CLASSFUNC},
        {"tbui::RMFmtFontList", rm.fmtFontList, &RMFmtFontList::tbxMC__CLASSFUNC},
        {"tbui::RMImg", &part, &RMImg::tbxMC__CLASSFUNC},
        {"tbui::RMImgSet", &set, &RMImgSet::tbxMC__CLASSFUNC},
        {"tbui::RMImgSetList", rm.imgSetList, &RMImgSetList::tbxMC__CLASSFUNC},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.object->gettype(), c.type);
        EXPECT_EQ(c.object->getclassfunc(), c.fn);
        const char* type = nullptr;
        // Code 1 writes the type's name through the fourth argument. Below, the same code with
        // nowhere to write fails, and so does code 2, which these classes do not answer.
        EXPECT_EQ(c.object->classfunc(1, 0, 0, &type, nullptr), 0);
        EXPECT_STREQ(type, c.type);
        Cmc* made = nullptr;
        // Code 256 makes a new object of the class, without needing one first. The caller owns it.
        EXPECT_EQ(c.fn(256, 0, 0, &made, nullptr), 0);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->gettype(), c.type);
        made->_mcSetDefaultName();
        // A copy, because the next call gives the object another name. The default name is the
        // type, "_" and a number that rises by one at each call, so only the last underscore is
        // searched for.
        const std::string first = made->getname();
        made->_mcSetDefaultName();
        EXPECT_EQ(first.substr(0, first.rfind('_')), c.type);
        // Both names start with the same type, so the number begins at the same place in the
        // second one.
        EXPECT_EQ(std::stoi(made->getname() + first.rfind('_') + 1), std::stoi(first.substr(first.rfind('_') + 1)) + 1);
        delete made;
        EXPECT_EQ(c.fn(2, 0, 0, &type, nullptr), kRMFail);
        EXPECT_EQ(c.fn(1, 0, 0, nullptr, nullptr), kRMFail);
    }
    EXPECT_STREQ(rm.getname(), "resMan");
    EXPECT_STREQ(rm.glFontList->getname(), "glFontList");
    EXPECT_EQ(rm.glFontList->_mcGetParent(), &rm);
    // The font list answers with the name of the base class, unlike the lists in the table.
    EXPECT_STREQ(rm.glFontList->gettype(), "Cmc");
}

TEST_F(LegacyDef, TraceLevelOneWritesTheReadersLines)
{
    Log log;
    // A global that all managers share: it is set back to 0 below so that later tests do not
    // trace. Nothing in between can leave the test early.
    rmTraceLevel = 1;
    // Gives the numbers searched for below: no grid reads as 1x1, 128 / 255 is 0.502, "right" is 2
    // and 2.7 has become 2.00.
    feed("#source,!file,img/ui.png,!id,ui\n"
         "#colors\nhalf,!int,255,128,0,128\n"
         "#formatfonts\nbig,font=F1,color=white,scale=1.5,align=right,rep=2,xdelta=2.7\n");
    // The reader skips a line whose first parameter is empty; the list
    // itself drops such a font.
    CmcLineParSet unnamed(',', ",font=F1", 1);
    EXPECT_EQ(rm.fmtFontList->Add(unnamed), nullptr);
    rmTraceLevel = 0;
    for (const char* line : {
             "resMan : ^:C-----------------------------------------------------------------------------------------\n",
             "resMan : ^:C| SECTION @ line 0 (#source) - [image]\n",
             "resMan : Get source image by filepath=img/ui.png sid=ui grid=1x1\n",
             "resMan : [OK] Source image\n",
             "half : Color half from !int / color(1.000,0.502,0.000,0.502) src=(255,128,  0,128)\n",
             "big : fmtFont big Created (font=F1,color=white,scale=1.50,align=2,repCount=2,xDelta=2.00\n",
             "[ERROR] fmtFontList : Creating formated font from \",font=F1\"\n",
         })
        EXPECT_TRUE(log.has(line)) << line << "\nin\n" << log.text;
}
