// Where the real player lets the network write: uploads, file transfers and
// deletes go only into the write folders of config.xml (by default the data
// folder's own media folders), whatever folders a peer adds to the lists
// that media are played from, and every save of config.xml keeps them.
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

namespace {

using namespace playertest;
using json = nlohmann::json;

class WriteFolders : public PlayerProcess {
protected:
    WriteFolders() : PlayerProcess({"curl"}) {}

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        python = websocketsPython();
        if (python.empty())
            GTEST_SKIP() << "python3-websockets is missing";
        source = fs::path(home.str()) / "source.bin";
        writeFile(source, "PAYLOAD");
    }

    // config.xml as writeConfig makes it, with these write folders in its
    // folders group.
    void writeConfigWith(const std::vector<std::string>& writeFolders)
    {
        writeConfig();
        std::string entries;
        for (const std::string& f : writeFolders)
            entries += "<write>" + f + "</write>";
        std::string text = readFile(data / "config.xml");
        text.replace(text.find("</folders>"), 0, entries);
        writeFile(data / "config.xml", text);
    }

    void startServing()
    {
        start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }

    // curl's multipart upload of the source file as `name` into `folder`.
    int upload(const fs::path& folder, const std::string& name)
    {
        const std::string statusFile = (fs::path(home.str()) / "upload.status").string();
        fs::remove(statusFile);
        int code = -1;
        plat::spawn({"/bin/sh", "-c", "exec \"$@\" >\"$0\"", statusFile, "curl", "-s", "-m", "30", "-o", "/dev/null",
                     "-w", "%{http_code}", "-F", "request=" + json{{"path", folder.string()}}.dump(), "-F",
                     "file=@" + source.string() + ";filename=" + name,
                     "http://127.0.0.1:" + std::to_string(port) + "/op/upload"},
                    plat_test::spawnOptions({}, &code));
        return std::atoi(readFile(statusFile).c_str());
    }

    // A file transfer session to `destination`, to its end; true when the
    // file arrived (it takes its name just after the session closes). A
    // refused session closes at once, so the client may fail to send.
    bool transfer(const fs::path& destination, bool expected)
    {
        int code = -1;
        plat::spawn({python, ORX_PLAYER_TEST_DIR "/file_transfer_check.py", std::to_string(port),
                     destination.string(), source.string()},
                    plat_test::spawnOptions({}, &code));
        if (expected) {
            EXPECT_EQ(code, 0) << destination;
        }
        return waitFor([&] { return fs::exists(destination); }, expected ? 10 : 1);
    }

    int remove(const fs::path& file) { return post("sys/delete/file", {{"path", file.string()}}).status; }

    // Each of the three routes, into `folder`: all three written, or all
    // three refused and nothing touched there.
    void expectWrites(const fs::path& folder, bool allowed, const std::string& tag)
    {
        SCOPED_TRACE(tag + ": " + folder.string());
        const fs::path victim = folder / (tag + ".victim");
        writeFile(victim, "KEEP");
        EXPECT_EQ(upload(folder, tag + ".up"), allowed ? 200 : 403);
        EXPECT_EQ(fs::exists(folder / (tag + ".up")), allowed);
        EXPECT_EQ(transfer(folder / (tag + ".ws"), allowed), allowed);
        EXPECT_EQ(remove(victim), allowed ? 200 : 403);
        EXPECT_EQ(fs::exists(victim), !allowed);
    }

    std::string python;
    fs::path source;
};

} // namespace

// The folder lists grow over the network, where the player writes does not:
// "/" added to the configured and to the project's media folders opens
// neither the home folder nor the folders named, while the data folder's
// own media folders stay open to all three routes.
TEST_F(WriteFolders, FoldersAddedOverTheNetworkOpenNothingToWrites)
{
    writeConfig();
    const fs::path homeFolder = home.str();
    const fs::path added = homeFolder / "added";
    fs::create_directories(added);
    fs::create_directories(data / "image");
    startServing();
    for (const fs::path& folder : {fs::path("/"), added}) {
        EXPECT_EQ(post("sys/config/folder/media/add", {{"folder", folder.string()}}).status, 200);
        EXPECT_EQ(post("project/folder/media/add", {{"folder", folder.string()}}).status, 200);
    }
    EXPECT_NE(readFile(data / "config.xml").find("<media>" + added.string() + "</media>"), std::string::npos);

    expectWrites(homeFolder, false, "home");
    expectWrites(added, false, "added");
    expectWrites(data, false, "data");
    expectWrites(data / "project", false, "project");
    expectWrites(data / "image", true, "image");
    // What the issue feared: a start-up file of the user's shell.
    EXPECT_EQ(upload(homeFolder, ".bashrc"), 403);
    EXPECT_FALSE(fs::exists(homeFolder / ".bashrc"));
    EXPECT_TRUE(waitFor([&] {
        return readFile(data / "orvanta.log").find("Destination is no plain file name inside the write folders") !=
               std::string::npos;
    }));
}

