/*
 * Checks reading and writing of config.xml against real files in the scratch folder that
 * ConfigFolder makes for each test. Saved bytes are compared with golden files, and loads are
 * driven by tables of small XML texts. The loads in the tables start from fullConfig, whose values
 * differ from the defaults, so that a member that was reset, one that was read and one that was
 * left alone can be told apart. The last two tests cover damaged files and saves that meet an
 * obstacle.
 */
#include "ConfigFixture.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

namespace orx::test {
namespace {

using Folders = std::vector<std::filesystem::path>;

// A directory is listed in no fixed order, so the names are sorted before they are compared.
// Folders are listed as well as files.
std::vector<std::string> folderNames(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ConfigFolder, WritesTheGoldenFilesAndLeavesNoTemporaryFile)
{
    const std::pair<Config, const char*> cases[] = {{Config(), "default.xml"}, {fullConfig(), "full.xml"}};
    for (const auto& [config, name] : cases) {
        SCOPED_TRACE(name);
        // The target exists beforehand, so the save has to replace a file and not merely create
        // one.
        writeBytes(file, "old content");
        ASSERT_TRUE(config.SaveToFile(file));
        // Compares raw bytes, so the line ends, the indentation and the order of the elements are
        // all checked.
        EXPECT_EQ(readBytes(file), golden(name));
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"config.xml"});
    }
}

TEST_F(ConfigFolder, ReadingTheWrittenFileGivesItBackUnchanged)
{
    writeBytes(file, golden("full.xml"));
    Config c;
    c.setPath(file);
    ASSERT_TRUE(c.LoadFromFile());
    // Blanks the file, so that the comparison below cannot pass on the bytes written at the start.
    // Load and save are called without a path here and so use the one given to setPath.
    writeBytes(file, "");
    ASSERT_TRUE(c.SaveToFile());
    EXPECT_EQ(readBytes(file), golden("full.xml"));
    EXPECT_EQ(c.mediaFolders, fullConfig().mediaFolders);
    EXPECT_EQ(c.writeFolders, fullConfig().writeFolders);
    EXPECT_EQ(c.projectFileFolders, fullConfig().projectFileFolders);
    EXPECT_EQ(c.oscInPrefix, fullConfig().oscInPrefix);

    // An empty list is written as an empty element, which reads as "no list".
    c.extAudio.clear();
    // The saved element has no text, so readExtension leaves the default set by the reset in
    // place.
    ASSERT_TRUE(c.SaveToFile());
    ASSERT_TRUE(c.LoadFromFile());
    EXPECT_EQ(c.extAudio, "mp3;");
}

// Every read starts the reset groups afresh, whatever the object held, and
// leaves the kept groups (startup, audio, video, misc) alone when the file
// lacks them: also when the read fails.
TEST_F(ConfigFolder, ResetGroupsStartAfreshAndKeptGroupsStayOnEveryRead)
{
    struct Case {
        const char* name;
        const char* bytes;  // null: no file at all
        bool ok;
    };
    // Only the first case is a successful read. The two wrong roots hold a media folder, and one a
    // colour, that must not reach the object.
    const Case cases[] = {
        {"no groups", "<orx/>", true},
        {"missing file", nullptr, false},
        {"empty file", "", false},
        {"wrong root", "<config><folders><media>/a</media></folders><options><back_color r=\"1\"/></options></config>",
         false},
        {"root in another case", "<ORX><folders><media>/a</media></folders></ORX>", false},
    };
    const Config full = fullConfig();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Takes away the file of the case before, so that "missing file" really finds none.
        std::filesystem::remove(file);
        if (k.bytes)
            writeBytes(file, k.bytes);
        // A new full object for each case: with default values the checks below could not tell a
        // reset from a kept member.
        Config c = fullConfig();
        EXPECT_EQ(c.LoadFromFile(file), k.ok);

        EXPECT_TRUE(c.mediaFolders.empty() && c.targetFolders.empty() && c.projectFolders.empty() &&
                    c.writeFolders.empty() && c.projectFileFolders.empty());
        EXPECT_EQ(c.tempFolder, "");
        EXPECT_EQ(c.extMedia, "mp4;mov;m4v;mkv;");
        EXPECT_EQ(c.extImage, "jpg;png;");
        EXPECT_EQ(c.extAudio, "mp3;");
        EXPECT_EQ(c.extTarget, "hzx;");
        EXPECT_TRUE(c.httpServer.empty() && c.tcpControl.empty() && c.oscIn.empty() && c.oscOut.empty());
        // The joined text is empty only if all three members are.
        EXPECT_EQ(c.oscInPrefix + c.oscOutPrefix + c.lastProject, "");
        EXPECT_EQ(c.backColor, Config::Rgb{});
        EXPECT_EQ(c.globalOffset, Config::Offset{});

        EXPECT_EQ(c.startupProject, full.startupProject);
        EXPECT_EQ(c.startupPlaylist, full.startupPlaylist);
        EXPECT_EQ(c.startupCue, full.startupCue);
        EXPECT_EQ(c.fullscreen, full.fullscreen);
        EXPECT_EQ(c.autostart, full.autostart);
        EXPECT_EQ(c.autostartDelay, full.autostartDelay);
        EXPECT_EQ(c.audioAdapter, full.audioAdapter);
        EXPECT_EQ(c.audioLevel, full.audioLevel);
        EXPECT_EQ(c.videoClock + c.bufferSize + c.fadeType + c.fadeIn + c.fadeOut,
                  full.videoClock + full.bufferSize + full.fadeType + full.fadeIn + full.fadeOut);
        EXPECT_EQ(c.launchUI, full.launchUI);
    }
    // The same file read into a default object: with no startup group the delay keeps the 30 it
    // was constructed with.
    writeBytes(file, "<orx/>");
    Config fresh;
    ASSERT_TRUE(fresh.LoadFromFile(file));
    EXPECT_EQ(fresh.autostartDelay, 30);
}

