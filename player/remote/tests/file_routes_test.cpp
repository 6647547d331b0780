// The project, file-system, thumbnail, verbose and upload routes and the
// file transfer session on a fake show host: every path a peer names is
// attacked, and nothing is written outside the folders the show owns.
#include "FakeShowHost.h"
#include "ServerFixture.h"

#include "orx/net/http/Server.h"
#include "orx/test/LogLines.h"
#include "remote/FileRoutes.h"
#include "remote/FolderGuard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orx::net::http::Conn;

// Reads in binary so that no byte is altered. A file that cannot be opened gives an empty string,
// the same as an empty file, so tests that care whether a file is there ask fs::exists.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file and folder below `root` with its bytes (a link as its target).
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // The recursive iterator does not enter linked folders by default, so the walk stays below
    // root. A sorted map lets two snapshots be compared with == whatever order the directory is
    // read in.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Asked first, because is_regular_file looks through a link at its target and would take a
        // link to a file for the file itself.
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[rel] = readFile(it->path());
        else
            out[rel] = "<dir>";
    }
    return out;
}

// Builds one frame as a WebSocket client sends it, always masked. For example opcode 2 with "EVIL"
// gives 82 84, the mask 11 22 33 44, then the payload as 54 74 7A 08. With fin false the message
// goes on in a later frame of opcode 0.
std::string wsFrame(uint8_t opcode, const std::string& payload, bool fin = true)
{
    std::string f(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    const size_t n = payload.size();
    // The length takes the shortest of three forms. Up to 125 it sits in the second byte; up to
    // 65535 that byte says 126 and two bytes follow, high byte first, so 300 becomes 126, 0x01,
    // 0x2C; beyond that it says 127 and eight bytes follow.
    if (n <= 125) {
        f += static_cast<char>(0x80 | n);
    } else if (n <= 65535) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char>(static_cast<uint64_t>(n) >> shift);
    }
    // The 0x80 in the length byte announces this mask; the protocol demands one on each client
    // frame. Its value is free, and a fixed one keeps the frames repeatable. Byte i of the payload
    // is XORed with mask byte i mod 4.
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < n; ++i)
        f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
}

