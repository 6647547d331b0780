// The playlist routes on a fake show host: which playback, message, wait
// and save each request asks of the host, and how the reply follows the
// host's answers (a failed save, a load that ends or fails).
#include "FakeShowHost.h"
#include "ServerFixture.h"

#include "orx/net/http/Server.h"
#include "orx/test/LogLines.h"
#include "remote/FileRoutes.h"
#include "remote/RouteKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;

// Requests go over HTTP to the real routes, while the host behind them is a fake that records what
// it is asked as short strings. A test empties that record with take(), sends a request and
// compares what take() returns next.
class PlaylistHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.set("orvanta", "./", 4, {});
        server.routePrefix("GET", "playlist/",
                           [this](orx::net::http::Conn& c) { return orx::route::getPlaylist(host, c); });
        server.routePrefix("POST", "playlist/",
                           [this](orx::net::http::Conn& c) { return orx::route::postPlaylist(host, c); });
        port = nettest::listenOnFreePort(server);
        ASSERT_GT(port, 0);
    }
    void TearDown() override { server.stop(); }

    // Returns the raw reply, head and body, from which statusOf() and bodyOf() take their part.
    // The length is that of the dumped text in bytes.
    std::string post(const std::string& target, const json& body)
    {
        const std::string text = body.dump();
        return nettest::roundTrip(port, "POST /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(text.size()) + "\r\n\r\n" + text);
    }
    // Playlists of three cues each; their uids.
    std::vector<std::vector<std::string>> makeShow(size_t lists)
    {
        // Indexed from zero by playlist and cue, whereas the routes count playlists from one: the
        // cues of "playlist/2" are uids[1].
        std::vector<std::vector<std::string>> uids(lists);
        // Held until the return, so the show is built in one piece as far as other threads can
        // see.
        const orx::ShowLock held(host.show);
        for (size_t l = 0; l < lists; ++l) {
            orx::PlayList* list = held.project().addPlayList("");
            for (int c = 0; c < 3; ++c)
                uids[l].push_back(list->addProbedMedia("clip.mp4", host.probeMedia("clip.mp4"), -1)->uid);
        }
        return uids;
    }

    orx::test::LogLines lines;
    remotetest::FakeShowHost host;
    orx::net::http::Server server;
    int port = 0;
};

TEST_F(PlaylistHost, CueCommandsAskForThePlaybackOfTheAddressedPlaylist)
{
    const auto uids = makeShow(2);
    // A recorded post reads "post", the code, the uid and a text, separated by spaces. With an
    // empty text the string ends in a space, which the expected strings have to keep.
    const std::string pause = std::to_string(orx::PauseMedia) + " ";
    // `current` is the uid in the cue status and `selected` the selected cue's. With `paused` set,
    // the host reports the current cue as paused.
    struct Case {
        std::string current, selected;
        bool paused;
        json body;
        Calls calls; // after the wait for the project, if any
    };
    // Each command goes to playlist/2, index 1 in the calls. Next and prev move from the current
    // cue only within that playlist: at its last cue, or with the current cue in the other
    // playlist, nothing is asked. Play takes the first that applies: the uid in the request, the
    // current cue if it is paused (a PauseMedia is posted to it), the selected cue, then the first
    // cue of the playlist. Stop and seek go to the current cue even when it belongs to the other
    // playlist.
    const Case cases[] = {
        {"", "", false, {{"cmd", "first"}}, {"at 1 0"}},
        {"", "", false, {{"cmd", "last"}}, {"atLocked 1 2"}},
        {uids[1][1], "", false, {{"cmd", "next"}}, {"atLocked 1 2"}},
        {uids[1][1], "", false, {{"cmd", "prev"}}, {"atLocked 1 0"}},
        {uids[1][2], "", false, {{"cmd", "next"}}, {}},
        {uids[0][1], "", false, {{"cmd", "prev"}}, {}},
        {uids[0][1], uids[0][2], false, {{"cmd", "play"}, {"uid", uids[1][2]}}, {"uid " + uids[1][2]}},
        {uids[0][1], uids[0][2], true, {{"cmd", "play"}}, {"post " + pause + uids[0][1] + " "}},
        {uids[0][1], uids[0][2], false, {{"cmd", "play"}}, {"item " + uids[0][2] + " 1"}},
        {uids[0][1], "", false, {{"cmd", "play"}}, {"atLocked 1 0"}},
        {uids[0][1], "", false, {{"cmd", "stop"}}, {"post " + std::to_string(orx::StopMedia) + " " + uids[0][1] + " "}},
        {uids[0][1], "", false, {{"cmd", "seek"}, {"cue_time", 2.5}},
         {"post " + std::to_string(orx::SeekMedia) + " " + uids[0][1] + " 2.500000"}},
    };
    for (const Case& c : cases) {
        {
            const orx::ShowLock held(host.show);
            held.cueStatus().uid = c.current;
            held.cueSelUid() = c.selected;
            // The show lock is taken first and the host's mutex inside it; the paused set is
            // guarded by the mutex.
            std::lock_guard lk(host.mutex);
            host.paused.clear();
            if (c.paused)
                host.paused.insert(c.current);
        }
        // Empties the record, so that the comparison below sees the calls of this case alone.
        host.take();
        EXPECT_EQ(nettest::statusOf(post("playlist/2/cue", c.body)), 200) << c.body;
        // A stop acts at once, whatever opens meanwhile; every other
        // command waits for the project's media.
        Calls expected;
        if (c.body["cmd"] != "stop")
            expected.push_back("wait");
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(host.take(), expected) << c.body << " current " << c.current;
    }

    // The level is held to 0 through 100: 250 becomes 100 and -3 becomes 0, and both requests are
    // still answered with 200.
    EXPECT_EQ(nettest::statusOf(post("playlist/1/cue", {{"cmd", "audio_level"}, {"audio_level", 250}})), 200);
    EXPECT_EQ(host.masterLevel.load(), 100);
    EXPECT_EQ(nettest::statusOf(post("playlist/1/cue", {{"cmd", "audio_level"}, {"audio_level", -3}})), 200);
    EXPECT_EQ(host.masterLevel.load(), 0);
}

