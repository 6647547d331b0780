/*
 * Checks how sets of named rectangles are read from and written to XML files in one folder. Each
 * test gets a fresh temporary folder, acts on real files there and compares bytes, file names and
 * targets in memory with what is expected. A list is filled by loading a folder or by add,
 * searched by full name ("file/target"), and brings the folder into line with itself in SaveAll: a
 * set with targets is written, an emptied one has its file deleted. Refusals and failures are
 * judged by the return value and mostly by the log line too.
 */
#include "show/CTargetSet.h"

#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readBytes(const fs::path& p)
{
    // Binary mode keeps "\r\n" as two bytes on every platform, which the exact comparisons below
    // rely on. A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the code under test opens it.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::set<std::string> folderNames(const fs::path& folder)
{
    // A sorted set, because directory_iterator gives its entries in no fixed order. Subfolders are
    // listed by name as well, but not entered.
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// An empty setName is a case of its own: add then derives the file from the target's name, as
// "Left" becomes "Left.ect".
orx::CTarget makeTarget(std::string name, int32_t x, int32_t y, int32_t w, int32_t h, std::string setName = "")
{
    orx::CTarget t;
    t.name = std::move(name);
    t.x = x;
    t.y = y;
    t.w = w;
    t.h = h;
    t.setName = std::move(setName);
    return t;
}

// A fresh folder and the module log's lines for each test.
class TargetSetTest : public ::testing::Test {
protected:
    bool logged(const std::string& line) const { return logLines.has(line); }
    bool loggedPrefix(const std::string& head) const { return !logLines.startingWith(head).empty(); }

    // The folder must stay declared before dir, which binds to its path: members are initialised
    // in the order of declaration.
    orx::test::TempFolder folder{"ctarget"};
    const fs::path& dir = folder.path();
    orx::test::LogLines logLines;
};

} // namespace

TEST_F(TargetSetTest, SaveReplacesTheFileWithTheGoldenBytesAndLoadReadsThemBack)
{
    const fs::path golden = fs::path(ORX_TARGET_TEST_DATA) / "two_targets.ect";
    orx::CTargetSet set;
    set.path = dir / "stage.ect";
    set.push_back(makeTarget("Left", 0, 0, 960, 1080, "stage.ect"));
    // The name holds the characters that XML treats specially, so the golden bytes pin how they
    // are escaped, and the negative x pins the sign.
    set.push_back(makeTarget("Stage \"A\" & <B's>", -100, 50, 1920, 1080, "stage.ect"));
    // Save has to replace a file that is already there; a write that appended would fail the byte
    // comparison.
    writeBytes(set.path, "old content, longer than nothing");

    EXPECT_TRUE(set.Save({}));
    EXPECT_EQ(readBytes(set.path), readBytes(golden));
    EXPECT_EQ(folderNames(dir), std::set<std::string>{"stage.ect"}) << "no temporary file is left";
    EXPECT_TRUE(loggedPrefix("[BEGIN] orx::CTargetSet : Save()"));

    orx::CTargetSet back;
    ASSERT_TRUE(back.Load(golden));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, set[1].name);
    EXPECT_EQ(back[1].x, -100);
    EXPECT_EQ(back[1].h, 1080);
    // The file carries no set name. It comes from the name the set was loaded under, hence
    // "two_targets.ect" here although the targets were made for "stage.ect".
    EXPECT_EQ(back[1].getFullName(), "two_targets.ect/Stage \"A\" & <B's>");
}

