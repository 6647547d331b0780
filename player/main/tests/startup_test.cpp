// The start-up pieces that stand on their own: command line, tray tip,
// addresses, the work folder's update and the "url" file.
#include "main/Startup.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <fnmatch.h>

namespace fs = std::filesystem;
using orx::Listener;

namespace {

// Returns the file's bytes unchanged. A file that cannot be opened reads as empty text, so a test
// that expects an empty file does not prove that the file exists.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing parent folders first, so a path may run through folders that do not exist
// yet. An existing file is replaced. The stream is a temporary and closes at the end of its
// statement, so the text is on disk before the next call reads it.
void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace

TEST(ScanArguments, WaitsDuringTheScanAndReadsOptionsWithoutCase)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<int> sleeps;
        bool openUI, quickExit;
    };
    // Each row gives the arguments, the waits expected in order, and the two flags. "75ms" shows
    // that leading digits count and the rest is dropped, and the oversized number is held at
    // INT_MAX instead of wrapping.
    const Case cases[] = {
        {{"-w", "500", "-ui"}, {500}, true, false},
        {{"-W", "20", "-QuickExit", "-w", "30"}, {20, 30}, false, true},
        {{"-w"}, {}, false, false},                 // nothing to read: the scan ends
        {{"-w", "-ui"}, {0}, false, false},         // the value is consumed, not a number: 0
        {{"-w", "-250", "-log"}, {0}, false, false},// below 0 counts as 0
        {{"-w", "75ms", "other", "-ui"}, {75}, true, false},
        {{"-w", "99999999999999"}, {INT_MAX}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<int> sleeps;
        // The callback records the milliseconds instead of sleeping, which keeps the test quick
        // and shows the order of the waits.
        const orx::CommandLine line = orx::scanArguments(c.args, [&](int ms) { sleeps.push_back(ms); });
        // The first argument labels a failure, so every row needs at least one argument.
        EXPECT_EQ(sleeps, c.sleeps) << c.args.front();
        EXPECT_EQ(line.openUI, c.openUI) << c.args.front();
        EXPECT_EQ(line.quickExit, c.quickExit) << c.args.front();
    }
}

TEST(TrayTooltip, ListsTheListenersAndNeverPassesTheTipField)
{
    EXPECT_EQ(orx::trayTooltip("0.1", {}), "Orvanta 0.1\n<< Not serving comm >>");
    EXPECT_EQ(orx::trayTooltip("0.1", {{"127.0.0.1", 8080}, {"10.0.0.2", 80}}),
              "Orvanta 0.1\n127.0.0.1:8080\n10.0.0.2:80\n");

    // Each of these lines takes 22 characters with its line end, and the title line takes 12.
    // Three listeners give 78, still below 95; the fourth gives 100, which stops the list, and
    // "more..." brings it to 107.
    std::vector<Listener> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({"192.168.100." + std::to_string(100 + i), 65000 + i});
    const std::string tip = orx::trayTooltip("0.1", many);
    EXPECT_LE(tip.size(), 127u);
    EXPECT_TRUE(tip.ends_with("more...")) << tip;

    // A line that does not fit is cut at the field's end, and so is a
    // version text longer than the field.
    const std::string longLine = orx::trayTooltip("0.1", {{std::string(200, 'a'), 1}});
    // Uncut, this text would have 215 characters: 12 for the title line, 200 for the address and 3
    // for ":1" and the line end.
    EXPECT_EQ(longLine.size(), 127u);
    EXPECT_EQ(orx::trayTooltip(std::string(300, 'v'), {}).size(), 127u);
    EXPECT_EQ(orx::trayTooltip(std::string(300, 'v'), many).size(), 127u);
}

TEST(Addresses, FirstListenerGivesTheInterfaceAndTheServerEntriesTheService)
{
    EXPECT_EQ(orx::interfaceAddress({}), "");
    EXPECT_EQ(orx::interfaceAddress({{"127.0.0.1", 8080}, {"10.0.0.1", 81}}), "http://127.0.0.1:8080");

    using S = orx::Config::HttpServerAddr;
    // The entry's last number, 81, is the port expected in the service address, not the 80 before
    // it. "*" takes the first host address.
    EXPECT_EQ(orx::serviceAddress({S{"*", 80, 81}}, {"192.168.1.5", "10.0.0.9"}), "http://192.168.1.5:81");
    EXPECT_EQ(orx::serviceAddress({}, {"192.168.1.5"}), "");
    // Without host addresses the "*" entry yields nothing, so the second entry has to supply the
    // address.
    EXPECT_EQ(orx::serviceAddress({S{"*", 80, 81}, S{"10.1.1.1", 90, 91}}, {}), "http://10.1.1.1:91");
    // Entry order decides: the explicit address comes first and wins although the "*" entry could
    // be resolved as well.
    EXPECT_EQ(orx::serviceAddress({S{"10.1.1.1", 90, 91}, S{"*", 80, 81}}, {"192.168.1.5"}), "http://10.1.1.1:91");
}