TEST_F(PlaylistHost, AnEditTheHostCannotSaveIsAnswered500AndStaysInTheShow)
{
    const auto uids = makeShow(1);
    // From here on the host reports each save as failed.
    host.saves.store(false);
    EXPECT_EQ(nettest::statusOf(post("playlist/add", json::object())), 500);
    // The options travel as strings, numbers included, and reach the host in the order buffer,
    // fade type, fade in, fade out.
    const json opt = {{"cmd", "update"},
                      {"uid", uids[0][0]},
                      {"action", "opt"},
                      {"item", {{"buffer_size", "8"}, {"fade_type", "cut"}, {"fade_in", "1"}, {"fade_out", "2"}}}};
    // Drops what the add above has recorded.
    host.take();
    EXPECT_EQ(nettest::statusOf(post("playlist/1", opt)), 500);
    // The options are handed over before the save is tried, so the failure comes too late to hold
    // them back.
    EXPECT_EQ(host.take(), (Calls{"options " + uids[0][0] + " 8 cut 1 2", "save"}));

    const orx::ShowLock held(host.show);
    // One playlist from makeShow() and one from the add that was answered with 500: a failed save
    // is reported but not rolled back.
    EXPECT_EQ(held.project().playlists.size(), 2u);
    EXPECT_EQ(held.project().playlists[0]->items[0]->fade_type, "cut");
}

TEST_F(PlaylistHost, AddMediaWaitsForTheLoadOrItsFailure)
{
    makeShow(1);
    {
        std::lock_guard lk(host.mutex);
        // Tells the fake how the load of each file ends: true for loaded, false for failed.
        host.loads = {{"loads.mp4", true}, {"fails.mp4", false}};
    }
    const auto addMedia = [&](const std::string& file) {
        return json::parse(nettest::bodyOf(post("playlist/1", {{"cmd", "add/media"}, {"filepath", file}})), nullptr,
                           false);
    };
    EXPECT_EQ(addMedia("loads.mp4")["audio_embedded"], true);
    // A file whose media cannot be made is taken out again and refused.
    EXPECT_EQ(addMedia("fails.mp4")["error"], "Cannot add media (fails.mp4): its media cannot be opened");
    EXPECT_TRUE(lines.has("[ERROR] Engine : Media not loaded (fails.mp4)"));
    // The failure has to be noticed as such. Waiting until the time runs out would refuse the file
    // too, but late and with this other message.
    EXPECT_FALSE(lines.has("[ERROR] Engine : Timeout waiting for media to load (fails.mp4)"));
    {
        const orx::ShowLock held(host.show);
        const auto& items = held.project().playlists[0]->items;
        // The refused file must leave no cue behind, or the playlist would hold an entry without
        // media.
        EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const auto& c) { return c->media_path == "fails.mp4"; }));
    }
    std::lock_guard lk(host.mutex);
    EXPECT_TRUE(host.failed.empty()) << "the waiter takes its failure out";
}

