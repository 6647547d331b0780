// The playlist routes driven over HTTP: a server on a free loopback port
// with the two prefix routes, and an engine without GL whose messages a
// pump thread takes out of the ring and records; it loads the media of
// LoadMedia so that add/media's wait ends the way the GL thread ends it.
#include "EngineTestSupport.h"
#include "ServerFixture.h"

#include "remote/FileRoutes.h"
#include "remote/RemoteLimits.h"
#include "remote/RouteKit.h"
#include "show/PlayList.h"
#include "show/PlayListRecord.h"
#include "orx/net/http/Server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using orx::PlayListItem;

// Holds its own copies of the strings, because the message handed to the drain callback belongs to
// the ring while `taken` is read long after that callback has returned.
struct Msg {
    int code = 0;
    std::string uid;
    std::string path;
    std::string par;
};

// Binary mode keeps the bytes of `text` as given. The stream is a temporary that closes at the end
// of the statement, so the file is complete on return. The folder must exist already: a file that
// cannot be opened is not reported.
void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

struct Reply {
    int status = 0;
    std::string body;
    // Parses the body anew on each call, with exceptions off: a body that is not JSON gives a
    // discarded value, and indexing that by a key throws. A test that may meet such a body asks
    // is_object() first.
    json j() const { return json::parse(body, nullptr, false); }
};

// Requests run on the server's worker threads, while the test thread, or the pump once it is
// started, plays the part of the GL thread by draining the ring. Show state is reached under
// ShowLock and the recorded messages under takenMutex, so helpers may be called while requests are
// under way.
class PlaylistRoutes : public enginetest::EngineTest {
protected:
    void SetUp() override
    {
        server.set("orvanta", (folder.path() / "ui").string() + "/", 4, {});
        // Every worker may serve an edit: the races below send four at once.
        server.limits.waitsInAll = 4;
        // A prefix route gets each target that begins with its text, so the handler itself must
        // tell "playlist/1" from "playlist/abc" or "playlist/1/cue". The lambdas hold `this`,
        // which is why TearDown stops the server before the fixture goes.
        server.routePrefix("GET", "playlist/", [this](orx::net::http::Conn& c) { return orx::route::getPlaylist(engine, c); });
        server.routePrefix("POST", "playlist/",
                           [this](orx::net::http::Conn& c) { return orx::route::postPlaylist(engine, c); });
        server.routePrefix("POST", "project/",
                           [this](orx::net::http::Conn& c) { return orx::route::postProject(engine, c); });
        // The routes are in place before the port opens, so no request can meet a server without
        // them. A failed listen ends the test here rather than in a row of misleading statuses.
        port = nettest::listenOnFreePort(server);
        ASSERT_GT(port, 0);
    }
    // The server stops first, while the pump still runs, so that a handler waiting for its media
    // can still see it load. The pump must be joined afterwards, because destroying a joinable
    // std::thread terminates the program.
    void TearDown() override
    {
        server.stop();
        stopPump();
    }

    Reply get(const std::string& target)
    {
        const std::string raw = nettest::get(port, target);
        return {nettest::statusOf(raw), nettest::bodyOf(raw)};
    }
    // Writes the request by hand so that the body goes out byte for byte: broken JSON, an empty
    // body and text that is not UTF-8 all pass. Content-Length counts bytes, not characters.
    // `target` comes without its leading slash, which is added here.
    Reply post(const std::string& target, const std::string& body, int timeoutMs = 10000)
    {
        const std::string raw =
            nettest::roundTrip(port,
                               "POST /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body,
                               timeoutMs);
        return {nettest::statusOf(raw), nettest::bodyOf(raw)};
    }
    // Fit for valid text only, since dump() throws on a string that is not UTF-8; such bodies go
    // through post().
    Reply postJson(const std::string& target, const json& body, int timeoutMs = 10000)
    {
        return post(target, body.dump(), timeoutMs);
    }