TEST_F(ConfigFolder, ReadsEachGroupByItsRules)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* name;
        const char* xml;
        std::function<void(const Config&)> check;
    };
    // Each row is one file and the check to run on the object read from it; the row's name appears
    // in a failure through SCOPED_TRACE.
    const Case cases[] = {
        {"an empty extension keeps its default",
         "<orx><extensions><media></media><image>gif;</image><audio/></extensions></orx>",
         [](const Config& c) {
             // An element with nothing between its tags and a self-closed one both have no text,
             // so both lists keep their defaults.
             EXPECT_EQ(c.extMedia, "mp4;mov;m4v;mkv;");
             EXPECT_EQ(c.extImage, "gif;");
             EXPECT_EQ(c.extAudio, "mp3;");
         }},
        {"http ports default to 80 and the next one",
         "<orx><http_server><addr ip=\"a\"/><addr ip=\"b\" orvanta_port=\"8080\"/><addr orvanta_port=\"1\"/>"
         "<ADDR ip=\"c\" service_port=\"7\"/><aDdR ip=\"d\" orvanta_port=\"2147483647\"/><address ip=\"e\"/>"
         "</http_server></orx>",
         [](const Config& c) {
             // Four of the six elements count: the one without an ip and "address" are skipped,
             // while ADDR and aDdR match. For "d" the port 2147483647 is out of range, so it
             // becomes 80 and the service port 81.
             const std::vector<Config::HttpServerAddr> want = {
                 {"a", 80, 81}, {"b", 8080, 8081}, {"c", 80, 7}, {"d", 80, 81}};
             EXPECT_EQ(c.httpServer, want);
         }},
        {"ports outside 1..65535 take their defaults",
         "<orx><http_server><addr ip=\"a\" orvanta_port=\"99999\"/><addr ip=\"b\" orvanta_port=\"0\" "
         "service_port=\"-5\"/><addr ip=\"c\" orvanta_port=\"65535\"/><addr ip=\"d\" service_port=\"65536\"/>"
         "</http_server><tcp_control><addr ip=\"t\" port=\"-5\"/><addr ip=\"u\" port=\"1\"/></tcp_control>"
         "<osc_in><addr ip=\"i\" port=\"70000\"/></osc_in></orx>",
         [](const Config& c) {
             // For "a" the 99999 becomes 80 and leads to 81. For "b" both ports are replaced. For
             // "c" there is no port after 65535, so 65534 is taken. For "d" only the service port
             // is out of range.
             const std::vector<Config::HttpServerAddr> want = {
                 {"a", 80, 81}, {"b", 80, 81}, {"c", 65535, 65534}, {"d", 80, 81}};
             EXPECT_EQ(c.httpServer, want);
             EXPECT_EQ(c.tcpControl, (std::vector<Config::NetAddr>{{"t", 8000}, {"u", 1}}));
             // 70000 is above the range, so the default of osc_in is used.
             EXPECT_EQ(c.oscIn, (std::vector<Config::NetAddr>{{"i", 1337}}));
         }},
        {"other address lists and their prefixes",
         "<orx><tcp_control><addr ip=\"t\"/><Addr ip=\"u\" port=\"9\"/></tcp_control>"
         "<osc_in><addr ip=\"i\"/></osc_in><osc_out prefix=\"/p\"><addr ip=\"o\" port=\"x\"/></osc_out></orx>",
         [](const Config& c) {
             EXPECT_EQ(c.tcpControl, (std::vector<Config::NetAddr>{{"t", 8000}, {"u", 9}}));
             EXPECT_EQ(c.oscIn, (std::vector<Config::NetAddr>{{"i", 1337}}));
             EXPECT_EQ(c.oscInPrefix, "");
             // port="x" reads as 0, which is out of range, so it becomes 1337.
             EXPECT_EQ(c.oscOut, (std::vector<Config::NetAddr>{{"o", 1337}}));
             EXPECT_EQ(c.oscOutPrefix, "/p");
         }},
        {"group names match exactly, and only the first group counts",
         "<orx><Folders><media>/x</media></Folders><folders><media>/a</media><temp/><target>/t</target>"
         "<media></media><project>/p</project><media>/b</media><temp>/tmp2</temp><write>/w</write><write/>"
         "<Write>/x</Write><write>rel</write><project_files>/s</project_files></folders>"
         "<folders><media>/c</media><write>/c</write></folders></orx>",
         [](const Config& c) {
             // "/x" stands in a group spelled "Folders" and "/c" in a second "folders" group, so
             // neither is read; the empty media element adds no entry.
             EXPECT_EQ(c.mediaFolders, (Folders{"/a", "/b"}));
             // The empty element and the one spelled "Write" are skipped; a relative folder is
             // kept as written.
             EXPECT_EQ(c.writeFolders, (Folders{"/w", "rel"}));
             EXPECT_EQ(c.projectFileFolders, (Folders{"/s"}));
             EXPECT_EQ(c.targetFolders, (Folders{"/t"}));
             EXPECT_EQ(c.projectFolders, (Folders{"/p"}));
             // The first temp element is empty and decides, although "/tmp2" follows.
             EXPECT_EQ(c.tempFolder, "");
         }},
        {"text: entities, kept blanks, a comment before it, an element before it",
         "<orx><folders><media>  /a &amp; b\r\n </media></folders><last><project><!-- x -->/p.kdn</project></last>"
         "<audio><level><b/>80</level><adapter><![CDATA[<dev>]]></adapter></audio></orx>",
         [](const Config& c) {
             // The blanks at both ends stay, the entity is decoded, and CR LF arrives as a single
             // LF.
             EXPECT_EQ(c.mediaFolders, (Folders{"  /a & b\n "}));
             EXPECT_EQ(c.lastProject, "/p.kdn");
             // An element stands before the 80, so the group is read but the level has no text;
             // the "85" of fullConfig is replaced by an empty string.
             EXPECT_EQ(c.audioLevel, "");
             EXPECT_EQ(c.audioAdapter, "<dev>");
         }},
        {"a present group without children gives empty texts and the named defaults",
         "<orx><startup/><video/><misc/><options><back_color g=\"5\"/><global_offset/></options></orx>",
         [](const Config& c) {
             // fullConfig filled these members, so empty texts show that a present group
             // overwrites them even without children.
             EXPECT_EQ(c.startupProject + c.startupPlaylist + c.startupCue, "");
             EXPECT_EQ(c.fullscreen, 0);
             EXPECT_EQ(c.autostart, 0);
             EXPECT_EQ(c.autostartDelay, 30);
             EXPECT_EQ(c.videoClock + c.bufferSize + c.fadeType + c.fadeIn + c.fadeOut, "");
             EXPECT_EQ(c.launchUI, 0);
             EXPECT_EQ(c.backColor, (Config::Rgb{0, 5, 0}));
             EXPECT_EQ(c.audioLevel, "85");  // no "audio" group: kept
         }},
        {"numbers read like atoi and clamp to int32",
         "<orx><startup><fullscreen>  -12abc</fullscreen><autostart>x</autostart><autostart-delay>+7"
         "</autostart-delay></startup><options><back_color r=\"99999999999999999999\" g=\"-99999999999\" "
         "b=\"\"/><global_offset x=\" 2147483648\" y=\"-2147483648\"/></options></orx>",
         [](const Config& c) {
             // Leading blanks are skipped and reading stops at the first character that is no
             // digit.
             EXPECT_EQ(c.fullscreen, -12);
             EXPECT_EQ(c.autostart, 0);
             EXPECT_EQ(c.autostartDelay, 7);
             // 99999999999999999999 and -99999999999 are clamped to the ends of int32; the empty
             // attribute gives 0.
             EXPECT_EQ(c.backColor, (Config::Rgb{kMax, kMin, 0}));
             // 2147483648 is one above the maximum and is clamped, while -2147483648 is the
             // minimum itself and fits.
             EXPECT_EQ(c.globalOffset, (Config::Offset{kMax, kMin}));
         }},
        {"the first top-level orx element is the root",
         "<!-- c --><other><misc><launch_ui>5</launch_ui></misc></other><orx><misc><launch_ui>3</launch_ui>"
         "</misc></orx><orx><misc><launch_ui>4</launch_ui></misc></orx>",
         [](const Config& c) { EXPECT_EQ(c.launchUI, 3); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        writeBytes(file, k.xml);
        Config c = fullConfig();
        ASSERT_TRUE(c.LoadFromFile(file));
        k.check(c);
    }
}

TEST_F(ConfigFolder, AFileThatDoesNotParseIsKeptBesideIt)
{
    // The closing tag of the root is missing, so parsing fails although the folder in it looks
    // complete.
    const std::string broken = "<orx><folders><media>/a</media></folders>";
    writeBytes(file, broken);
    Config c;
    c.setPath(file);
    EXPECT_FALSE(c.LoadFromFile());
    EXPECT_TRUE(c.mediaFolders.empty());
    EXPECT_EQ(c.extMedia, "mp4;mov;m4v;mkv;");

    // The owners' sequence, a save right after a failed read: the defaults go into a new file
    // while the damaged bytes survive under the other name.
    ASSERT_TRUE(c.SaveToFile());
    EXPECT_EQ(readBytes(dir / "config.xml.bad"), broken);
    EXPECT_TRUE(c.LoadFromFile());

    // A second damaged file never replaces the first one kept.
    writeBytes(file, "second");
    EXPECT_FALSE(c.LoadFromFile());
    EXPECT_EQ(readBytes(dir / "config.xml.bad"), broken);
    EXPECT_EQ(readBytes(dir / "config.xml.bad-2"), "second");
    // The damaged file was moved, not copied, so its old name is free.
    EXPECT_FALSE(std::filesystem::exists(file));
    // A folder in the file's place is moved as a whole.
    std::filesystem::create_directory(file);
    writeBytes(file / "inside", "kept");
    EXPECT_EQ(keepAside(file), dir / "config.xml.bad-3");
    EXPECT_EQ(readBytes(dir / "config.xml.bad-3" / "inside"), "kept");
    // Nothing stands at the name any more after the move, so there is nothing to keep and the path
    // is empty.
    EXPECT_EQ(keepAside(file), std::filesystem::path());
}

TEST_F(ConfigFolder, AFailedSaveReturnsFalseAndLeavesWhatWasThere)
{
    // A folder where the file should be goes aside whole, and the save is
    // made.
    std::filesystem::create_directory(file);
    writeBytes(file / "inside", "kept");
    EXPECT_TRUE(fullConfig().SaveToFile(file));
    // The suffix is ".aside-1", not ".bad": here the save itself clears the place, without a call
    // of keepAside.
    EXPECT_EQ(readBytes(dir / "config.xml.aside-1" / "inside"), "kept");
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"config.xml", "config.xml.aside-1"}));

    // A file where the file's folder should be.
    const std::filesystem::path notAFolder = dir / "data";
    writeBytes(notAFolder, "old");
    // The parent of the target is a plain file, so nothing can be written below it. The save must
    // report that and leave the obstacle unchanged.
    EXPECT_FALSE(fullConfig().SaveToFile(notAFolder / "config.xml"));
    EXPECT_EQ(readBytes(notAFolder), "old");
}

} // namespace
} // namespace orx::test