TEST_F(TargetSetTest, ScanTakesVisibleEctFilesOfTheFolderOnly)
{
    // The extension counts in either case, and the set keeps the file's own spelling, "a.ECT".
    writeBytes(dir / "a.ECT", "<ctarget_set><ctarget name=\"T\" x=\"5\" y=\"6\" w=\"7\" h=\"8\"/></ctarget_set>");
    writeBytes(dir / "b.ect", "<ctarget_set/>");
    writeBytes(dir / "c.txt", "<ctarget_set/>");
    writeBytes(dir / "f.ect.bak", "<ctarget_set/>");
    // A leading dot hides a file from the scan, and that covers the bare name ".ect" too.
    writeBytes(dir / ".d.ect", "<ctarget_set/>");
    writeBytes(dir / ".ect", "<ctarget_set/>");
    // A folder is no set, whatever its extension.
    fs::create_directory(dir / "e.ect");

    orx::CTargetSetList list;
    ASSERT_TRUE(list.Load(dir));
    std::set<std::string> names;
    for (const orx::CTargetSet& s : list)
        names.insert(s.path.filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.ECT", "b.ect"}));

    const orx::CTarget hit = list.find("a.ECT/T");
    EXPECT_EQ(hit.setName, "a.ECT");
    EXPECT_EQ(hit.name, "T");
    EXPECT_EQ(hit.x, 5);
    EXPECT_EQ(hit.h, 8);

    // Full names are matched byte for byte, so the set's case matters too.
    for (const char* miss : {"a.ect/T", "a.ECT/t", "a.ECT/", "T"}) {
        // A miss is no error: it gives a target with empty names and four zeros. The names tried
        // differ from the stored one in the set's case, in the target's case, by a missing target
        // name and by a missing set name.
        const orx::CTarget t = list.find(miss);
        EXPECT_TRUE(t.name.empty() && t.setName.empty()) << miss;
        EXPECT_EQ(std::vector<int32_t>({t.x, t.y, t.w, t.h}), std::vector<int32_t>(4, 0)) << miss;
    }
}

TEST_F(TargetSetTest, AttributesReadAsAtoiDoesAndOtherElementsAreIgnored)
{
    // The rows below follow the ctarget elements in file order; the note element gives no target
    // and takes no index. Attributes may come in any order, as y before x shows.
    writeBytes(dir / "s.ect",
               "<!-- hand-edited -->\n"
               "<ctarget_set>\n"
               "  <ctarget name=\"full\" x=\"1\" y=\"2\" w=\"3\" h=\"4\"/>\n"
               "  <note name=\"not a target\" x=\"1\"/>\n"
               "  <ctarget y=\"7\" x=\"12px\" w=\"-5\" h=\" +8\"/>\n"
               "  <ctarget name=\"big\" x=\"99999999999\" y=\"-99999999999\" w=\"abc\" h=\"\"/>\n"
               "  <ctarget name=\"case\" X=\"5\" Y=\"6\"/>\n"
               "</ctarget_set>\n");
    struct Row {
        const char* name;
        int32_t x, y, w, h;
        const char* fullName;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // Numbers are read up to the first character that does not fit: "12px" gives 12, " +8" gives
    // 8, "abc" and "" give 0. Values beyond 32 bits stop at the nearest limit. Attribute names are
    // case-sensitive, so X="5" leaves x at 0, and a target without a name is kept with an empty
    // one.
    const Row rows[] = {
        {"full", 1, 2, 3, 4, "s.ect/full"},
        {"", 12, 7, -5, 8, "s.ect/"},
        {"big", kMax, kMin, 0, 0, "s.ect/big"},
        {"case", 0, 0, 0, 0, "s.ect/case"},
    };

    orx::CTargetSet set;
    ASSERT_TRUE(set.Load(dir / "s.ect"));
    // Has to be fatal: the loop indexes set by the number of rows.
    ASSERT_EQ(set.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const orx::CTarget& t = set[i];
        EXPECT_EQ(t.name, rows[i].name) << "row " << i;
        // Compared as one vector so that a failure prints all four numbers together.
        EXPECT_EQ(std::vector<int32_t>({t.x, t.y, t.w, t.h}),
                  std::vector<int32_t>({rows[i].x, rows[i].y, rows[i].w, rows[i].h}))
            << "row " << i;
        EXPECT_EQ(t.getFullName(), rows[i].fullName) << "row " << i;
    }
}

TEST_F(TargetSetTest, LoadResultTellsAnEmptySetFromAFileThatIsNotOne)
{
    struct Case {
        const char* file;
        const char* bytes; // null: no file
        bool loads;
        // True when a file is there but holds no set. A missing file fails to load as well, yet is
        // not unreadable, since there is no content that a later save could destroy.
        bool unreadable;
    };
    const Case cases[] = {
        {"root.ect", "<ctarget_set/>", true, false},
        {"missing.ect", nullptr, false, false},
        {"empty.ect", "", false, true},
        {"broken.ect", "<ctarget_set><ctarget name=\"a\"/>", false, true},
        {"noroot.ect", "<other><ctarget name=\"a\"/></other>", false, true},
    };
    for (const Case& c : cases) {
        if (c.bytes)
            writeBytes(dir / c.file, c.bytes);
        orx::CTargetSet set;
        // A leftover target shows that Load empties the set first, even when it then fails.
        set.push_back(makeTarget("stale", 1, 1, 1, 1));
        EXPECT_EQ(set.Load(dir / c.file), c.loads) << c.file;
        EXPECT_TRUE(set.empty()) << c.file;
        EXPECT_EQ(set.unreadable, c.unreadable) << c.file;
        // The path is taken over on failure too, so the set still knows which file it stands for.
        EXPECT_EQ(set.path, dir / c.file) << c.file;
    }
}

TEST_F(TargetSetTest, SaveAllNeverOverwritesOrDeletesAFileThatDidNotLoad)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.ect", ""},
        {"broken.ect", "<ctarget_set><ctarget name=\"a\" x=\"1\"/>"},
        {"noroot.ect", "<targets/>"},
    };
    for (const auto& [name, bytes] : files)
        writeBytes(dir / name, bytes);

    orx::CTargetSetList list;
    ASSERT_TRUE(list.Load(dir));
    // Files that do not load still get a set in the list. That is how SaveAll can know of them and
    // leave them alone.
    ASSERT_EQ(list.size(), files.size());
    EXPECT_TRUE(list.SaveAll()) << "empty sets of unreadable files have nothing to save";

    // A target added to such a set cannot be stored without losing the file.
    ASSERT_TRUE(list.add(makeTarget("New", 1, 2, 3, 4, "broken.ect")));
    // The set now has a target to write, but its file could not be read, so saving fails rather
    // than replace content nobody has seen.
    EXPECT_FALSE(list.SaveAll());
    EXPECT_TRUE(logged("[ERROR] orx::CTargetSet : Cannot save over unreadable file (" +
                       (dir / "broken.ect").string() + ")"));
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readBytes(dir / name), bytes) << name;
    // The count shows that no file was deleted and that no temporary file was left behind.
    EXPECT_EQ(folderNames(dir).size(), files.size());
}