TEST(LocalTimeStamp, IsDateTHoursMinutesAndUtcOffset)
{
    const std::string s = orx::localTimeStamp(std::chrono::system_clock::now());
    // fnmatch returns 0 on a match. Only the shape is checked, since the time and the offset
    // depend on the machine that runs the test.
    EXPECT_TRUE(fnmatch("[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9][+-][0-9][0-9][0-9][0-9]", s.c_str(), 0) == 0) << s;
}

TEST(UpdateWorkFolder, AddsWhatIsMissingAndNeverOverwrites)
{
    plat_test::TempFolder dir;
    const fs::path deploy = dir / "deploy";
    const fs::path data = dir / "data";
    writeFile(deploy / "config.xml", "deployed config");
    writeFile(deploy / "default_thumbnail.jpg", "picture");
    writeFile(deploy / "sub" / "deeper" / "file.txt", "new");
    writeFile(data / "config.xml", "the user's config");
    // The folder "sub" exists on both sides with different contents, so the update has to descend
    // into it and merge rather than skip it as already present.
    writeFile(data / "sub" / "mine.txt", "mine");

    std::string err;
    ASSERT_TRUE(orx::updateWorkFolder(deploy, data, &err)) << err;
    EXPECT_EQ(readAll(data / "config.xml"), "the user's config");
    EXPECT_EQ(readAll(data / "default_thumbnail.jpg"), "picture");
    EXPECT_EQ(readAll(data / "sub" / "deeper" / "file.txt"), "new");
    EXPECT_EQ(readAll(data / "sub" / "mine.txt"), "mine");

    // Every start adds what came new and leaves what the user changed.
    writeFile(data / "default_thumbnail.jpg", "changed");
    // A second run over the same folders: one file is new in the deploy folder, the other differs
    // only because the work folder's copy was changed.
    writeFile(deploy / "later.txt", "later");
    ASSERT_TRUE(orx::updateWorkFolder(deploy, data, &err)) << err;
    EXPECT_EQ(readAll(data / "default_thumbnail.jpg"), "changed");
    EXPECT_EQ(readAll(data / "later.txt"), "later");

    // What else stands at a shipped file's name goes aside whole, or, when
    // it holds nothing, is removed, as told; the shipped file then comes.
    // A link to a file is that file, read through and never written.
    fs::remove(data / "default_thumbnail.jpg");
    // The picture's name now belongs to a folder, because the helper creates it as the parent of
    // mine.jpg.
    writeFile(data / "default_thumbnail.jpg" / "mine.jpg", "mine");
    fs::remove(data / "later.txt");
    // The link's target does not exist. Opening the link for writing would create that target
    // outside the data folder, which the check on "nowhere" below would notice.
    fs::create_symlink(dir / "nowhere", data / "later.txt");
    fs::remove(data / "config.xml");
    writeFile(dir / "linked.xml", "the linked config");
    // This link leads to an existing file, so the configuration counts as present, and both the
    // link and its target must survive the update.
    fs::create_symlink(dir / "linked.xml", data / "config.xml");
    std::string cleared;
    ASSERT_TRUE(orx::updateWorkFolder(deploy, data, &err, &cleared)) << err;
    EXPECT_EQ(readAll(data / "default_thumbnail.jpg"), "picture");
    EXPECT_EQ(readAll(data / "default_thumbnail.jpg.aside-1" / "mine.jpg"), "mine");
    EXPECT_EQ(readAll(data / "later.txt"), "later");
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "written through a link";
    EXPECT_EQ(readAll(dir / "linked.xml"), "the linked config");
    EXPECT_TRUE(fs::is_symlink(data / "config.xml"));
    EXPECT_NE(cleared.find("Found a folder at " + (data / "default_thumbnail.jpg").string() + ": moved it aside"),
              std::string::npos)
        << cleared;
    EXPECT_NE(cleared.find((data / "later.txt").string() + ", which held nothing: removed it"), std::string::npos)
        << cleared;

    // A missing deploy folder is a failure with a text, not an update with nothing to do.
    EXPECT_FALSE(orx::updateWorkFolder(dir / "no-deploy", data, &err));
    EXPECT_FALSE(err.empty());
}

TEST(UrlFile, HoldsOneLineWithoutLineEnd)
{
    plat_test::TempFolder dir;
    EXPECT_EQ(orx::readUrlFile(dir.str()), "");
    std::string cleared;
    ASSERT_TRUE(orx::writeUrlFile(dir.str(), "http://127.0.0.1:8080", cleared));
    EXPECT_EQ(cleared, "");
    EXPECT_EQ(readAll(dir / "url"), "http://127.0.0.1:8080");
    EXPECT_EQ(orx::readUrlFile(dir.str()), "http://127.0.0.1:8080");
    // An empty address must still replace the earlier content, leaving an empty file rather than
    // the old address.
    ASSERT_TRUE(orx::writeUrlFile(dir.str(), "", cleared));
    EXPECT_EQ(readAll(dir / "url"), "");
    // With Windows line ends the carriage return belongs to the line end, so it must not show up
    // in the address.
    writeFile(dir / "url", "http://a:1\r\nhttp://b:2\n");
    EXPECT_EQ(orx::readUrlFile(dir.str()), "http://a:1");
}