// Gives each test its own temporary tree and a real HTTP server on a loopback port whose handlers
// work on the fake show host. The tree has a media folder open to writing, a project and a data
// folder, and an "outside" folder that nothing may reach. Tests send raw requests through the
// helpers, then look at the files on disk, the log lines and the calls the host recorded.
class FileRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write("media/clip.mp4", "CLIP");
        root.write("media/sub/deep.mov", "DEEP");
        root.write("outside/secret.txt", "SECRET");
        root.write("project/keep.txt", "");
        root.write("data/thumbnails/default.jpg", "\xFF\xD8 default \xFF\xD9");
        // Three ways out of the owned folders: a folder link in media, a folder link in project
        // and a link to a single file. The attack tests go through them by name.
        fs::create_directory_symlink(root / "outside", root / "media/linkout");
        fs::create_directory_symlink(root / "outside", root / "project/linkout");
        fs::create_symlink(root / "outside/secret.txt", root / "media/linkfile.txt");
        host.dataFolder = root / "data";
        host.projectFolder = root / "project";
        {
            // The block ends the lock before the server starts to answer requests. Tests that
            // change the configuration later take the lock in a short block for the same reason.
            const orx::ShowLock held(host.show);
            held.config().mediaFolders = {root / "media"};
            held.config().writeFolders = {root / "media"};
            held.customTargets().folder = root / "project/targets";
        }
        // Takes only the filetransfer path: for any other, the && gives false and fileTransfer is
        // not called.
        server.set("orvanta", "./", 8, [this](Conn& c) {
            return c.path == "filetransfer" && orx::route::fileTransfer(host, c);
        });
        server.route("GET", "op/filesys", [this](Conn& c) { return orx::route::getFilesys(host, c); });
        // Registered as a stream, unlike the others, so the handler is at work while the body
        // still arrives. That is how it can notice and log an upload whose peer leaves halfway.
        server.routeStream("POST", "op/upload", [this](Conn& c) { return orx::route::postUpload(host, c); });
        server.route("GET", "project", [this](Conn& c) { return orx::route::getProject(host, c); });
        // One handler takes everything below "project/", such as save, load and custom_target/add,
        // and tells them apart by the rest of the path.
        server.routePrefix("POST", "project/", [this](Conn& c) { return orx::route::postProject(host, c); });
        server.route("GET", "verbose", [this](Conn& c) { return orx::route::getVerbose(host, c); });
        server.route("GET", "thumbnail", [this](Conn& c) { return orx::route::getThumbnail(host, c); });
        // All sessions here come from the same loopback address, and the transfer tests open many
        // in quick succession, so a count per peer must not turn one of them away.
        server.limits.sessionsPerPeer = 0;
        // Listening comes last, once routes and limits are in place, so that no request can meet a
        // half-prepared server.
        port = nettest::listenOnFreePort(server);
        ASSERT_GT(port, 0);
    }
    // The handlers hold this fixture and its host by reference, so the server must have stopped
    // before any member is destroyed.
    void TearDown() override { server.stop(); }

    std::string media() const { return (root / "media").string(); }

    std::string get(const std::string& target) { return nettest::get(port, target); }
    std::string post(const std::string& target, const json& body)
    {
        // dump() throws on text that is not UTF-8, so a test that wants to send such bytes has to
        // write its request by hand.
        const std::string text = body.dump();
        return nettest::roundTrip(port, "POST /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(text.size()) + "\r\n\r\n" + text);
    }
    // Makes a multipart body of two parts, the JSON request and the file. A client may send them
    // in either order; with fileFirst the data arrives before the path that says where it goes.
    // The XyZ boundary has to match the one in uploadHead.
    static std::string form(const json& request, const std::string& filename, const std::string& data,
                            bool fileFirst = false)
    {
        const std::string requestPart =
            "--XyZ\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n" + request.dump() + "\r\n";
        const std::string filePart = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                                     filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
        return (fileFirst ? filePart + requestPart : requestPart + filePart) + "--XyZ--\r\n";
    }
    // The length is that of the whole form, even when the caller means to send less of it: the gap
    // is what makes an upload count as cut short.
    static std::string uploadHead(size_t length)
    {
        return "POST /op/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    int upload(const json& request, const std::string& filename, const std::string& data, bool fileFirst = false)
    {
        return nettest::statusOf(uploadReply(request, filename, data, fileFirst));
    }
    std::string uploadReply(const json& request, const std::string& filename, const std::string& data,
                            bool fileFirst = false)
    {
        const std::string body = form(request, filename, data, fileFirst);
        return nettest::roundTrip(port, uploadHead(body.size()) + body);
    }
    // A transfer session to its end: the frames sent, then the connection
    // kept until the server closes it (or closed at once when `drop`).
    std::string transfer(const std::string& query, const std::vector<std::string>& frames, bool drop = false)
    {
        // The query goes into the request line as it is, so callers encode what has to arrive
        // encoded, such as %2F for a separator.
        nettest::Client client(port);
        client.send("GET /filetransfer?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
        const std::string head = client.readHead();
        // The frames are sent even when the upgrade was refused, and the results are ignored: a
        // server may close early, and the tests judge by what is on disk.
        for (const std::string& f : frames)
            client.send(f);
        if (drop) {
            client.close();
            return head;
        }
        // Waits for the server to close the connection, at most five seconds. The session may
        // still be tidying up on its own thread at that moment, which is why tests poll for the
        // files and log lines that follow.
        return head + client.readAll(5000);
    }
    // No temporary file of an upload or transfer is left in the media folder.
    bool noPartialFiles()
    {
        // Staging files have names starting with ".orvanta-", like .orvanta-12-3.part; rfind with
        // position 0 matches only at the start. The walk is recursive because a file is staged in
        // subfolders as well.
        for (const auto& e : fs::recursive_directory_iterator(root / "media"))
            if (e.path().filename().string().rfind(".orvanta-", 0) == 0)
                return false;
        return true;
    }

    orx::test::LogLines lines;
    nettest::TempFolder root{"fileroutes"};
    remotetest::FakeShowHost host;
    // Declared after the folder and the host its handlers use, so it is destroyed before them.
    orx::net::http::Server server;
    int port = 0;
};

} // namespace

// One table of attacks on every route that writes: each is refused, and
// the folders (the show's and the one outside) are exactly as they were.
TEST_F(FileRoutes, PathsOutsideTheShowsFoldersAreRefusedAndNothingIsWritten)
{
    const std::string outside = (root / "outside").string();
    const std::string project = (root / "project").string();
    struct Attack {
        std::string what;
        std::function<int()> send; // the status, or 0 for a session
        int status;
    };
    // These three helpers return a closure that does the request later, inside the loop. Path and
    // name are captured by value, since the parameters are gone by the time it runs.
    auto up = [this](std::string path, std::string name) {
        return [this, path, name] { return upload({{"path", path}}, name, "EVIL"); };
    };
    auto save = [this](std::string path) {
        return [this, path] { return nettest::statusOf(post("project/save", {{"path", path}})); };
    };
    // The announced size matches the four bytes sent, so the transfer would complete if its path
    // were accepted. A session has no status to compare, so its refusal shows only in the
    // unchanged folders.
    auto send = [this](std::string query) {
        return [this, query] {
            transfer(query + "&filesize=4", {wsFrame(2, "EVIL")});
            return 0;
        };
    };
    // An upload answers 403 for a folder that is not open to it and 400 for a file name that is
    // not a plain one; the project routes answer 400 for both kinds. The dots are tried plain,
    // percent-encoded, in the middle of an allowed path and in the file name, since each form
    // passes through different checks.
    const Attack attacks[] = {
        {"upload to ../", up("../outside", "a.txt"), 403},
        {"upload through media/..", up(media() + "/../outside", "a.txt"), 403},
        {"upload to encoded dots", up(media() + "/%2e%2e/outside", "a.txt"), 403},
        {"upload to an absolute path", up(outside, "a.txt"), 403},
        {"upload through a link out", up(media() + "/linkout", "a.txt"), 403},
        {"upload through a relative link out", up("linkout", "a.txt"), 403},
        {"upload to the root", up("/", "a.txt"), 403},
        {"upload named ../", up(media(), "../outside/a.txt"), 400},
        {"upload named ..", up(media(), ".."), 400},
        {"upload named with a separator", up(media(), "sub/a.txt"), 400},
        {"upload named with a backslash", up(media(), "..\\a.txt"), 400},
        {"upload named with a control byte", up(media(), "a\x01.txt"), 400},
        {"upload named as a staging file", up(media(), ".orvanta-1-1.part"), 400},
        {"transfer to encoded dots", send("destfilepath=%2e%2e%2Foutside%2Ft.bin"), 0},
        {"transfer through media/..", send("destfilepath=" + media() + "/..%2Foutside%2Ft.bin"), 0},
        {"transfer to an absolute path", send("destfilepath=" + outside + "/t.bin"), 0},
        {"transfer through a link out", send("destfilepath=" + media() + "/linkout/t.bin"), 0},
        {"transfer to a folder", send("destfilepath=" + media() + "/sub/"), 0},
        {"transfer named with a control byte", send("destfilepath=" + media() + "/t%01.bin"), 0},
        {"transfer named as a staging file", send("destfilepath=" + media() + "/.orvanta-12-3.part"), 0},
        {"save to ../", save("../outside/p.kdn"), 400},
        {"save to an absolute path", save(outside + "/p.kdn"), 400},
        {"save through a link out", save(project + "/linkout/p.kdn"), 400},
        {"save through project/..", save(project + "/../outside/p.kdn"), 400},
        {"save as another kind of file", save(project + "/p.txt"), 400},
        {"save with a control byte", save("p\x02.kdn"), 400},
        {"custom target named ../", [this] {
             return nettest::statusOf(
                 post("project/custom_target", {{"name", "../../outside/t"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}));
         }, 400},
    };
    // Taken once, before the first attack, so every attack is compared with the untouched tree and
    // a stray write is reported under the attack that made it first.
    const auto before = snapshot(root.path());
    for (const Attack& a : attacks) {
        EXPECT_EQ(a.send(), a.status) << a.what;
        // Has to come before the snapshot: a refused or ended session may still be removing its
        // staging file when the client sees the close.
        EXPECT_TRUE(nettest::waitFor([&] { return noPartialFiles(); })) << a.what;
        EXPECT_EQ(snapshot(root.path()), before) << a.what;
    }
    // The fake host records a save instead of writing a file, so the snapshots could not show one;
    // the recorded calls must hold none.
    for (const std::string& call : host.take())
        EXPECT_EQ(call.rfind("save as", 0), std::string::npos) << call;
}

TEST_F(FileRoutes, AnUploadLandsUnderItsNameOnlyOnceComplete)
{
    const std::string bytes(300000, 'u');
    // The four uploads vary how the folder is named: absolute, with a trailing backslash, relative
    // to the write folder, and with a trailing slash. "sub" alone therefore lands in media/sub.
    // Two of them send the file part first.
    EXPECT_EQ(upload({{"path", media()}}, "one.bin", bytes), 200);
    EXPECT_EQ(upload({{"path", media() + "\\"}}, "two.bin", "TWO", true), 200);
    EXPECT_EQ(upload({{"path", "sub"}}, "three.bin", "THREE"), 200);
    EXPECT_EQ(upload({{"path", media() + "/sub/"}}, "four.bin", "FOUR", true), 200);
    EXPECT_EQ(readFile(root / "media/one.bin"), bytes);
    EXPECT_EQ(readFile(root / "media/two.bin"), "TWO");
    EXPECT_EQ(readFile(root / "media/sub/four.bin"), "FOUR");
    EXPECT_EQ(readFile(root / "media/sub/three.bin"), "THREE");
    // A link at the final name is replaced, never written through.
    EXPECT_EQ(upload({{"path", media()}}, "linkfile.txt", "NEW"), 200);
    // The link pointed at this file; had the upload opened the final name for writing, "NEW" would
    // stand here.
    EXPECT_EQ(readFile(root / "outside/secret.txt"), "SECRET");
    EXPECT_FALSE(fs::is_symlink(root / "media/linkfile.txt"));

    // A destination that cannot be written is no success, and says why.
    const std::string refused = uploadReply({{"path", media()}}, "sub", "X");
    // "sub" is an existing folder, so the upload itself is fine and fails only when it is to get
    // its final name. The reply then passes on the system's reason, and the folder keeps its
    // contents.
    EXPECT_EQ(nettest::statusOf(refused), 500);
    EXPECT_EQ(json::parse(nettest::bodyOf(refused), nullptr, false),
              json({{"error", "Cannot write " + (root / "media/sub").string() + ": Is a directory"}}))
        << refused;
    EXPECT_EQ(readFile(root / "media/sub/deep.mov"), "DEEP");
    // Four requests that must fail as the client's mistake: no path, no file name, no data, and a
    // request part padded beyond 70000 bytes although its path and file are good.
    EXPECT_EQ(upload({}, "x.bin", "X"), 400);
    EXPECT_EQ(upload({{"path", media()}}, "", "X"), 400);
    EXPECT_EQ(upload({{"path", media()}}, "empty.bin", ""), 400);
    EXPECT_EQ(upload({{"path", media()}, {"pad", std::string(70000, 'p')}}, "padded.bin", "X"), 400);
    EXPECT_FALSE(fs::exists(root / "media/padded.bin"));
    EXPECT_TRUE(lines.has("[ERROR] Engine : File missing or empty..."));

    // Cut short: the peer goes before the form ends.
    const std::string body = form({{"path", media()}}, "cut.bin", std::string(200000, 'c'));
    {
        // The form is over 200000 bytes and the head announces all of it, but only 150000 are
        // sent, so the connection ends in the middle of the file's data.
        nettest::Client client(port);
        ASSERT_TRUE(client.send(uploadHead(body.size()) + body.substr(0, 150000)));
        client.close();
    }
    // The server finds out about the closed connection on its own thread, so the line has to be
    // waited for. The final name must not exist at any time, as it is given only to a complete
    // file.
    EXPECT_TRUE(nettest::waitFor([&] { return lines.has("[ERROR] Engine : Upload cut short"); }));
    EXPECT_FALSE(fs::exists(root / "media/cut.bin"));
    // The partial file goes just after the line is logged.
    EXPECT_TRUE(nettest::waitFor([&] { return noPartialFiles(); }));
}

TEST_F(FileRoutes, ATransferKeepsOnlyDataFramesUpToItsSizeAndOnlyWhenComplete)
{
    // Logged at the end of a session whether or not the file was kept, so it marks only that the
    // session is over; success is judged by the file.
    const std::string kDone = "Engine : DONE! ------------------------------------------------------------ [END] ----";
    const std::string m = media();
    // Control frames between the data, and more than announced.
    transfer("destfilepath=" + m + "/t.bin&filesize=10",
             {wsFrame(2, "01234", false), wsFrame(9, "PING"), wsFrame(0xA, "PONG"), wsFrame(0, "56789ABC")});
    // The data frames carry 5 and 8 bytes, 13 in all, against 10 announced. The file must end
    // after the "9", and the "PING" and "PONG" payloads must not show up in it.
    EXPECT_TRUE(nettest::waitFor([&] { return lines.has(kDone); }));
    EXPECT_EQ(readFile(root / "media/t.bin"), "0123456789");
    EXPECT_TRUE(lines.has("Engine : ------ FILE SIZE REACHED"));

    // A close before the size is reached, and a peer that drops: nothing.
    transfer("destfilepath=" + m + "/closed.bin&filesize=10", {wsFrame(2, "0123"), wsFrame(8, "\x03\xE8" "bye")});
    transfer("destfilepath=" + m + "/dropped.bin&filesize=10", {wsFrame(2, "0123")}, true);
    // Three sessions so far: the complete one, the one closed after 4 of 10 bytes and the one
    // dropped. Once each has logged its end, a missing file means discarded and not merely late.
    EXPECT_TRUE(nettest::waitFor([&] { return lines.count(kDone) == 3; }));
    EXPECT_TRUE(nettest::waitFor([&] { return noPartialFiles(); }));
    EXPECT_FALSE(fs::exists(root / "media/closed.bin"));
    EXPECT_FALSE(fs::exists(root / "media/dropped.bin"));

    // No size, or a size beyond the disk: refused before anything is read.
    transfer("destfilepath=" + m + "/nosize.bin", {wsFrame(2, "0123")});
    // This size still fits a signed 64-bit integer, whose maximum is about 9.2 times 10 to the
    // 18th, so it is refused as too big for the disk and not as an unreadable number.
    transfer("destfilepath=" + m + "/huge.bin&filesize=999999999999999999", {wsFrame(2, "0123")});
    // A valid size but no destination, which has its own log line.
    transfer("filesize=4", {});
    EXPECT_TRUE(lines.has("[ERROR] Engine : DESTINATION FILE STRING EMPTY"));
    EXPECT_FALSE(fs::exists(root / "media/nosize.bin"));
    EXPECT_FALSE(fs::exists(root / "media/huge.bin"));
}

// What the write folders of config.xml open to uploads and transfers: the
// media folders count for nothing, nor does a write folder that is
// relative, missing or holds the data folder (where config.xml lives);
// without any, the data folder's own media folders.
TEST_F(FileRoutes, UploadsAndTransfersGoOnlyIntoTheWriteFolders)
{
    // Makes data/image exist, one of the data folder's media folders that are open when no write
    // folder is configured.
    root.write("data/image/old.png", "");
    const std::string image = (root / "data/image").string();
    // A relative write folder would name an existing one from here.
    const fs::path was = fs::current_path();
    // The working directory belongs to the whole process, so it is put back at the end. The checks
    // in between are EXPECTs, which do not return early and skip that.
    fs::current_path(root.path());
    struct Case {
        const char* what;
        std::vector<fs::path> write;
        std::string folder; // where the peer sends its file
        int status;
    };
    // SetUp lists media as a media folder throughout, yet it is refused when only that speaks for
    // it. The last case shows that a configured list without a usable entry does not bring the
    // defaults back: data/image is open with an empty list but closed with the data folder itself
    // as the entry.
    const Case cases[] = {
        {"none: the data folder's media folder", {}, image, 200},
        {"none: not a configured media folder", {}, media(), 403},
        {"a write folder", {root / "media"}, media(), 200},
        {"given: no default any more", {root / "media"}, image, 403},
        {"a missing one counts for nothing", {root / "gone", root / "media"}, media() + "/sub", 200},
        {"a relative one", {"media"}, media(), 403},
        {"one holding the data folder", {root.path()}, media(), 403},
        {"the data folder itself", {root / "data"}, image, 403},
    };
    int n = 0;
    for (const Case& c : cases) {
        {
            // Only the write folders change, and the lock ends with the block, before the requests
            // that need the configuration.
            const orx::ShowLock held(host.show);
            held.config().writeFolders = c.write;
        }
        // A fresh name for each case, w1 to w8, so a file left by an earlier case cannot pass for
        // this one's.
        const std::string name = "w" + std::to_string(++n);
        EXPECT_EQ(upload({{"path", c.folder}}, name + ".up", "UP"), c.status) << c.what;
        // Uploads and transfers are tried with the same folder, as both have to follow the same
        // rule. A transfer gives no status, so the file itself is the evidence.
        transfer("destfilepath=" + c.folder + "/" + name + ".ws&filesize=4", {wsFrame(2, "SENT")});
        const fs::path sent = fs::path(c.folder) / (name + ".ws");
        if (c.status == 200) {
            // The session may give the file its final name slightly after the client has seen the
            // connection close.
            EXPECT_TRUE(nettest::waitFor([&] { return fs::exists(sent); })) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(fs::path(c.folder) / (name + ".up"))) << c.what;
            EXPECT_FALSE(fs::exists(sent)) << c.what;
        }
    }
    fs::current_path(was);
    // The refusal names the folders that would have been accepted, which is what someone setting
    // up config.xml needs to read.
    EXPECT_TRUE(lines.has("[ERROR] Engine : Path is no folder inside the write folders [" + media() + "]"));
}

TEST_F(FileRoutes, TheFileSystemListsFoldersBeforeFilesWithinItsLimits)
{
    // Each file tests one rule: an extension in capitals, a hidden name, a system folder to leave
    // out, a type the filter drops, and a name that is not UTF-8.
    root.write("media/b.MP4", "");
    root.write("media/.hidden.mp4", "");
    root.write("media/$RECYCLE.BIN/x.mp4", "");
    root.write("media/notes.txt", "");
    root.write(std::string("media/bad\xFF") + "name.mp4", "");
    // Builds d0/d1/.../d12, thirteen levels, two more than the listing goes down.
    std::string deep = "media/d0";
    for (int i = 1; i <= 12; ++i)
        deep += "/d" + std::to_string(i);
    fs::create_directories(root / deep);
    const std::string m = media();

    // The filter ignores case, so b.MP4 matches "mp4", and hidden files are listed by this
    // command. With opt=files the folders are left out.
    const json tree = json::parse(nettest::bodyOf(get("op/filesys?cmd=r-query&opt=files&filter=mp4&path=" + m)));
    std::vector<std::string> names;
    for (const json& e : tree["dir"])
        names.push_back(e["name"].get<std::string>() + ":" + e["type"].get<std::string>());
    // Directory order is up to the file system, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The name that is no UTF-8 shows with a replacement character.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.mp4:file", "b.MP4:file", "bad\xEF\xBF\xBDname.mp4:file",
                                               "clip.mp4:file"}));

    const json full = json::parse(nettest::bodyOf(get("op/filesys?cmd=r-query&path=" + m)));
    EXPECT_EQ(full["uid"], 1);
    // Turns true at the first file; any folder after that breaks the order the listing promises.
    bool filesSeen = false;
    for (const json& e : full["dir"]) {
        EXPECT_NE(e["name"], "$RECYCLE.BIN");
        if (e["type"] == "file")
            filesSeen = true;
        else
            EXPECT_FALSE(filesSeen) << "a folder after a file";
    }
    // Eleven levels below the root are listed, the twelfth is not.
    const json* node = &full;
    // Follows one name per level through the tree. The pointers stay valid because full is const
    // and outlives the loop. The walk ends at d10, the eleventh level, which must have no "dir"
    // although d11 exists on disk.
    int levels = 0;
    for (const std::string want : {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10"}) {
        const json* next = nullptr;
        const auto dir = node->find("dir");
        if (dir != node->end())
            for (const json& e : *dir)
                if (e["name"] == want)
                    next = &e;
        // Fatal, because the next round would read through the null pointer.
        ASSERT_NE(next, nullptr) << want;
        node = next;
        ++levels;
    }
    EXPECT_EQ(levels, 11);
    EXPECT_FALSE(node->contains("dir")) << node->dump();

    // Extensions in a filter are separated by semicolons. This command returns a flat "data" list
    // instead of a tree.
    const json flat = json::parse(nettest::bodyOf(get("op/filesys?cmd=dirquery&filter=mp4;mov&path=" + m + "/sub")));
    EXPECT_EQ(flat["data"], json::parse(R"([{"name":"deep.mov","path":")" + m + R"(/sub/deep.mov","type":"file"}])"));
    const json hidden = json::parse(nettest::bodyOf(get("op/filesys?cmd=dirquery&type=files&filter=mp4&path=" + m)));
    // Unlike the r-query listing above, dirquery leaves hidden files out.
    for (const json& e : hidden["data"])
        EXPECT_NE(e["name"], ".hidden.mp4");

    // The empty path lists the drives, never a folder by accident.
    for (const char* q : {"op/filesys?cmd=dirquery", "op/filesys?cmd=dirquery&path="}) {
        const json drives = json::parse(nettest::bodyOf(get(q)));
        // Fatal, since indexing element 0 of an empty constant array is undefined.
        ASSERT_FALSE(drives["data"].empty());
        EXPECT_EQ(drives["data"][0], json::parse(R"({"name":"/","path":"/","type":"folder"})"));
    }
    const json bare = json::parse(nettest::bodyOf(get("op/filesys?cmd=dirquery&type=folders")));
    // With type=folders a drive is given by its name alone, without path and type.
    EXPECT_EQ(bare["data"][0], json::parse(R"({"name":"/"})"));
    // A relative path is no folder of this machine to list.
    EXPECT_TRUE(json::parse(nettest::bodyOf(get("op/filesys?cmd=dirquery&path=media")))["data"].empty());
    // The empty r-query path walks the media folders.
    const json walked = json::parse(nettest::bodyOf(get("op/filesys?cmd=r-query&opt=folders")));
    // Only media is configured as a media folder, so it is the one entry. The size is checked
    // first because the next line indexes it.
    ASSERT_EQ(walked["dir"].size(), 1u);
    EXPECT_EQ(walked["dir"][0]["path"], m);

    // A virtual folder whose children are the displays the fake host reports. Each path carries
    // the display's position and size, and the uids count on from the root's 1.
    EXPECT_EQ(nettest::bodyOf(get("op/filesys?cmd=r-query&path=$[kalx]")),
              R"({"dir":[{"name":"DISPLAY1","path":"$[kalx]/[display]/DISPLAY1/0,0,1920,1080,","type":"file","uid":2},)"
              R"({"name":"DISPLAY2","path":"$[kalx]/[display]/DISPLAY2/1920,0,1280,1024,","type":"file","uid":3}],)"
              R"("name":"$[kalx]","path":"$[kalx]","type":"folder","uid":1})");
    // Without a cmd there is nothing to list, and the route gives its plain answer and not an
    // error.
    EXPECT_EQ(nettest::bodyOf(get("op/filesys")), R"({"response":"OK"})");
}