TEST_F(TargetSetTest, AddMakesOrExtendsTheNamedSetAndSaveAllWritesOrDeletesFiles)
{
    orx::CTargetSetList list;
    ASSERT_TRUE(list.Load(dir));

    // The target names no set, so one is made after the target itself, in the folder that Load was
    // given. The log line shows the empty set name after "filename=".
    ASSERT_TRUE(list.add(makeTarget("Left", 0, 0, 960, 1080)));
    EXPECT_TRUE(logged("orx::CTargetSetList : add(Left.ect) name=Left filename="));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, dir / "Left.ect");
    EXPECT_EQ(list.find("Left.ect/Left").w, 960);

    // The second "Left" falls into "Left.ect" again, where that name is taken. It is refused
    // whole: the other coordinates do not overwrite the first ones.
    EXPECT_FALSE(list.add(makeTarget("Left", 1, 1, 1, 1)));
    EXPECT_TRUE(logged("[ERROR] orx::CTargetSetList : Left already exists"));
    EXPECT_EQ(list[0].size(), 1u);

    ASSERT_TRUE(list.add(makeTarget("Right", 960, 0, 960, 1080, "wall.ect")));
    EXPECT_TRUE(logged("orx::CTargetSetList : add(wall.ect) name=Right filename=wall.ect"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].path, dir / "wall.ect");
    EXPECT_EQ(list.find("wall.ect/Right").setName, "wall.ect");
    EXPECT_TRUE(fs::is_empty(dir)) << "add writes nothing";

    ASSERT_TRUE(list.SaveAll());
    // Pins the file format byte by byte: four spaces of indent, attributes in the order name, x,
    // y, w, h, and "\r\n" after each line, the last included.
    EXPECT_EQ(readBytes(dir / "wall.ect"),
              "<ctarget_set>\r\n"
              "    <ctarget name=\"Right\" x=\"960\" y=\"0\" w=\"960\" h=\"1080\"/>\r\n"
              "</ctarget_set>\r\n");
    EXPECT_TRUE(fs::exists(dir / "Left.ect"));

    // Emptying a set in memory is the way to delete its file; the file goes at the next SaveAll.
    list[1].clear();
    ASSERT_TRUE(list.SaveAll());
    EXPECT_EQ(folderNames(dir), std::set<std::string>{"Left.ect"});
    orx::CTargetSetList again;
    ASSERT_TRUE(again.Load(dir));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.find("Left.ect/Left").h, 1080);
}

TEST_F(TargetSetTest, AddToASetTheScanSkippedReadsItsFileFirst)
{
    // The scan passes over this file because of its dot. If add began an empty set for it, the
    // next save would lose "Old".
    writeBytes(dir / ".hidden.ect", "<ctarget_set><ctarget name=\"Old\" x=\"3\"/></ctarget_set>");
    orx::CTargetSetList list;
    ASSERT_TRUE(list.Load(dir));
    ASSERT_TRUE(list.empty());

    ASSERT_TRUE(list.add(makeTarget("New", 1, 2, 3, 4, ".hidden.ect")));
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].size(), 2u);
    // What the file held comes first and the new target is appended after it.
    EXPECT_EQ(list[0][0].getFullName(), ".hidden.ect/Old");
    EXPECT_EQ(list[0][1].getFullName(), ".hidden.ect/New");
}