// Write folders named in config.xml replace the default; a missing one and
// one holding the data folder count for nothing; and no edit over the
// network drops them from the file.
TEST_F(WriteFolders, TheWriteFoldersOfConfigXmlHoldAndEverySaveKeepsThem)
{
    const fs::path homeFolder = home.str();
    const fs::path inbox = homeFolder / "inbox";
    fs::create_directories(inbox / "deep");
    fs::create_directories(data / "image");
    const std::vector<std::string> entries{(homeFolder / "gone").string(), homeFolder.string(), inbox.string()};
    writeConfigWith(entries);
    startServing();

    expectWrites(inbox, true, "inbox");
    expectWrites(inbox / "deep", true, "deep");
    expectWrites(data / "image", false, "image");
    expectWrites(homeFolder, false, "home");
    expectWrites(data, false, "data");

    EXPECT_EQ(post("sys/config/folder/media/add", {{"folder", "/"}}).status, 200);
    EXPECT_EQ(post("sys/config/startup", {{"autostart", 0}}).status, 200);
    EXPECT_EQ(post("sys/config", {{"folders", {{"write", {"/"}}}}}).status, 200);
    std::string written;
    for (const std::string& e : entries)
        written += "        <write>" + e + "</write>\r\n";
    const std::string config = readFile(data / "config.xml");
    EXPECT_NE(config.find("<project>" + (data / "project").string() + "</project>\r\n" + written + "        <temp>"),
              std::string::npos)
        << config;
    expectWrites(homeFolder, false, "again");
}

// An upload killed half-way leaves its hidden temporary file behind; the
// next start removes such files from directly inside the write folders,
// and nothing else: not a name of the user's that only looks alike, not
// one below a write folder or outside them, and neither a link of that
// name nor what it points at.
TEST_F(WriteFolders, AStartRemovesTheLeftoversOfUnfinishedUploadsOnly)
{
    const fs::path homeFolder = home.str();
    const fs::path inbox = homeFolder / "inbox";
    fs::create_directories(inbox / "deep");
    fs::create_directories(data / "project");
    writeConfigWith({inbox.string()});
    const fs::path pointee = homeFolder / "kept.bin";
    writeFile(pointee, "KEEP");
    const struct {
        fs::path file;
        bool swept;
    } cases[] = {
        {inbox / ".orvanta-81234567890-1.part", true},
        {inbox / ".orvanta-5-12.part", true},
        {inbox / ".orvanta-notes.part", false},
        {inbox / ".orvanta-5-12.part.keep", false},
        {inbox / "orvanta-5-12.part", false},
        {inbox / "deep" / ".orvanta-5-12.part", false},
        {data / "project" / ".orvanta-5-12.part", false},
        {homeFolder / ".orvanta-5-12.part", false},
    };
    for (const auto& c : cases)
        writeFile(c.file, std::string(4096, 'x'));
    fs::create_symlink(pointee, inbox / ".orvanta-6-1.part");

    startServing();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(c.file), !c.swept) << c.file;
    EXPECT_TRUE(fs::is_symlink(inbox / ".orvanta-6-1.part"));
    EXPECT_EQ(readFile(pointee), "KEEP");
    // The folder still takes uploads after the sweep.
    EXPECT_EQ(upload(inbox, "after.bin"), 200);
    EXPECT_EQ(readFile(inbox / "after.bin"), "PAYLOAD");
}

// Project folders a peer sets are for browsing only: saves and loads stay
// in the data folder's project folder and the "project_files" folders of
// config.xml, which no remote request changes, and never reach a write
// folder, so a .kdn a peer uploaded opens nowhere.
TEST_F(WriteFolders, ProjectFilesStayWhereConfigXmlPutsThemWhateverFolderAPeerSets)
{
    const fs::path homeFolder = home.str();
    const fs::path shows = homeFolder / "shows";
    fs::create_directories(shows / "inbox");
    fs::create_directories(data / "image");
    writeConfigWith({(shows / "inbox").string(), (data / "image").string()});
    std::string config = readFile(data / "config.xml");
    const std::string fixed = "<project_files>" + shows.string() + "</project_files>";
    config.replace(config.find("</folders>"), 0, fixed);
    writeFile(data / "config.xml", config);
    startServing();

    // Whatever file the fault would write, it goes again at the end.
    const std::string name = "orvanta-" + std::to_string(getpid()) + ".kdn";
    for (const fs::path& folder : {fs::path("/etc"), homeFolder, fs::path("../../"), data / "image"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(post("sys/config/folder/project/add", {{"folder", folder.string()}}).status, 200);
        const fs::path file = folder / name;
        EXPECT_EQ(post("project/save", {{"path", file.string()}}).status, 400);
        // A relative folder is taken from the project folder.
        const fs::path written = data / "project" / file;
        EXPECT_FALSE(fs::exists(written)) << written;
        fs::remove(written);
    }
    EXPECT_NE(readFile(data / "config.xml").find("<project>" + (data / "image").string() + "</project>"),
              std::string::npos);

    // A show saved where saves go loads again; the same bytes uploaded into
    // a write folder, even one inside a project file folder, do not.
    EXPECT_EQ(post("project/save", {{"path", "copy.kdn"}}).status, 200);
    EXPECT_EQ(post("project/save", {{"path", (shows / "kept.kdn").string()}}).status, 200);
    EXPECT_EQ(post("project/save", {{"path", (shows / "inbox" / "kept.kdn").string()}}).status, 400);
    EXPECT_EQ(post("project/load", {{"path", "copy.kdn"}}).status, 200);
    EXPECT_EQ(post("project/load", {{"path", (shows / "kept.kdn").string()}}).status, 200);
    source = data / "project" / "copy.kdn";
    for (const fs::path& folder : {data / "image", shows / "inbox"}) {
        EXPECT_EQ(upload(folder, "peer.kdn"), 200);
        EXPECT_EQ(post("project/load", {{"path", (folder / "peer.kdn").string()}}).status, 400) << folder;
    }
    EXPECT_FALSE(fs::exists(shows / "inbox" / "kept.kdn"));
    // No save of config.xml, the ones above included, drops what it fixed.
    EXPECT_NE(readFile(data / "config.xml").find(fixed), std::string::npos);
}