TEST_F(FileRoutes, ProjectEditsAnswerAsTheInterfaceExpects)
{
    {
        // A media cue and a jump cue, since the text table below lays the two out differently.
        const orx::ShowLock held(host.show);
        orx::PlayList* list = held.project().addPlayList("main");
        list->addProbedMedia("/m/a.mp4", host.probeMedia("/m/a.mp4"), -1);
        list->addJump("1", 0, -1);
    }
    const std::string table = nettest::bodyOf(get("project?list"));
    // The comparison stops right before the uid, which differs from run to run. The columns after
    // it have a fixed width: an empty label is eight blanks, and the jump's "1" is followed by
    // seven.
    EXPECT_NE(table.find("PROJECT LIST\r\nTargetPath=\r\n    PLAYLIST uid="), std::string::npos) << table;
    EXPECT_NE(table.find("][type=media   ][label=        ][next=        ]        Path(/m/a.mp4) TargetPath() "),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("][type=jump    ][label=        ][next=1       ]        TargetPath() Next("),
              std::string::npos)
        << table;
    EXPECT_EQ(nettest::headerOf(get("project"), "Content-Type"), "application/json");

    struct Case {
        std::string target;
        json body;
        int status;
    };
    const std::string m = media();
    // Run in order, each on what the ones before left. "left" is created, a second "left" is
    // refused, an update renames it to "wide", and the later paths use that new name. Numbers may
    // come as 20.9 or true, but not as the string "10". A slash in a name and a path without its
    // closing bracket or without a target are refused. Adding a folder a second time is no error.
    const Case cases[] = {
        {"project/nothing", json::object(), 404},
        {"project/remove", json::object(), 200},
        {"project/folder/media/add", {{"folder", m}}, 200},
        {"project/folder/media/add", {{"folder", m}}, 200},
        {"project/folder/media/add", {{"folder", ""}}, 400},
        {"project/folder/media/remove", {{"folder", "/not/listed"}}, 400},
        {"project/update", {{"action", "target"}, {"target_name", "t"}, {"target_path", "a\\b.kalx"}}, 200},
        {"project/custom_target", {{"name", "left"}, {"x", 10}, {"y", 20.9}, {"w", 640}, {"h", true}}, 200},
        {"project/custom_target", {{"name", "left"}, {"x", 10}, {"y", 20}, {"w", 640}, {"h", 480}}, 400},
        {"project/custom_target/add", {{"name", "left"}, {"x", "10"}, {"y", 20}, {"w", 640}, {"h", 480}}, 400},
        {"project/custom_target/update",
         {{"path", "$[custom_target]/left.ect/left"}, {"name", "wide"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, 200},
        {"project/custom_target/update",
         {{"path", "$[custom_target]/left.ect/wide"}, {"name", "a/b"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, 400},
        {"project/custom_target/remove", {{"path", "$[custom_target"}}, 400},
        {"project/custom_target/remove", {{"path", "$[custom_target]/"}}, 400},
        {"project/custom_target/remove", {{"path", "$[custom_target]/left.ect/wide"}}, 200},
        {"project/custom_target/unknown", json::object(), 200},
        {"project/save", {{"path", "show.kdn"}}, 200},
        {"project/save", json::object(), 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nettest::statusOf(post(c.target, c.body)), c.status) << c.target << " " << c.body;
    {
        const orx::ShowLock held(host.show);
        // The folder was added twice and is held once, and the refused add and remove changed
        // nothing.
        EXPECT_EQ(held.project().mediaFolders, std::vector<std::string>{m});
        // The backslash that was sent is stored as a slash.
        EXPECT_EQ(held.project().target_path, "a/b.kalx");
        // find() gives an entry with an empty name when there is none, so this says that "wide" is
        // gone.
        EXPECT_TRUE(held.customTargets().find("left.ect/wide").name.empty());
    }
    const auto calls = host.take();
    auto has = [&calls](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    EXPECT_TRUE(has("post 2000  "));
    EXPECT_TRUE(has("post 300  "));
    // Cues that use a custom target must follow a change to it: the call holds the old path with
    // the new x, y, width and height.
    EXPECT_TRUE(has("retarget $[custom_target]/left.ect/left 1,2,3,4"));
    EXPECT_TRUE(has("queue sync"));
    // The relative name was resolved against the project folder before it reached the host. A save
    // without a path reaches it with an empty one.
    EXPECT_TRUE(has("save as " + (root / "project/show.kdn").string()));
    EXPECT_TRUE(has("save as "));
    EXPECT_FALSE(fs::exists(root / "project/targets/left.ect")) << "a set left empty deletes its file";

    // Every route that writes the project says why it could not.
    host.saves.store(false);
    // One request for each kind of change, among them an unknown custom_target action: that one
    // saves the project too, so it fails here although it answered 200 above.
    const std::pair<std::string, json> unsaved[] = {
        {"project/update", {{"action", "audio_level"}, {"audio_level", "50"}}},
        {"project/folder/target/add", {{"folder", m}}},
        {"project/custom_target/add", {{"name", "right"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}},
        {"project/custom_target/unknown", json::object()},
        {"project/save", {{"path", "show.kdn"}}},
        {"project/save", json::object()},
    };
    for (const auto& [target, body] : unsaved) {
        const std::string reply = post(target, body);
        EXPECT_EQ(nettest::statusOf(reply), 500) << target << " " << body;
        // The body carries the host's own reason for the failed save, word for word.
        EXPECT_EQ(json::parse(nettest::bodyOf(reply), nullptr, false), json({{"error", remotetest::FakeShowHost::kSaveRefusal}}))
            << target << " " << body << " " << reply;
    }
}

TEST_F(FileRoutes, TextThatIsNotUtf8IsRefusedAndRepliedReplaced)
{
    // Copied out so that the cue can be named in requests after the lock is gone.
    std::string uid;
    {
        const orx::ShowLock held(host.show);
        orx::PlayList* list = held.project().addPlayList("main");
        orx::PlayListItem* cue = list->addProbedMedia("/m/a.mp4", host.probeMedia("/m/a.mp4"), -1);
        uid = cue->uid;
        // Held without a check: a value set directly, a file's name.
        cue->dict["k"] = "\xff\xfe";
        cue->label = "caf\xE9";
        held.project().audio_level = "40";
    }
    // U+FFFD in UTF-8, the replacement character. An invalid byte must turn into it on the way
    // out, or the JSON reply could not be written.
    const std::string r = "\xEF\xBF\xBD";
    const std::string project = get("project");
    EXPECT_EQ(nettest::statusOf(project), 200);
    EXPECT_EQ(json::parse(nettest::bodyOf(project), nullptr, false)["playlist"][0]["items"][0]["label"], "caf" + r)
        << nettest::bodyOf(project);
    // One replacement for each bad byte: the two bytes FF FE come back as two characters.
    EXPECT_EQ(nettest::bodyOf(get("verbose?dict=get&uid=" + uid + "&key=k")),
              R"({"key":"k","op":"get","response":"OK","uid":")" + uid + R"(","value":")" + r + r + R"("})");

    // Refused where it comes in: the query and the body, with nothing done.
    EXPECT_EQ(nettest::statusOf(get("verbose?dict=set&uid=" + uid + "&key=k2&value=%ff%fe")), 400);
    // Written as plain text because the JSON library would not serialise the bad byte. The rest of
    // the body is a valid update, so only that byte can be the cause of the 400.
    const std::string body = "{\"action\":\"audio_level\",\"audio_level\":\"5\xff\"}";
    EXPECT_EQ(nettest::statusOf(nettest::roundTrip(port, "POST /project/update HTTP/1.1\r\nContent-Length: " +
                                                              std::to_string(body.size()) + "\r\n\r\n" + body)),
              400);
    // Taken only after the last request, so that no handler has to wait for a lock this thread
    // holds.
    const orx::ShowLock held(host.show);
    // A refused request must have changed nothing: the key was not added, and the level is still
    // the one set at the start.
    EXPECT_EQ(held.project().findItemByUID(uid)->dict.count("k2"), 0u);
    EXPECT_EQ(held.project().audio_level, "40");
}

TEST_F(FileRoutes, AProjectIsLoadedOnlyFromAKdnFileOfTheProjectFolder)
{
    // The two files differ only in their extension, so a refusal of show.json can come only from
    // that.
    root.write("project/show.kdn", "{}");
    root.write("project/show.json", "{}");
    root.write("outside/foreign.kdn", "{}");
    fs::create_symlink(root / "outside/foreign.kdn", root / "project/alias.kdn");
    // The host is handed the resolved path, and the temporary folder's own path may pass through a
    // link, so the expected one is resolved as well.
    const std::string show = fs::canonical(root / "project/show.kdn").string();
    struct Case {
        std::string path;
        int status;
    };
    // The second path takes a detour through "sub" and back but ends inside the project folder, so
    // it is accepted: what counts is where a path leads, not how it is spelled.
    const Case cases[] = {
        {"show.kdn", 200},
        {(root / "project/./sub/../show.kdn").string(), 200},
        {"", 400},
        {"/etc/passwd", 400},
        {"show.json", 400},
        {"missing.kdn", 400},
        {"../outside/foreign.kdn", 400},
        {(root / "outside/foreign.kdn").string(), 400},
        {"linkout/foreign.kdn", 400}, // a folder link out of the project folder
        {"alias.kdn", 400},           // a file link out of it
    };
    // The detour needs a real "sub" folder to pass through, so it is made before the loop.
    root.write("project/sub/keep.txt", "");
    for (const Case& c : cases) {
        EXPECT_EQ(nettest::statusOf(post("project/load", {{"path", c.path}})), c.status) << c.path;
        // Taking the recorded calls also empties them, so each case is compared with its own. A
        // refused path must not reach the host at all.
        EXPECT_EQ(host.take(), c.status == 200 ? std::vector<std::string>{"load " + show} : std::vector<std::string>{})
            << c.path;
    }
    // A file that does not read as a project.
    host.projectLoads.store(false);
    // The same file that loaded above, so the 400 comes from the host's answer and not from the
    // path.
    EXPECT_EQ(nettest::statusOf(post("project/load", {{"path", "show.kdn"}})), 400);
    // A load the full ring refused never happens: busy, not done or damaged.
    host.projectLoads.store(true);
    host.loadsRefused.store(true);
    EXPECT_EQ(nettest::statusOf(post("project/load", {{"path", "show.kdn"}})), 503);
}

// The project folder a peer sets is for browsing: projects are saved and
// loaded in the project file folders of config.xml alone, and never in a
// write folder, not even one that lies inside them.
TEST_F(FileRoutes, ProjectFilesStayInTheProjectFileFoldersAndOutOfTheWriteFolders)
{
    for (const char* f : {"outside/foreign.kdn", "media/upload.kdn", "shows/show.kdn", "shows/in/upload.kdn"})
        root.write(f, "{}");
    {
        // The folders overlap on purpose. "outside" may be browsed, but its entry as a project
        // file folder is relative and does not count. media is both a project file folder and a
        // write folder, and shows/in is a write folder nested in an allowed one; in both the write
        // folder wins and projects are refused.
        const orx::ShowLock held(host.show);
        held.config().projectFolders = {root / "outside", root / "media"};
        held.config().projectFileFolders = {root / "shows", root / "media", "outside"};
        held.config().writeFolders = {root / "media", root / "shows/in"};
    }
    // Load and save are tried with the same four folders, since both have to follow the same rule.
    const struct {
        const char* route;
        fs::path file;
        int status;
    } cases[] = {
        {"load", root / "shows/show.kdn", 200},
        {"load", root / "outside/foreign.kdn", 400},
        {"load", root / "media/upload.kdn", 400},
        {"load", root / "shows/in/upload.kdn", 400},
        {"save", root / "shows/saved.kdn", 200},
        {"save", root / "outside/saved.kdn", 400},
        {"save", root / "media/saved.kdn", 400},
        {"save", root / "shows/in/saved.kdn", 400},
    };
    for (const auto& c : cases) {
        // weakly_canonical, because the files to be saved do not exist yet and canonical would
        // throw for them.
        const std::string file = fs::weakly_canonical(c.file).string();
        EXPECT_EQ(nettest::statusOf(post("project/" + std::string(c.route), {{"path", c.file.string()}})), c.status)
            << c.route << " " << c.file;
        // The route is a C string; comparing it with a std::string compares the text and not the
        // pointers.
        const std::string call = c.route == std::string("load") ? "load " + file : "save as " + file;
        EXPECT_EQ(host.take(), c.status == 200 ? std::vector<std::string>{call} : std::vector<std::string>{})
            << c.route << " " << c.file;
    }
}

// A folder swapped for a link while a file streams into it: the file is
// written and named in the folder that was checked and opened, never where
// the link leads, and a folder whose name now passes a link is not opened.
TEST_F(FileRoutes, AStagedFileStaysInTheFolderItOpenedWhenThatIsSwappedForALink)
{
    root.write("media/swapped/keep.txt", "");
    // Resolved first, because open() refuses a folder whose path passes through a link, and the
    // temporary folder's own path might.
    const fs::path folder = fs::canonical(root / "media/swapped");
    orx::route::StagedFile file;
    ASSERT_TRUE(file.open(folder));
    ASSERT_TRUE(file.write("PART", 4));
    // The swap falls between two writes: the opened folder is now called "moved", and its old name
    // leads to "outside".
    fs::rename(folder, root / "moved");
    fs::create_directory_symlink(root / "outside", folder);
    ASSERT_TRUE(file.write("IAL", 3));
    // The final name is still given by the old path, which now goes through the link. The file
    // must nevertheless appear in the folder that was opened.
    EXPECT_TRUE(file.commit(folder / "kept.bin"));
    std::ifstream kept(root / "moved/kept.bin");
    // Both pieces are there, so the write after the swap went to the same file as the one before.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "PARTIAL");
    EXPECT_FALSE(fs::exists(root / "outside/kept.bin"));
    // The swapped name and a link that was there from the start: neither may be opened anew.
    for (const fs::path& linked : {folder, fs::canonical(root / "media") / "linkout"}) {
        orx::route::StagedFile again;
        EXPECT_FALSE(again.open(linked)) << linked;
    }
    // The single entry is secret.txt, so neither the finished file nor a staging file ended up
    // behind the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "outside"), fs::directory_iterator()), 1);
}

TEST_F(FileRoutes, VerboseAndThumbnailAnswerTheirQueries)
{
    const std::string clip = (root / "media/clip.mp4").string();
    std::string uid;
    {
        const orx::ShowLock held(host.show);
        orx::PlayList* list = held.project().addPlayList("main");
        uid = list->addProbedMedia(clip, host.probeMedia(clip), -1)->uid;
    }
    struct Case {
        std::string query;
        std::string reply;
    };
    // The first four run as a sequence on one key: set, read back, erased, then read as an empty
    // value without an error. An unknown uid is reported as an error, yet the command still gets a
    // JSON reply.
    const Case cases[] = {
        {"dict=set&uid=" + uid + "&key=k&value=v", R"({"key":"k","op":"set","response":"OK","uid":")" + uid + R"(","value":"v"})"},
        {"dict=get&uid=" + uid + "&key=k", R"({"key":"k","op":"get","response":"OK","uid":")" + uid + R"(","value":"v"})"},
        {"dict=erase&uid=" + uid + "&key=k", R"({"key":"k","op":"erase","response":"OK","uid":")" + uid + R"("})"},
        {"dict=get&uid=" + uid + "&key=k", R"({"key":"k","op":"get","response":"OK","uid":")" + uid + R"(","value":""})"},
        {"dict=get&uid=nope", R"({"error":"Item with UID not found","op":"get","response":"ERROR","uid":"nope"})"},
        {"playitem=0&showstats=on&showmode=1", R"({"response":"OK"})"},
        {"playitem=5&playcal=0", R"({"response":"OK"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nettest::bodyOf(get("verbose?" + c.query)), c.reply) << c.query;
    // Exactly these calls in this order. The playlist has a single cue, and both playitem queries
    // end in the same call for it. The dict queries do not involve the host's call list.
    EXPECT_EQ(host.take(), (std::vector<std::string>{"item " + uid + " 1", "show mode off", "show stats on",
                                                      "item " + uid + " 1"}));

    EXPECT_EQ(nettest::bodyOf(get("thumbnail")), R"({"response":"OK"})");
    // With both parameters given, gen decides and path is ignored. The picture's name is the full
    // file name plus ".jpg", so clip.mp4 and clip.mov would not share one.
    EXPECT_EQ(nettest::bodyOf(get("thumbnail?gen=" + clip + "&path=/m/b.mp4")),
              R"({"imgpath":")" + (root / "data/thumbnails/clip.mp4.jpg").string() + R"(","path":")" + clip +
                  R"(","response":"OK"})");
    EXPECT_EQ(host.take(), std::vector<std::string>{"thumbnail " + fs::canonical(clip).string()});
    // Files outside the media and project folders are not looked at.
    for (const fs::path& outside : {root / "outside/secret.txt", root / "media/linkfile.txt",
                                   root / "media/linkout/secret.txt", fs::path("/etc/passwd")}) {
        // The reply has the same form as for a good file but points to the default picture, so it
        // does not tell whether the named file exists.
        EXPECT_EQ(nettest::bodyOf(get("thumbnail?gen=" + outside.string())),
                  json({{"imgpath", (root / "data/default_thumbnail.jpg").string()},
                        {"path", outside.string()},
                        {"response", "OK"}})
                      .dump());
        EXPECT_EQ(nettest::statusOf(get("thumbnail?path=" + outside.string())), 404) << "no default picture here";
        // No thumbnail was requested from the host, so the file was not opened to make one.
        EXPECT_TRUE(host.take().empty()) << outside;
    }
    const std::string fallback = get("thumbnail?uid=unknown");
    EXPECT_EQ(nettest::statusOf(fallback), 200);
    // These are the bytes SetUp wrote as thumbnails/default.jpg, sent unchanged for a uid that no
    // cue has.
    EXPECT_EQ(nettest::bodyOf(fallback), "\xFF\xD8 default \xFF\xD9");
    // The cue's thumbnail is not there in the fake's folder: 404.
    EXPECT_EQ(nettest::statusOf(get("thumbnail?uid=" + uid)), 404);
}