// Every edit reserves the uid it may draw, and reads the calibration file of
// a target it sets, before it takes the show lock: the frame loop, which
// waits for that lock, never waits on the uid file or a calibration file.
// A new project's playlist takes a uid drawn from the route's own reserve,
// handed to the GL thread, which has none.
TEST_F(PlaylistHost, EachEditReservesItsUidAndReadsItsTargetFileBeforeTheShowLock)
{
    // The fixture serves only the playlist routes, so the project route is added here, before the
    // first request to it.
    server.routePrefix("POST", "project/",
                       [this](orx::net::http::Conn& c) { return orx::route::postProject(host, c); });
    const auto uids = makeShow(1);
    {
        std::lock_guard lk(host.mutex);
        // The add/media and add/pause cases name these files, and both loads must succeed for a
        // 200.
        host.loads = {{"clip.mp4", true}, {"still.png", true}};
    }
    const json target = {{"target_name", "screen"}, {"target_path", "shows/screen.cal"}};
    // The target comes in two shapes: the two update routes take its fields next to "action",
    // while the update command for a cue has them inside "item".
    json setTarget = target;
    setTarget["action"] = "target";
    // Each flag is checked both ways, so a route that draws a uid or posts a LoadCal without being
    // marked for it fails as well.
    struct Case {
        std::string route;
        json body;
        bool draws;      // a uid under the show lock
        bool postsUid;   // the GL thread is handed the uid drawn
        bool setsTarget; // posts a LoadCal
    };
    const Case cases[] = {
        {"playlist/add", json::object(), true, false, false},
        {"playlist/1", {{"cmd", "add/jump"}}, true, false, false},
        {"playlist/1", {{"cmd", "add/media"}, {"filepath", "clip.mp4"}}, true, false, false},
        {"playlist/1", {{"cmd", "add/pause"}, {"filepath", "still.png"}}, true, false, false},
        {"playlist/1/update", setTarget, false, false, true},
        {"playlist/1", {{"cmd", "update"}, {"uid", uids[0][0]}, {"action", "target"}, {"item", target}}, false,
         false, true},
        {"project/update", setTarget, false, false, true},
        {"project/new", json::object(), true, true, false},
    };
    const std::string loadCal = "post " + std::to_string(orx::LoadCal) + " ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route + " " + c.body.dump());
        uint64_t drawnBefore = 0;
        {
            // Reserves and counts left by makeShow() or the case before must not count for this
            // one. lastUid is only noted, as the draw shows in its growth.
            std::lock_guard lk(host.mutex);
            host.reservedUids.clear();
            host.unreservedDraws = 0;
            drawnBefore = host.lastUid;
        }
        host.take();
        EXPECT_EQ(nettest::statusOf(post(c.route, c.body)), 200);
        const Calls calls = host.take();
        std::lock_guard lk(host.mutex);
        EXPECT_EQ(host.lastUid > drawnBefore, c.draws);
        // Counts uids drawn without a reservation made beforehand.
        EXPECT_EQ(host.unreservedDraws, 0u);
        if (c.postsUid) {
            // The uid must be the one drawn last. The space after it ends the number, so that 12
            // does not match a message carrying 123.
            const std::string handed =
                "post " + std::to_string(orx::msg_project_op) + " " + std::to_string(host.lastUid) + " ";
            EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                    [&](const std::string& call) { return call.starts_with(handed); }));
        }
        EXPECT_EQ(std::any_of(calls.begin(), calls.end(),
                              [&](const std::string& call) { return call.starts_with(loadCal); }),
                  c.setsTarget);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(host.unreadCals.empty()) << host.unreadCals.front();
        // One case that fails should not make those after it fail too.
        host.unreadCals.clear();
    }
}

TEST_F(PlaylistHost, InfoJoinsTheCueStatusWithTheListAndTheSystemMessage)
{
    makeShow(2);
    {
        const orx::ShowLock held(host.show);
        // Set under the show lock, like the rest of the show's state.
        host.sysMessage = "Loading project...";
    }
    const std::string raw = nettest::get(port, "playlist/2/info");
    EXPECT_EQ(nettest::statusOf(raw), 200);
    // The address counts playlists from one and the reply from zero, so playlist/2 gives the index
    // 1. The body is compared as text, which fixes the order of the keys.
    EXPECT_EQ(nettest::bodyOf(raw), R"({"cue_uid":"7","playlist_index":1,"sys_message":"Loading project..."})");
    // The show has two playlists, so the number 3 is past the end and is refused instead of
    // answered with an empty status.
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "playlist/3/info")), 400);
}

} // namespace

namespace {

TEST_F(PlaylistHost, OpCommandsAskTheHostToCloseWindowsOrEndTheProgram)
{
    // Registered for the exact path, without a prefix, since the command is in the body.
    server.route("POST", "op", [this](orx::net::http::Conn& c) { return orx::route::postOp(host, c); });
    struct Case {
        std::string command, reply;
        Calls calls;
    };
    // Restart and terminate are answered with a JSON null, the others with OK. An unknown command
    // gets the same OK as closing the windows, so only the recorded calls show that nothing was
    // asked of the host.
    const Case cases[] = {
        {"closeallwindows", R"({"response":"OK"})", {"close windows"}},
        {"sys:restart", "null", {"restart"}},
        {"sys:terminate", "null", {"end"}},
        {"unknown", R"({"response":"OK"})", {}},
    };
    for (const Case& c : cases) {
        // Clears the record, which matters most for the unknown command, whose expected list is
        // empty.
        host.take();
        EXPECT_EQ(nettest::bodyOf(post("op", {{"command", c.command}})), c.reply) << c.command;
        EXPECT_EQ(host.take(), c.calls) << c.command;
    }
}

} // namespace