TEST_F(TargetSetTest, AddRefusesNamesThatWouldLeaveThePlainFileName)
{
    struct Case {
        const char* name;
        const char* setName;
        const char* refused; // the name the error line shows
    };
    // In the first nine rows the set name is empty, so the target's name would become the file
    // name; in the last four the set name itself is at fault. The error line shows the name as
    // given, without an added ".ect". Separators of both kinds, colons, control characters and the
    // dot names are refused.
    const Case cases[] = {
        {"", "", ""},
        {".", "", "."},
        {"..", "", ".."},
        {"../evil", "", "../evil"},
        {"a/b", "", "a/b"},
        {"a\\b", "", "a\\b"},
        {"c:x", "", "c:x"},
        {"tab\there", "", "tab\there"},
        {"del\x7f", "", "del\x7f"},
        {"x", "../evil.ect", "../evil.ect"},
        {"x", "sub/a.ect", "sub/a.ect"},
        {"x", "..", ".."},
        {"x", "line\nfeed.ect", "line\nfeed.ect"},
    };
    const fs::path folder = dir / "targets";
    orx::CTargetSetList list;
    // Set directly, since the folder does not exist yet and Load would fail on it.
    list.folder = folder;
    for (const Case& c : cases) {
        EXPECT_FALSE(list.add(makeTarget(c.name, 1, 2, 3, 4, c.setName))) << c.name << " " << c.setName;
        EXPECT_TRUE(logged(std::string("[ERROR] orx::CTargetSetList : Invalid file name (") + c.refused + ")"))
            << c.name << " " << c.setName;
    }
    EXPECT_TRUE(list.empty());
    // With no sets at all, SaveAll still succeeds and makes the folder.
    EXPECT_TRUE(list.SaveAll());
    // Looks one level above the list's folder, where "../evil" would have landed.
    EXPECT_EQ(folderNames(dir), std::set<std::string>{"targets"});
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(TargetSetTest, FolderAndFileFailuresGiveFalseAndAnErrorLine)
{
    writeBytes(dir / "keep.ect", "<ctarget_set><ctarget name=\"K\"/></ctarget_set>");
    orx::CTargetSetList list;
    ASSERT_TRUE(list.Load(dir));
    ASSERT_EQ(list.size(), 1u);

    const fs::path missing = dir / "missing";
    EXPECT_FALSE(list.Load(missing));
    // A failed Load drops the sets of the folder before it and still moves on to the new path.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.folder, missing);
    EXPECT_TRUE(logged("[ERROR] orx::CTargetSetList : Cannot open folder (" + missing.string() + ")"));

    writeBytes(dir / "plain", "a file where a folder should be");
    list.folder = dir / "plain" / "targets";
    // Succeeds although the folder can never be made below a plain file: add works in memory, and
    // the trouble shows in SaveAll.
    ASSERT_TRUE(list.add(makeTarget("T", 1, 2, 3, 4)));
    EXPECT_FALSE(list.SaveAll());
    EXPECT_TRUE(logged("[ERROR] orx::CTargetSetList : Cannot create folder (" + list.folder.string() + ")"));

    // One set that cannot be deleted fails SaveAll; the others are still
    // saved, one where a folder stood, which goes aside whole, as told.
    fs::create_directories(dir / "adir.ect" / "kept");
    // Its subfolder keeps "full.ect" from being deleted, and the set for it stays empty, so
    // SaveAll has to try.
    fs::create_directories(dir / "full.ect" / "inside");
    list.clear();
    list.folder = dir;
    // The sets are put together by hand so that one of them can be without targets.
    list.resize(3);
    list[0].path = dir / "adir.ect";
    list[0].push_back(makeTarget("A", 1, 1, 1, 1, "adir.ect"));
    list[1].path = dir / "full.ect";
    list[2].path = dir / "fine.ect";
    list[2].push_back(makeTarget("F", 1, 1, 1, 1, "fine.ect"));
    // The failing set stands in the middle, so the file for the third one proves that the loop
    // goes on after a failure.
    EXPECT_FALSE(list.SaveAll());
    EXPECT_TRUE(logged("orx::CTargetSet : Found a folder at " + (dir / "adir.ect").string() + ": moved it aside to " +
                       (dir / "adir.ect").string() + ".aside-1"));
    EXPECT_TRUE(fs::is_directory(dir / "adir.ect.aside-1" / "kept"));
    EXPECT_TRUE(fs::is_regular_file(dir / "adir.ect"));
    EXPECT_TRUE(logged("[ERROR] orx::CTargetSet : Cannot delete file (" + (dir / "full.ect").string() + ")"));
    EXPECT_TRUE(fs::is_directory(dir / "full.ect" / "inside"));
    EXPECT_TRUE(fs::is_regular_file(dir / "fine.ect"));
}