    // Takes the waiting messages out of the ring into `taken`, loading the
    // media LoadMedia asks for.
    void drain()
    {
        engine.drainMsgRing([this](orx::EngineMsg& m) {
            {
                // The lock covers the recording alone, so a slow load does not hold up a thread
                // reading `taken`. Recording comes before processing: by the time a load ends an
                // add's wait, its LoadMedia is already in the list, and a test may look for it as
                // soon as the reply arrives.
                std::lock_guard lk(takenMutex);
                taken.push_back({m.code, m.uid, m.path, m.par});
            }
            // The other messages are recorded and go no further. A PlayMedia therefore starts
            // nothing here, and the tests set the current cue and the paused flags themselves.
            if (m.code == orx::LoadMedia)
                engine.processMsg(m);
        });
    }
    // Drains first, so messages posted before the call count even when no pump runs. The result
    // keeps the order of posting and reaches back to the last forget(), not to the last call.
    std::vector<Msg> messages(int code)
    {
        drain();
        std::lock_guard lk(takenMutex);
        std::vector<Msg> out;
        for (const Msg& m : taken)
            if (m.code == code)
                out.push_back(m);
        return out;
    }
    std::vector<std::string> uidsOf(int code)
    {
        std::vector<std::string> uids;
        for (const Msg& m : messages(code))
            uids.push_back(m.uid);
        return uids;
    }
    // Drains before clearing; otherwise messages of an earlier step still in the ring would turn
    // up in the next step's count. The drain also carries out waiting LoadMedia messages, which
    // some tests use to load their cues.
    void forget()
    {
        drain();
        std::lock_guard lk(takenMutex);
        taken.clear();
    }
    // Needed by tests whose requests wait for media: the test thread is blocked in the request
    // then and cannot drain by itself. Tests that count what stays in the ring must not start it.
    void startPump()
    {
        pump = std::thread([this] {
            while (!pumpStop.load()) {
                drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // Called for each test, also those that never started a pump, hence the joinable() check:
    // joining an empty thread throws. The stop flag is not reset, so a pump runs once per test.
    void stopPump()
    {
        pumpStop.store(true);
        if (pump.joinable())
            pump.join();
    }

    // Playlists `lists` long, each with `cues` media cues (not loaded).
    std::vector<std::vector<std::string>> makeShow(size_t lists, size_t cues)
    {
        // uids[l][c] counts from 0 while the targets count playlists from 1: uids[1][0] is the
        // first cue of "playlist/2". With `cues` at 0 nothing is called and the project stays as
        // it is.
        std::vector<std::vector<std::string>> uids(lists);
        for (size_t l = 0; l < lists; ++l)
            for (size_t c = 0; c < cues; ++c)
                uids[l].push_back(addCue(l)->uid);
        return uids;
    }
    // `list` counts from 0 and must exist, as it is not checked. The uids are copied under the
    // lock, so the result stays valid whatever later requests do to the playlist.
    std::vector<std::string> order(size_t list)
    {
        const orx::ShowLock lk(engine.showState());
        std::vector<std::string> uids;
        for (const auto& cue : lk.project().playlists[list]->items)
            uids.push_back(cue->uid);
        return uids;
    }
    // Stands in for a cue that is playing: the commands that step, seek, pause or stop start from
    // this uid, and no PlayMedia is processed here that could set it.
    void setCurrent(const std::string& uid)
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueStatus().uid = uid;
    }
    std::filesystem::path projectFile()
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        return lk.projectFilePath();
    }
    // Redirects the saves that follow; savedProject() and removeProjectFile() ask for the path on
    // each call and so follow it.
    void setProjectFile(const std::filesystem::path& file)
    {
        const orx::ShowLock lk(engine.showState());
        lk.projectFilePath() = file;
    }
    // Reads what is on disk, not what the show holds, and so proves that an edit was saved. A
    // missing or broken file gives a discarded value instead of an exception.
    json savedProject()
    {
        std::ifstream in(projectFile());
        return json::parse(in, nullptr, false);
    }
    // Run before a request to make the proof sharp: a file found afterwards must have been written
    // by that request. The error code lets a file that is already missing pass.
    void removeProjectFile()
    {
        std::error_code ec;
        std::filesystem::remove(projectFile(), ec);
    }

    orx::net::http::Server server;
    int port = 0;
    std::mutex takenMutex;
    std::vector<Msg> taken; // guarded by takenMutex
    std::thread pump;
    std::atomic<bool> pumpStop{false};
};

TEST_F(PlaylistRoutes, GetAnswersThePlaylistOrItsCueStatus)
{
    const auto uids = makeShow(2, 1);
    engine.setSysMessage("Loading project... clip.mp4");

    // Playlists count from 1, so with two of them 0 and 3 both lie outside; "abc" and the empty
    // text are no numbers at all. The /info form is held to the same range.
    for (const std::string target : {"playlist/0", "playlist/abc", "playlist/", "playlist/3", "playlist/0/info"})
        EXPECT_EQ(get(target).status, 400) << target;

    const Reply plain = get("playlist/1");
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.j()["items"][0]["uid"], uids[0][0]);
    // A word after the number that is not known changes nothing: the reply is the plain playlist,
    // byte for byte.
    EXPECT_EQ(get("playlist/1/foo").body, plain.body);

    const json info = get("playlist/2/info").j();
    // The target counts from 1 and the reply from 0, so "playlist/2/info" reports index 1.
    EXPECT_EQ(info["playlist_index"], 1);
    EXPECT_EQ(info["sys_message"], "Loading project... clip.mp4");
    EXPECT_TRUE(info.contains("cue_uid"));
    EXPECT_EQ(info["audio_level"], 100.0);
}

TEST_F(PlaylistRoutes, PlaylistsAreAddedDeletedAndEmptiedAndTheProjectSaved)
{
    const auto uids = makeShow(2, 2);
    std::string firstUid;
    {
        const orx::ShowLock lk(engine.showState());
        firstUid = lk.project().playlists[0]->uid;
    }

    // The add does not depend on its body, so even text that is no JSON makes a playlist, with an
    // empty name and a uid of its own.
    const Reply added = post("playlist/add", "not even json");
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(added.j()["name"], "");
    EXPECT_FALSE(added.j()["uid"].get<std::string>().empty());
    EXPECT_EQ(savedProject()["playlist"].size(), 3u);

    // Without the old file, the three playlists read back can only come from the save this delete
    // made, although there is no seventh playlist to delete.
    removeProjectFile();
    EXPECT_EQ(post("playlist/7/delete", "").status, 200);
    EXPECT_EQ(savedProject()["playlist"].size(), 3u) << "nothing deleted, saved anyway";

    // Unlike a delete, emptying a playlist that does not exist is an error.
    EXPECT_EQ(post("playlist/7/empty", "").status, 404);
    EXPECT_EQ(post("playlist/1/empty", "").status, 200);
    EXPECT_TRUE(lines.has("[OK] Engine : Empty Playlist"));
    EXPECT_TRUE(order(0).empty());
    EXPECT_EQ(order(1), uids[1]);

    // The log names the index from 0, the target the number from 1. What was playlist 2 becomes
    // playlist 1, so order(0) now gives the cues made as uids[1].
    EXPECT_EQ(post("playlist/1/delete", "").status, 200);
    EXPECT_TRUE(lines.has("[BEGIN] Project : removePlayListByIndex(0)"));
    EXPECT_EQ(order(0), uids[1]) << "the later playlists move up";
    EXPECT_EQ(savedProject()["playlist"].size(), 2u);
    // Three playlists less one leaves two, so number 3 is out of range for a cue command too.
    EXPECT_EQ(postJson("playlist/3/cue", json{{"cmd", "stop"}}).status, 404);
}

TEST_F(PlaylistRoutes, PlaylistUpdateActions)
{
    makeShow(1, 0);
    // The fields after `body` are what the saved project must hold after the request, not what the
    // request changes. A refused case therefore repeats the values of the last accepted one.
    struct Case {
        json body;
        std::string name, targetName, targetPath, level, logLine;
        size_t loadCals;
        int status = 200;
    };
    // The cases run in order on one playlist and build on each other. The first sends its path
    // with backslashes and expects slashes back, in the message, the log and the file alike. The
    // two refusals after it must keep "wall", and a name must leave the target alone. Reordering
    // the cases would make their expectations wrong.
    const Case cases[] = {
        {{{"action", "target"}, {"target_name", "wall"}, {"target_path", "$[kalx]\\[custom]\\0,0,800,600"}},
         "", "wall", "$[kalx]/[custom]/0,0,800,600", "",
         "[OK] Engine : TARGET> name=[wall] path=[$[kalx]/[custom]/0,0,800,600]", 1},
        {{{"action", "target"}, {"target_name", 3}, {"target_path", "x"}},
         "", "wall", "$[kalx]/[custom]/0,0,800,600", "", "[ERROR] Engine : Wrong type of value for (target_name)", 0,
         400},
        {{{"action", "target"}, {"target_name", "floor"}},
         "", "wall", "$[kalx]/[custom]/0,0,800,600", "", "[ERROR] Engine : Wrong path", 0, 400},
        {{{"action", "name"}, {"name", "Act 1"}}, "Act 1", "wall", "$[kalx]/[custom]/0,0,800,600", "",
         "Engine : PlayList> Update name", 0},
        {{{"action", "name"}, {"name", 1}}, "Act 1", "wall", "$[kalx]/[custom]/0,0,800,600", "",
         "[ERROR] Engine : Wrong type of value for (name)", 0, 400},
        {{{"action", "name"}}, "Act 1", "wall", "$[kalx]/[custom]/0,0,800,600", "", "[ERROR] Engine : Wrong name", 0,
         400},
        {{{"action", "audio_level"}, {"audio_level", "80"}}, "Act 1", "wall", "$[kalx]/[custom]/0,0,800,600",
         "80", "[OK] Engine : PlayList Audio level set to [80]", 0},
        {{{"action", "audio_level"}, {"audio_level", "nan"}}, "Act 1", "wall", "$[kalx]/[custom]/0,0,800,600",
         "80", "[ERROR] Engine : Not a plain decimal number in (audio_level)", 0, 400},
        {{{"action", "remove_target"}}, "Act 1", "", "", "80", "Engine : PlayList> Remove Target", 0},
    };
    for (const Case& c : cases) {
        // Both records start empty for each case; otherwise a log line or a LoadCal left by the
        // case before could satisfy this one.
        lines.clear();
        forget();
        EXPECT_EQ(postJson("playlist/1/update", c.body).status, c.status) << c.body;
        EXPECT_TRUE(lines.has(c.logLine)) << c.body;
        EXPECT_EQ(messages(orx::LoadCal).size(), c.loadCals) << c.body;
        if (c.loadCals) {
            EXPECT_EQ(messages(orx::LoadCal)[0].path, c.targetPath);
        }
        // Read after refusals as well: the file then still holds the last accepted state. The
        // first case is an accepted one, so there is a file to read from the start. The level is
        // compared as text, "80", since that is how the playlist keeps it.
        const json saved = savedProject()["playlist"][0];
        EXPECT_EQ(saved["name"], c.name) << c.body;
        EXPECT_EQ(saved["target_name"], c.targetName) << c.body;
        EXPECT_EQ(saved["target_path"], c.targetPath) << c.body;
        EXPECT_EQ(saved["audio_level"], c.level) << c.body;
    }
    EXPECT_EQ(post("playlist/1/update", "{").status, 400);
    EXPECT_TRUE(lines.has("[ERROR] Engine : Parsing JSON"));
}

TEST_F(PlaylistRoutes, CueStepsStayInsideTheAddressedPlaylist)
{
    const auto uids = makeShow(2, 3);
    for (const auto& list : uids)
        for (const std::string& uid : list) {
            const orx::ShowLock lk(engine.showState());
            // Posted for all six cues and carried out by the drain below on this thread, so that
            // their media are loaded before the first step is asked for.
            engine.postMsg(orx::LoadMedia, uid, enginetest::kProc, "", 0, 0);
        }
    drain();

    EXPECT_EQ(postJson("playlist/1", json{{"cmd", "next"}}).status, 400) << "cue commands need the cue operation";

    // `played` lists the uids of the PlayMedia messages expected; empty means the command is
    // accepted and plays nothing.
    struct Case {
        std::string current, cmd, list;
        std::vector<std::string> played;
    };
    // With three cues in the list, next from the last and prev from the first play nothing: steps
    // do not wrap. Next on playlist 1 while uids[1][0] is current plays nothing either, as that
    // cue belongs to playlist 2. First and last need no current cue and go by the addressed
    // playlist alone.
    const Case cases[] = {
        {uids[0][0], "next", "1", {uids[0][1]}},
        {uids[0][2], "next", "1", {}},
        {uids[0][0], "prev", "1", {}},
        {uids[0][2], "prev", "1", {uids[0][1]}},
        {uids[1][0], "next", "1", {}},
        {uids[1][1], "prev", "1", {}},
        {uids[1][1], "first", "1", {uids[0][0]}},
        {"", "last", "2", {uids[1][2]}},
        {"", "stop", "1", {}},
    };
    for (const Case& c : cases) {
        setCurrent(c.current);
        forget();
        const Reply r = postJson("playlist/" + c.list + "/cue", json{{"cmd", c.cmd}});
        EXPECT_EQ(r.status, 200) << c.cmd;
        // A step that leads nowhere answers the same "null" as one that plays, so the reply cannot
        // tell them apart; the messages do.
        EXPECT_EQ(r.body, "null") << c.cmd;
        EXPECT_EQ(uidsOf(orx::PlayMedia), c.played) << c.cmd << " from " << c.current;
    }
}

TEST_F(PlaylistRoutes, CueMessagesSeekAndMasterLevel)
{
    const auto uids = makeShow(1, 1);
    setCurrent(uids[0][0]);
    struct Case {
        std::string body;
        int code;           // the message expected, 0 for none
        std::string par;
        double level;       // the master level afterwards
        int status = 200;
    };
    // The level carries over from case to case: 100 stays 100 when 150 is asked for, then goes to
    // 42.5, to 0 for -3, to 70, and to 0 when the value is missing. From there on each case must
    // leave it at 0. A missing or unknown cmd and an empty body are accepted and do nothing,
    // unlike a body that is JSON but no object. Seek times reach the message with six decimals,
    // 12.5 as "12.500000", and a missing time as the start.
    const Case cases[] = {
        {R"({"cmd":"seek","cue_time":12.5})", orx::SeekMedia, "12.500000", 100},
        {R"({"cmd":"seek","cue_time":3})", orx::SeekMedia, "3.000000", 100},
        {R"({"cmd":"seek"})", orx::SeekMedia, "0.000000", 100},
        // A time before the start is the engine's to take as the start.
        {R"({"cmd":"seek","cue_time":-1e308})", orx::SeekMedia, fmt::format("{:f}", -1e308), 100},
        {R"({"cmd":"seek","cue_time":"7"})", 0, "", 100, 400},
        {R"({"cmd":"pause"})", orx::PauseMedia, "", 100},
        {R"({"cmd":"stop"})", orx::StopMedia, "", 100},
        {R"({"cmd":"audio_level","audio_level":150})", 0, "", 100},
        {R"({"cmd":"audio_level","audio_level":42.5})", 0, "", 42.5},
        {R"({"cmd":"audio_level","audio_level":-3})", 0, "", 0},
        {R"({"cmd":"audio_level","audio_level":70})", 0, "", 70},
        {R"({"cmd":"audio_level"})", 0, "", 0},
        {R"({"cmd":"dance"})", 0, "", 0},
        {R"({"nocmd":"seek"})", 0, "", 0},
        {"", 0, "", 0},
        // What it cannot read is refused, with the level as it was.
        {R"([1,2)", 0, "", 0, 400},
        {R"([1,2])", 0, "", 0, 400},
        {"garbage", 0, "", 0, 400},
        {R"({"cmd":"stop")", 0, "", 0, 400},
        {R"("stop")", 0, "", 0, 400},
        {"null", 0, "", 0, 400},
        {R"({"cmd":"audio_level","audio_level":1e999999})", 0, "", 0, 400},
        {R"({"cmd":"audio_level","audio_level":NaN})", 0, "", 0, 400},
        {R"({"cmd":"audio_level","audio_level":Infinity})", 0, "", 0, 400},
        {R"({"cmd":"seek","cue_time":1e999})", 0, "", 0, 400},
        {R"({"cmd":"seek","cue_time":-1e999})", 0, "", 0, 400},
    };
    for (const Case& c : cases) {
        forget();
        const Reply r = post("playlist/1/cue", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        // An accepted command answers "null", a refused one an empty body.
        EXPECT_EQ(r.body, c.status == 200 ? "null" : "") << c.body;
        drain();
        // Compares the whole record instead of one code, so a message of an unexpected kind is
        // noticed too.
        std::vector<Msg> all;
        {
            std::lock_guard lk(takenMutex);
            all = taken;
        }
        if (c.code) {
            // Fatal on purpose: the lines below index the first message. The request names no cue,
            // so the uid in the message must be the current one.
            ASSERT_EQ(all.size(), 1u) << c.body;
            EXPECT_EQ(all[0].code, c.code) << c.body;
            EXPECT_EQ(all[0].uid, uids[0][0]) << c.body;
            EXPECT_EQ(all[0].par, c.par) << c.body;
        } else {
            EXPECT_TRUE(all.empty()) << c.body;
        }
        EXPECT_EQ(engine.showState().masterAudioLevel(), c.level) << c.body;
    }
    EXPECT_TRUE(lines.has("[ERROR] Engine : Parsing JSON"));
}

// The edits that reach the show through the ring, refused by the full ring,
// did not happen: answered 503, the cue as it was.
TEST_F(PlaylistRoutes, ACueCommandTheFullRingRefusesIsAnswered503AndLogged)
{
    const auto uids = makeShow(1, 2);
    for (const std::string& uid : uids[0])
        engine.postMsg(orx::LoadMedia, uid, enginetest::kProc, "", 0, 0);
    drain();
    setCurrent(uids[0][0]);
    int posted = 0;
    // Fills the ring until it refuses. No pump runs and the drain above left it empty, so the
    // count is its whole capacity, 1024, and it stays full for the requests below. CloseCal is a
    // message that drain() records without carrying it out.
    while (engine.postMsg(orx::CloseCal, "", "", "", 0, 0))
        ++posted;
    EXPECT_EQ(posted, 1024);
    for (const char* cmd : {"stop", "pause", "next"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(postJson("playlist/1/cue", json{{"cmd", cmd}}).status, 503);
    }
    for (const char* op : {"project/new", "project/clear", "project/remove"}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(post(op, "").status, 503);
    }
    std::string lengthBefore;
    {
        const orx::ShowLock lk(engine.showState());
        lengthBefore = lk.project().playlists[0]->items[0]->length;
    }
    json whole;
    {
        // A complete cue object is needed for the "all" action. Just its length is then changed,
        // so that the update has something to send through the full ring.
        const orx::ShowLock lk(engine.showState());
        lk.project().playlists[0]->items[0]->toJSON(whole);
    }
    whole["length"] = "42";
    for (const json& body : {json{{"cmd", "update"}, {"uid", uids[0][0]}, {"action", "length"},
                                  {"item", {{"length", "42"}}}},
                             json{{"cmd", "update"}, {"uid", uids[0][0]}, {"action", "all"}, {"item", whole}}}) {
        const Reply r = postJson("playlist/1", body);
        EXPECT_EQ(r.status, 503) << body;
        // The refused update answers with the cue as it stands, so the length must be the earlier
        // one and not "42". The fallback "?" makes a reply without the key fail the comparison.
        EXPECT_EQ(r.j().value("length", "?"), lengthBefore) << body;
    }
    size_t logged = 0;
    // Adds 1 for each line that contains the text. The test asks for at least three, so further
    // refused posts may log as well.
    for (const std::string& line : lines.lines())
        logged += line.find("[ERROR] Engine : Message ring full") != std::string::npos;
    EXPECT_GE(logged, 3u);

    // Emptying the ring is all it takes to recover. The same "next" now plays the second cue,
    // which shows that the refused one did not move the current cue on.
    forget();
    const Reply r = postJson("playlist/1/cue", json{{"cmd", "next"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(uidsOf(orx::PlayMedia), std::vector<std::string>{uids[0][1]});
}

TEST_F(PlaylistRoutes, ACmdThatIsNotATextIsRefused)
{
    makeShow(1, 1);
    // A cmd of null is refused, whereas a body without the key is accepted and does nothing: being
    // there with the wrong kind is the error. The same bodies go to the cue operation and to the
    // playlist itself, as both read a cmd.
    for (const std::string body : {R"({"cmd":5})", R"({"cmd":null})", R"({"cmd":["play"]})"}) {
        EXPECT_EQ(post("playlist/1/cue", body).status, 400) << body;
        EXPECT_EQ(post("playlist/1", body).status, 400) << body;
    }
    EXPECT_EQ(get("playlist/1").status, 200) << "the server still answers";
}

TEST_F(PlaylistRoutes, PlayWithoutUidResumesOrPlaysTheSelectedOrTheFirstCue)
{
    const auto uids = makeShow(2, 2);
    for (const auto& list : uids)
        for (const std::string& uid : list)
            engine.postMsg(orx::LoadMedia, uid, enginetest::kProc, "", 0, 0);
    drain();

    struct Case {
        std::string current;
        bool paused;
        std::string selected;
        std::string body;
        // A resume travels as a PauseMedia message, so `resumed` is compared with those and
        // `played` with the PlayMedia ones.
        std::vector<std::string> resumed, played;
        int status = 200;
    };
    // Each case removes one reason to choose a cue. A paused current cue is resumed even though
    // another is selected. If it is not paused the selected cue plays, and with nothing selected
    // the first of the addressed playlist, uids[1][0]. A uid in the body plays that cue, although
    // uids[0][1] is not in playlist 2, and a uid that is no text is refused.
    const Case cases[] = {
        {uids[0][1], true, uids[1][0], R"({"cmd":"play"})", {uids[0][1]}, {}},
        {uids[0][1], false, uids[0][0], R"({"cmd":"play"})", {}, {uids[0][0]}},
        {"", false, uids[1][1], R"({"cmd":"play","uid":7})", {}, {}, 400},
        {uids[0][1], false, "", R"({"cmd":"play"})", {}, {uids[1][0]}},
        {"", false, "", R"({"cmd":"play","uid":")" + uids[0][1] + R"("})", {}, {uids[0][1]}},
    };
    for (const Case& c : cases) {
        setCurrent(c.current);
        {
            const orx::ShowLock lk(engine.showState());
            lk.cueSelUid() = c.selected;
            // Writes the flag on all loaded media, not just the current one, so a pause set by an
            // earlier case is cleared. It reaches them because the drain above has loaded them.
            engine.media().items().forEach([&](orx::EMedia* m) { m->paused.store(c.paused && m->uid == c.current); });
        }
        forget();
        // Playlist 2 is addressed: with nothing selected its first cue plays.
        EXPECT_EQ(post("playlist/2/cue", c.body).status, c.status);
        EXPECT_EQ(uidsOf(orx::PauseMedia), c.resumed) << c.body << " current " << c.current;
        EXPECT_EQ(uidsOf(orx::PlayMedia), c.played) << c.body << " current " << c.current;
    }

    // Selecting does not go through the ring: the uid is in the show state as soon as the reply
    // arrives. The lock below is held to the end of the test, so no request that needs it may
    // follow.
    EXPECT_EQ(postJson("playlist/1/cue", json{{"cmd", "select"}, {"uid", uids[0][0]}}).status, 200);
    const orx::ShowLock lk(engine.showState());
    EXPECT_EQ(lk.cueSelUid(), uids[0][0]);
}

TEST_F(PlaylistRoutes, AddMediaInsertsWhereIposSaysAndWaitsForTheMedia)
{
    {
        // Settings a new cue takes as its own: the fade type and the fade out are looked for in
        // the reply below.
        const orx::ShowLock lk(engine.showState());
        lk.config().bufferSize = "4";
        lk.config().fadeType = "crossfade";
        lk.config().fadeIn = "0.5";
        lk.config().fadeOut = "1.5";
    }
    // Each add below waits for its media and blocks this thread, so another one has to load it.
    startPump();
    struct Case {
        json ipos; // null: no "ipos" key
        int at;
    };
    // Positions in a playlist of three cues. "2" goes before the third cue; an empty text, "-1",
    // "9" and a missing key go to the end, index 3. Of a text the leading number counts: " 1z"
    // gives 1 and "x1", which has none, gives 0. A JSON number loses its fraction, so 0.9 gives 0.
    const Case cases[] = {
        {"2", 2}, {"", 3}, {"-1", 3}, {"9", 3}, {"x1", 0}, {" 1z", 1}, {1, 1}, {0.9, 0}, {nullptr, 3},
    };
    for (const Case& c : cases) {
        {
            const orx::ShowLock lk(engine.showState());
            // Each case starts again with exactly three cues; otherwise the earlier adds would
            // shift what "the end" means. makeShow then builds the playlist anew.
            lk.project().playlists.clear();
        }
        makeShow(1, 3);
        json body{{"cmd", "add/media"}, {"filepath", "$[proc]/blank"}};
        if (!c.ipos.is_null())
            body["ipos"] = c.ipos;
        const Reply r = postJson("playlist/1", body);
        ASSERT_EQ(r.status, 200) << body;
        const json item = r.j();
        EXPECT_EQ(item["media_path"], "$[proc]/blank") << body;
        EXPECT_EQ(item["type"], "media");
        // A width in the reply shows that it was written after the media had loaded, not when the
        // cue was inserted.
        EXPECT_EQ(item["width"], 640) << "probed";
        EXPECT_EQ(item["opt"]["fade_type"], "crossfade");
        EXPECT_EQ(item["opt"]["fade_out"], "1.5");
        EXPECT_EQ(order(0).at(static_cast<size_t>(c.at)), item["uid"]) << body;
        // The record is not cleared between cases, so the last LoadMedia is this one's. The cues
        // of makeShow ask for no load.
        EXPECT_EQ(uidsOf(orx::LoadMedia).back(), item["uid"]);
        EXPECT_EQ(savedProject()["playlist"][0]["items"].size(), 4u);
    }
    EXPECT_TRUE(lines.has("[OK] Engine : ADDMEDIA filepath=[$[proc]/blank] at ipos=2"));
    EXPECT_TRUE(lines.has("[OK] Engine : MEDIA ADDED"));
    EXPECT_FALSE(lines.has("[ERROR] Engine : Timeout waiting for media to load ($[proc]/blank)"));
    EXPECT_EQ(postJson("playlist/1", json{{"cmd", "add/media"}, {"ipos", "0"}}).status, 400) << "no filepath";
}

// Files no media kind plays: each request is refused at once with the file
// named, and nothing is added or loaded. Several at once.
TEST_F(PlaylistRoutes, AddMediaOfAFileNoMediaKindPlaysIsRefused)
{
    makeShow(1, 0);
    infoClients.take();
    startPump();
    writeText(folder.path() / "notes.txt", "not a picture");
    // Three ways to have no player: a missing file with an unknown ending, an existing file that
    // is plain text, and a file with a video's ending in a folder that does not exist.
    const std::vector<std::string> files = {(folder.path() / "nothing.xyz").string(),
                                            (folder.path() / "notes.txt").string(),
                                            (folder.path() / "gone" / "clip.mov").string()};
    // Sized before the threads start and not changed after, so each thread writes its own element
    // and needs no lock. `i` is captured by value, as the loop moves on while the threads run. The
    // replies are read after the joins.
    std::vector<Reply> replies(files.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < files.size(); ++i)
        clients.emplace_back([&, i] {
            replies[i] = postJson("playlist/1", json{{"cmd", "add/media"}, {"filepath", files[i]}}, 30000);
        });
    for (auto& c : clients)
        c.join();

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_EQ(replies[i].status, 400);
        EXPECT_EQ(replies[i].j()["error"], "Cannot add media (" + files[i] + "): no media kind plays the file");
        EXPECT_TRUE(lines.has("[ERROR] Engine : Media not added (" + files[i] + "): no media kind plays the file"));
    }
    EXPECT_TRUE(uidsOf(orx::LoadMedia).empty());
    const orx::ShowLock lk(engine.showState());
    EXPECT_TRUE(lk.project().playlists[0]->items.empty());
}

// An add whose cue another desk takes away before its media loaded (here
// no GL thread loads them at all) answers once the cue is gone, saying so
// with its uid, rather than after the whole wait with a uid that is in no
// playlist.
TEST_F(PlaylistRoutes, AnAddWhoseCueIsTakenAwayMeanwhileAnswersAtOnce)
{
    makeShow(1, 1);
    // A pause waits for media as well, so it must give up in the same way. No pump is started, and
    // nothing in the loop may call drain() or messages(), as those would load the media and end
    // the wait with success.
    const json adds[] = {{{"cmd", "add/media"}, {"filepath", enginetest::kProc}}, {{"cmd", "add/pause"}}};
    for (const json& add : adds) {
        for (const bool wholeList : {true, false}) {
            SCOPED_TRACE(add.dump() + (wholeList ? " emptied" : " removed"));
            const std::vector<std::string> before = order(0);
            Reply reply;
            // The add blocks until it is answered, so it needs a thread of its own. `reply`
            // belongs to that thread until the join below.
            std::thread desk([&] { reply = postJson("playlist/1", add, 5000); });
            std::string uid;
            // The cue is put in the playlist before its media are waited for, so the new uid can
            // be found by comparing with `before` while the add is still open. Without this wait
            // the removal could come before the insertion and the add would find nothing missing.
            EXPECT_TRUE(orx::test::waitUntil([&] {
                for (const std::string& u : order(0))
                    if (std::find(before.begin(), before.end(), u) == before.end())
                        uid = u;
                return !uid.empty();
            }, std::chrono::seconds(20)));
            const Reply other = wholeList ? postJson("playlist/1/empty", json::object())
                                          : postJson("playlist/1", json{{"cmd", "remove"}, {"uid", uid}});
            EXPECT_EQ(other.status, 200);
            desk.join();
            // The reply carries the uid as well as the error, so a client can tell which of its
            // cues is gone.
            EXPECT_EQ(reply.status, 409) << reply.body;
            EXPECT_EQ(reply.j()["uid"], uid);
            EXPECT_EQ(reply.j()["error"], "The cue (" + uid + ") was removed before its media loaded");
            EXPECT_TRUE(
                lines.has("[ERROR] Engine : Cue (" + uid + ") of ($[proc]/blank) removed before its media loaded"));
            const orx::ShowLock lk(engine.showState());
            EXPECT_EQ(lk.project().findItemByUID(uid), nullptr);
        }
    }
    // Takes out the load requests still in the ring, whose cues are in no playlist any more.
    drain();
}

TEST_F(PlaylistRoutes, AddPauseAndJump)
{
    const auto uids = makeShow(1, 2);
    // A pause's add, as a media cue's, is answered once its media loaded.
    startPump();
    const Reply pause = postJson("playlist/1", json{{"cmd", "add/pause"}, {"ipos", 0}});
    ASSERT_EQ(pause.status, 200);
    EXPECT_EQ(pause.j()["type"], "pause");
    EXPECT_EQ(pause.j()["media_path"], "$[proc]/blank");
    const auto loads = messages(orx::LoadMedia);
    // One load, for the pause alone: the cues of makeShow are not loaded, so none of theirs can be
    // counted here.
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].uid, pause.j()["uid"]);
    EXPECT_EQ(loads[0].path, "$[proc]/blank");

    // The word after the number is ignored here too. Position "1" counts the pause added before,
    // so the jump lands between it and the first original cue.
    const Reply jump = postJson("playlist/1/whatever", json{{"cmd", "add/jump"}, {"ipos", "1"}, {"subtype", "label"}});
    ASSERT_EQ(jump.status, 200);
    EXPECT_EQ(jump.j()["type"], "jump");
    EXPECT_EQ(jump.j()["subtype"], "label");
    EXPECT_EQ(order(0), (std::vector<std::string>{pause.j()["uid"], jump.j()["uid"], uids[0][0], uids[0][1]}));
    EXPECT_EQ(savedProject()["playlist"][0]["items"].size(), 4u);
}

TEST_F(PlaylistRoutes, MoveAndRemoveItems)
{
    const auto uids = makeShow(1, 3);
    const std::string a = uids[0][0], b = uids[0][1], c = uids[0][2];
    struct Case {
        json body;
        int status;
        std::vector<std::string> after;
    };
    // Each case starts from the order the one before left. `newpos` is the index the cue has
    // afterwards: moving a to 2 turns a b c into b c a. Valid values run from 0 to 2 here, and -1
    // and 3 are refused, where an add's ipos would have taken them as the end. Moving a cue to
    // where it stands is accepted.
    const Case cases[] = {
        {{{"cmd", "move"}, {"uid", b}, {"newpos", "1"}}, 200, {a, b, c}},
        {{{"cmd", "move"}, {"uid", b}, {"newpos", "-1"}}, 400, {a, b, c}},
        {{{"cmd", "move"}, {"uid", b}, {"newpos", "3"}}, 400, {a, b, c}},
        {{{"cmd", "move"}, {"uid", "nope"}, {"newpos", "0"}}, 400, {a, b, c}},
        {{{"cmd", "move"}, {"uid", a}, {"newpos", "2"}}, 200, {b, c, a}},
        {{{"cmd", "move"}, {"uid", a}, {"newpos", "0"}}, 200, {a, b, c}},
        {{{"cmd", "remove"}, {"uid", "nope"}}, 400, {a, b, c}},
        {{{"cmd", "remove"}, {"uid", b}}, 200, {a, c}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(postJson("playlist/1", k.body).status, k.status) << k.body;
        EXPECT_EQ(order(0), k.after) << k.body;
    }
    EXPECT_TRUE(lines.has("[ERROR] Engine : Item not found"));
    EXPECT_EQ(savedProject()["playlist"][0]["items"].size(), 2u);
}

TEST_F(PlaylistRoutes, ItemUpdateActions)
{
    const auto uids = makeShow(1, 1);
    const std::string uid = uids[0][0];
    engine.postMsg(orx::LoadMedia, uid, enginetest::kProc, "", 0, 0);
    // Not just a clean start: its drain carries out the LoadMedia above, so the cue has loaded
    // media for the duration messages and for the option check further down.
    forget();

    // Taken before the edits, so it keeps the cue's first length. Sent at the end, when the length
    // is "30", it brings back "10" and so causes a duration message.
    json whole;
    {
        const orx::ShowLock lk(engine.showState());
        lk.project().playlists[0]->items[0]->toJSON(whole);
    }
    whole["label"] = "intro";
    // Lacks one key and has a label of its own: if "all" took what it found before noticing the
    // gap, "half" would show up in the cue.
    json partial = whole;
    partial.erase("loop");
    partial["label"] = "half";
    json endless = whole;
    endless["length"] = "inf";

    // `key` is looked up in the reply after refusals as well, since those answer with the cue
    // unchanged. Where a refused value has no case of its own to compare with, the length serves
    // as the witness.
    struct Case {
        std::string action;
        json item;
        int status;
        const char* key;    // checked in the reply and in the saved project
        json value;
        int code;           // the message expected, 0 for none
        std::string msgPath, msgPar;
    };
    // Ordered on purpose: each refusal expects the value that the last accepted case left, such as
    // the length "30" or the label "verse". Numbers travel as text, so the number 30 is refused
    // where "30" is taken, while loop must be a true boolean. "1e39" fits a double but not a
    // float, whose largest value is about 3.4e38.
    const Case cases[] = {
        {"target", {{"target_name", "wall"}, {"target_path", "cal\\walls\\left.cal"}}, 200, "target_path",
         "cal/walls/left.cal", orx::LoadCal, "cal/walls/left.cal", ""},
        {"target", {{"target_name", 7}, {"target_path", "cal\\other.cal"}}, 400, "target_path", "cal/walls/left.cal",
         0, "", ""},
        {"target", {{"target_name", "floor"}}, 400, "target_path", "cal/walls/left.cal", 0, "", ""},
        {"remove_target", nullptr, 200, "target_name", "", 0, "", ""},
        {"length", {{"length", "30"}}, 200, "length", "30", orx::SetMediaDuration, "", "30"},
        {"length", {{"length", 30}}, 400, "length", "30", 0, "", ""},
        // A number text no double holds would become the cue's length or level.
        {"length", {{"length", "inf"}}, 400, "length", "30", 0, "", ""},
        {"length", {{"length", "1e999"}}, 400, "length", "30", 0, "", ""},
        // One a double holds and the status's float does not.
        {"length", {{"length", "1e39"}}, 400, "length", "30", 0, "", ""},
        {"audio_level", {{"audio_level", "nan"}}, 400, "length", "30", 0, "", ""},
        {"opt", {{"fade_in", "-inf"}}, 400, "length", "30", 0, "", ""},
        {"all", endless, 400, "length", "30", 0, "", ""},
        {"label", {{"label", "verse"}}, 200, "label", "verse", 0, "", ""},
        {"loop", {{"loop", true}}, 200, "loop", true, 0, "", ""},
        {"loop", {{"loop", "no"}}, 400, "loop", true, 0, "", ""},
        {"audio", {{"audio_name", "a.wav"}, {"audio_path", "/m/a.wav"}}, 200, "audio_path", "/m/a.wav", 0, "", ""},
        {"audio", {{"audio_name", "b.wav"}}, 400, "audio_path", "/m/a.wav", 0, "", ""},
        {"all", partial, 400, "label", "verse", 0, "", ""},
        // A new length reaches the cue's media, as the length action's does.
        {"all", whole, 200, "label", "intro", orx::SetMediaDuration, "", "10"},
    };
    for (const Case& c : cases) {
        // With the file gone, its mere existence afterwards tells whether the request saved, which
        // is what the refusals are checked for.
        removeProjectFile();
        forget();
        const json body{{"cmd", "update"}, {"uid", uid}, {"action", c.action}, {"item", c.item}};
        const Reply r = postJson("playlist/1", body);
        EXPECT_EQ(r.status, c.status) << body;
        EXPECT_EQ(r.j()[c.key], c.value) << body;
        if (c.status == 200) {
            EXPECT_EQ(savedProject()["playlist"][0]["items"][0][c.key], c.value) << body;
        } else {
            EXPECT_FALSE(std::filesystem::exists(projectFile())) << "a refusal writes nothing: " << body;
        }
        drain();
        std::vector<Msg> all;
        {
            std::lock_guard lk(takenMutex);
            all = taken;
        }
        if (c.code) {
            // Exactly one message for an accepted change that concerns the media or the
            // calibration, and none otherwise; a second, stray one fails the case.
            ASSERT_EQ(all.size(), 1u) << body;
            EXPECT_EQ(all[0].code, c.code);
            EXPECT_EQ(all[0].path, c.msgPath);
            EXPECT_EQ(all[0].par, c.msgPar);
            if (c.code == orx::SetMediaDuration) {
                EXPECT_EQ(all[0].uid, uid);
            }
        } else {
            EXPECT_TRUE(all.empty()) << body;
        }
    }
    EXPECT_TRUE(lines.has("[ERROR] Engine : Wrong path"));
    EXPECT_TRUE(lines.has("[OK] Engine : AUDIO> name=[a.wav] path=[/m/a.wav]"));

    // fade_in is valid by itself and fade_type is not a text. The object is checked as a whole
    // before a value is taken.
    const Reply opt = postJson("playlist/1", json{{"cmd", "update"}, {"uid", uid}, {"action", "opt"},
                                              {"item", {{"fade_in", "2"}, {"fade_type", 5}}}});
    EXPECT_EQ(opt.status, 400) << "a value of the wrong kind takes none of the others";
    // The refusal says why, beside the cue as it was.
    const Reply huge = postJson("playlist/1", json{{"cmd", "update"}, {"uid", uid}, {"action", "length"},
                                               {"item", {{"length", "1e39"}}}});
    EXPECT_EQ(huge.j().value("error", ""), "A number beyond what the replies print, +-3.4e38 (length): 1e39");
    const Reply optOk = postJson("playlist/1", json{{"cmd", "update"}, {"uid", uid}, {"action", "opt"},
                                                {"item", {{"fade_in", "2"}}}});
    EXPECT_EQ(optOk.status, 200);
    {
        const orx::ShowLock lk(engine.showState());
        // The new option has to reach the loaded media too, not just the cue in the playlist.
        const orx::EMedia* m = engine.media().items().FindByUID(uid);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->cueOptions().fade_in, "2");
    }

    EXPECT_EQ(postJson("playlist/1", json{{"cmd", "update"}, {"uid", 5}, {"action", "label"}}).status, 400);
    EXPECT_TRUE(lines.has("[ERROR] Engine : Invalid Item UID"));
    EXPECT_EQ(postJson("playlist/1", json{{"cmd", "update"}, {"uid", "nope"}, {"action", "label"}}).status, 400);
}

// "all" takes every other key of the cue object, never its uid: neither a
// uid of its own nor another cue's.
TEST_F(PlaylistRoutes, AnUpdateOfTheWholeCueKeepsItsUid)
{
    const auto uids = makeShow(1, 2);
    const std::string uid = uids[0][0], other = uids[0][1];
    // Three kinds of foreign uid: one that another cue already has, one that no cue has, and an
    // empty one.
    for (const std::string& given : {other, std::string("987654"), std::string()}) {
        SCOPED_TRACE(given);
        json item;
        {
            const orx::ShowLock lk(engine.showState());
            lk.project().playlists[0]->items[0]->toJSON(item);
        }
        item["uid"] = given;
        // A different label each round shows that the rest of the object was taken, so the kept
        // uid is not merely the sign of an ignored update.
        item["label"] = "renamed " + given;
        const Reply r = postJson("playlist/1", json{{"cmd", "update"}, {"uid", uid}, {"action", "all"}, {"item", item}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.j()["uid"], uid);
        EXPECT_EQ(r.j()["label"], "renamed " + given);
        EXPECT_EQ(order(0), (std::vector<std::string>{uid, other}));
        const json saved = savedProject()["playlist"][0]["items"];
        EXPECT_EQ(saved[0]["uid"], uid);
        EXPECT_EQ(saved[1]["uid"], other);
    }
}

// Every edit whose project file cannot be written answers 500 naming the
// file and why, and tells the interface; once the file can be written again
// the edits are all in it.
TEST_F(PlaylistRoutes, AnEditThatCannotBeSavedAnswers500)
{
    const auto uids = makeShow(1, 3);
    // Discards what the setup told the clients, so that each take() below returns the messages of
    // one request alone.
    infoClients.take();
    // The pause and the media add wait for their load before they answer, also when their save
    // fails.
    startPump();
    const std::filesystem::path writable = projectFile();
    // A file where the project's folder should be: nothing can be written.
    writeText(folder.path() / "blocked", "");
    // The parent of the project file is now a plain file, so opening it for writing fails for any
    // user, even one whom file permissions would not stop.
    setProjectFile(folder.path() / "blocked" / "project.kdn");

    const std::string a = uids[0][0], b = uids[0][1], c = uids[0][2];
    struct Case {
        std::string target;
        json body; // null: none
    };
    // The edits stay in the show although they are not saved, and later cases rely on it: the
    // playlist deleted is the one the first case added. The last one empties playlist 1, which is
    // what the final save must show.
    const Case cases[] = {
        {"playlist/add", nullptr},
        {"playlist/2/delete", nullptr},
        {"playlist/1/update", {{"action", "name"}, {"name", "full disk"}}},
        {"playlist/1", {{"cmd", "add/jump"}, {"ipos", ""}}},
        {"playlist/1", {{"cmd", "add/pause"}, {"ipos", ""}}},
        {"playlist/1", {{"cmd", "add/media"}, {"filepath", enginetest::kProc}}},
        {"playlist/1", {{"cmd", "move"}, {"uid", a}, {"newpos", "2"}}},
        {"playlist/1", {{"cmd", "remove"}, {"uid", b}}},
        {"playlist/1", {{"cmd", "update"}, {"uid", c}, {"action", "label"}, {"item", {{"label", "unsaved"}}}}},
        {"playlist/1/empty", nullptr},
    };
    for (const Case& k : cases) {
        const Reply r = k.body.is_null() ? post(k.target, "") : postJson(k.target, k.body);
        EXPECT_EQ(r.status, 500) << k.target << " " << k.body;
        const json reply = r.j();
        // A reply that is not an object gives an empty reason here, so the checks below fail with
        // the body printed instead of throwing.
        const std::string why = reply.is_object() ? reply.value("error", "") : "";
        // rfind with position 0 matches at the start only, so this asks whether the reason begins
        // with the text. The part in brackets is the system's own wording, checked next.
        EXPECT_EQ(why.rfind("Cannot write project file " + projectFile().string() + " (", 0), 0u)
            << k.target << " " << r.body;
        EXPECT_NE(why.find(": Not a directory)"), std::string::npos) << k.target << " " << r.body;
        const std::vector<std::string> messages = infoClients.take();
        const std::string told = "Cannot save the project (" + projectFile().string() + ")";
        // Exactly one message per failed save, and it names the file: neither silence nor a repeat
        // passes.
        EXPECT_EQ(messages, (std::vector<std::string>{told}))
            << k.target << " " << k.body;
    }

    // No edit is sent again. One accepted edit writes the whole show, and with it all that the
    // failed saves left out.
    setProjectFile(writable);
    EXPECT_EQ(postJson("playlist/1/update", json{{"action", "name"}, {"name", "saved"}}).status, 200);
    const json saved = savedProject();
    EXPECT_EQ(saved["playlist"][0]["name"], "saved");
    EXPECT_TRUE(saved["playlist"][0]["items"].empty()) << "the unsaved edits are kept in the show and saved now";
    EXPECT_TRUE(infoClients.take().empty());
}

TEST_F(PlaylistRoutes, TextThatIsNotUtf8IsRefusedAndNoneTheShowHoldsBlocksAReplyOrASave)
{
    const auto uids = makeShow(1, 2);
    const std::string a = uids[0][0], b = uids[0][1];
    // The replacement character U+FFFD in UTF-8, which replies and saves put where the show holds
    // a byte that is not valid.
    const std::string r = "\xEF\xBF\xBD";
    // A body that is not UTF-8 changes nothing, whatever it asks.
    const std::string bodies[] = {
        R"({"cmd":"update","uid":")" + a + R"(","action":"label","item":{"label":"Act)" + "\xff\xfe" + R"("}})",
        "{\"action\":\"name\",\"name\":\"x\xC0\xAF\"}",
    };
    for (const std::string& body : bodies) {
        EXPECT_EQ(post("playlist/1", body).status, 400) << body;
        EXPECT_EQ(post("playlist/1/update", body).status, 400) << body;
    }
    {
        const orx::ShowLock lk(engine.showState());
        EXPECT_EQ(lk.project().playlists[0]->name, "");
        EXPECT_EQ(lk.project().findItemByUID(a)->label, "");
        // What a show may still hold unchecked: a file's name in Latin-1.
        lk.project().findItemByUID(a)->media_name = "caf\xE9.mov";
        lk.project().findItemByUID(a)->dict["k"] = "\xff";
    }
    const Reply list = get("playlist/1");
    ASSERT_EQ(list.status, 200);
    // One invalid byte becomes one replacement character and the text around it stays. The
    // playlist is still answered in full.
    EXPECT_EQ(list.j()["items"][0]["media_name"], "caf" + r + ".mov") << list.body;
    EXPECT_EQ(list.j()["items"][0]["dict"]["k"], r);

    // The edit concerns the other cue, but a save writes the whole project, the invalid name of
    // the first cue included. It must not fail over that name.
    const Reply edit = postJson("playlist/1", {{"cmd", "update"}, {"uid", b}, {"action", "label"},
                                               {"item", {{"label", "Act II"}}}});
    EXPECT_EQ(edit.status, 200);
    const json saved = savedProject();
    EXPECT_EQ(saved["playlist"][0]["items"][1]["label"], "Act II");
    EXPECT_EQ(saved["playlist"][0]["items"][0]["media_name"], "caf" + r + ".mov");
}

TEST_F(PlaylistRoutes, AFullProjectRefusesWhatGrowsItAndTakesWhatShrinksIt)
{
    const auto uids = makeShow(2, 2);
    startPump();
    // Sets the recorded size by hand, so the limit is reached without building a project that
    // large.
    engine.showState().setProjectBytes(orx::kMaxProjectBytes);
    const std::string a = uids[0][0], b = uids[0][1];
    struct Case {
        std::string target;
        json body; // null: none
        int status;
    };
    // The refusals must come first. The move is the first request to be saved, and a save records
    // the true, small size, after which the project is no longer full.
    const Case cases[] = {
        {"playlist/add", nullptr, 413},
        {"playlist/1/update", {{"action", "name"}, {"name", "more"}}, 413},
        {"playlist/1", {{"cmd", "add/jump"}, {"ipos", ""}}, 413},
        {"playlist/1", {{"cmd", "add/pause"}, {"ipos", ""}}, 413},
        {"playlist/1", {{"cmd", "add/media"}, {"filepath", enginetest::kProc}}, 413},
        {"playlist/1", {{"cmd", "update"}, {"uid", a}, {"action", "label"}, {"item", {{"label", "more"}}}}, 413},
        {"playlist/1", {{"cmd", "move"}, {"uid", a}, {"newpos", "1"}}, 200},
        {"playlist/1", {{"cmd", "remove"}, {"uid", b}}, 200},
        {"playlist/2/empty", nullptr, 200},
        {"playlist/2/delete", nullptr, 200},
    };
    for (const Case& k : cases) {
        const Reply r = k.body.is_null() ? post(k.target, "") : postJson(k.target, k.body);
        EXPECT_EQ(r.status, k.status) << k.target << " " << k.body;
    }
    EXPECT_LT(engine.showState().projectBytes(), orx::kMaxProjectBytes) << "a save records the smaller size";
    EXPECT_EQ(postJson("playlist/1/update", json{{"action", "name"}, {"name", "room again"}}).status, 200);
}

// Requests that delete playlists race requests that edit them: every edit
// finds its playlist again under the lock, so none reaches a deleted one.
TEST_F(PlaylistRoutes, EditsRaceDeletesWithoutTouchingADeletedPlaylist)
{
    makeShow(3, 2);
    std::atomic<int> refusedOrDone{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                Reply r;
                // In each round the four threads start at different actions, so a delete, an add,
                // a jump and a rename of playlist 1 are likely to overlap. No pump runs, so none
                // of these may be a request that waits for media.
                switch ((t + i) % 4) {
                case 0: r = post("playlist/1/delete", ""); break;
                case 1: r = post("playlist/add", ""); break;
                case 2: r = postJson("playlist/1", json{{"cmd", "add/jump"}, {"ipos", "0"}}); break;
                default: r = postJson("playlist/1/update", json{{"action", "name"}, {"name", "n"}}); break;
                }
                // 404 is a fair answer when playlist 1 has just been deleted. Another status, or
                // no answer at all, leaves the count below 4 threads times 15 requests, which is
                // 60.
                if (r.status == 200 || r.status == 404)
                    ++refusedOrDone;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(refusedOrDone.load(), 60);
    // The saves of four clients must leave one whole JSON document, not pieces of several.
    EXPECT_TRUE(savedProject().is_object());
}

} // namespace

// One worker serves every request, so each reply comes from the worker that
// gave the one before: whatever changed in between is in it, byte for byte
// as a fresh copy of the playlist writes it.
TEST_F(PlaylistRoutes, EveryChangeOfThePlaylistIsInTheNextReplyOfTheSameWorker)
{
    makeShow(2, 3);
    // A second server on the same engine, as the fixture's own has several workers and would not
    // say which of them answered.
    orx::net::http::Server single;
    single.set("orvanta", (folder.path() / "ui").string() + "/", 1, {});
    single.routePrefix("GET", "playlist/", [this](orx::net::http::Conn& c) { return orx::route::getPlaylist(engine, c); });
    const int singlePort = nettest::listenOnFreePort(single);
    ASSERT_GT(singlePort, 0);
    // Builds the record and the text from nothing on each call, so nothing of an earlier state can
    // be in it. The lock is held throughout, as the record is read from the live playlist. `list`
    // counts from 0.
    const auto fresh = [this](size_t list) {
        orx::PlayListRecord record;
        std::string text;
        const orx::ShowLock lk(engine.showState());
        orx::recordPlayList(*lk.project().playlists[list], record);
        orx::writePlayListText(record, text);
        return text;
    };
    using Edit = std::function<void(orx::PlayList&)>;
    // The edits add up on playlist 1 and touch each kind of content: texts, a number, a flag,
    // dictionaries and the number of cues. The ones that use a cue by index need all three and so
    // come before the two that remove cues. The first changes nothing, so it checks the plain text
    // before the changes begin.
    const std::pair<const char*, Edit> edits[] = {
        {"nothing", [](orx::PlayList&) {}},
        {"a cue's label", [](orx::PlayList& l) { l.items[1]->label = "second"; }},
        {"a cue's fps", [](orx::PlayList& l) { l.items[0]->fps = 29.97; }},
        {"a cue's loop", [](orx::PlayList& l) { l.items[2]->loop = !l.items[2]->loop; }},
        {"a cue's dict", [](orx::PlayList& l) { l.items[2]->dict["scene"] = "7"; }},
        {"a cue's fade", [](orx::PlayList& l) { l.items[0]->fade_in = "2.5"; }},
        {"the list's name", [](orx::PlayList& l) { l.name = "evening"; }},
        {"the list's dict", [](orx::PlayList& l) { l.dict["room"] = "hall"; }},
        {"a cue less", [](orx::PlayList& l) { l.items.pop_back(); }},
        {"no cue", [](orx::PlayList& l) { l.items.clear(); }},
    };
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        {
            // The lock ends with this block: the request below and fresh() each take it
            // themselves.
            const orx::ShowLock lk(engine.showState());
            edit(*lk.project().playlists[0]);
        }
        EXPECT_EQ(nettest::bodyOf(nettest::get(singlePort, "playlist/1")), fresh(0));
    }
    // Another playlist after it, and back.
    EXPECT_EQ(nettest::bodyOf(nettest::get(singlePort, "playlist/2")), fresh(1));
    // The worker has answered for a different playlist in between, so what it may have kept of
    // that one must not show here.
    EXPECT_EQ(nettest::bodyOf(nettest::get(singlePort, "playlist/1")), fresh(0));
    single.stop();
}
