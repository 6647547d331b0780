// The real player against what a web page of another site can make a
// browser send: WebSocket upgrades to its live connections, Origin and Host
// fields however HTTP lets them be written, GETs that would play, stop or
// write the show, and bodies far above what a route takes.
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

namespace crosssite {

namespace {

using namespace playertest;
using json = nlohmann::json;

// One binary frame as a browser sends it: masked. Shorter than 126 bytes.
std::string maskedFrame(const std::string& payload)
{
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame{"\x82", 1};
    frame += static_cast<char>(0x80 | payload.size());
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

class CrossSite : public ServingPlayer {
protected:
    void SetUp() override
    {
        ServingPlayer::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        self = "127.0.0.1:" + std::to_string(port);
    }

    // The whole reply to a GET of `target` with the extra header lines
    // `headers`; empty when none came within five seconds.
    std::string get(const std::string& target, const std::vector<std::string>& headers = {}) const
    {
        std::string request = "GET /" + target + " HTTP/1.1\r\nHost: " + self + "\r\n";
        for (const std::string& h : headers)
            request += h + "\r\n";
        nettest::Client client(port);
        if (!client.send(request + "\r\n"))
            return {};
        return client.readAll(5000);
    }
    // What the show's page sends: its own origin in every header a browser
    // fills in.
    std::vector<std::string> ownPage() const
    {
        return {"Origin: http://" + self, "Referer: http://" + self + "/index.html", "Sec-Fetch-Site: same-origin"};
    }

    json cueStatus() const { return curl("GET", "playlist/1/info").value(); }

    std::string self;
};

} // namespace

TEST_F(CrossSite, PagesOfAnotherSiteOpenNoLiveConnection)
{
    const fs::path clip = data / "image" / "clip.bin";
    const std::string original = "the show's own clip bytes";
    writeFile(clip, original);
    const std::string forged(original.size(), 'X');
    const std::string transfer =
        "filetransfer?destfilepath=" + clip.string() + "&filesize=" + std::to_string(forged.size());
    struct Case {
        std::string target;
        std::string origin; // empty: none sent
        int status;
    };
    const Case cases[] = {
        {"info", "http://evil.example", 403},
        {"info", "null", 403},
        {"info", "http://" + self + ".evil.example", 403},
        {"performance-graphs", "http://evil.example", 403},
        {transfer, "http://evil.example", 403},
        // The show's own page, and scripts, which send no Origin.
        {"info", "http://" + self, 101},
        {"performance-graphs", "http://" + self, 101},
        {"info", "", 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " from " + c.origin);
        std::string request = "GET /" + c.target + " HTTP/1.1\r\nHost: " + self +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!c.origin.empty())
            request += "Origin: " + c.origin + "\r\n";
        nettest::Client client(port);
        // The file's bytes follow at once, as a page's script would send them.
        ASSERT_TRUE(client.send(request + "\r\n" + maskedFrame(forged)));
        EXPECT_EQ(statusOf(client.readHead(5000)), c.status);
    }
    EXPECT_FALSE(waitFor([&] { return readFile(clip) != original; }, 3.0)) << "the clip was replaced";
}

TEST_F(CrossSite, OriginAndHostAreReadHoweverHttpAllowsThemWritten)
{
    const std::string add = "POST /playlist/add HTTP/1.1\r\nContent-Length: 0\r\n";
    const std::string upgrade = "GET /info HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    const std::string host = "Host: " + self + "\r\n";
    const auto playlists = [&] {
        const json project = json::parse(curl("GET", "project").body, nullptr, false);
        return project.is_object() && project["playlist"].is_array() ? project["playlist"].size() : size_t{0};
    };
    const size_t before = playlists();
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"spaced", add + host + "Origin: http://evil.test\r\n", 403},
        {"no space after the colon", add + host + "Origin:http://evil.test\r\n", 403},
        {"a tab after the colon", add + host + "Origin:\thttp://evil.test\r\n", 403},
        {"blanks after the value", add + host + "Origin: http://evil.test \t\r\n", 403},
        {"a name in small letters", add + host + "origin:http://evil.test\r\n", 403},
        {"an upgrade, no space", upgrade + host + "Origin:http://evil.test\r\n", 403},
        {"our own first, another site second", add + host + "Origin: http://" + self + "\r\nOrigin: http://evil.test\r\n",
         400},
        {"another site first, our own second", add + host + "Origin:http://evil.test\r\nOrigin: http://" + self + "\r\n",
         400},
        {"two Hosts", add + host + "Host: rebound.example\r\n", 400},
        {"white space before the colon", add + host + "Origin : http://evil.test\r\n", 400},
        {"a folded Origin", add + host + "Origin: http://" + self + "\r\n http://evil.test\r\n", 400},
        // The show's own page, however it spells the fields.
        {"our own, no space", add + "host:" + self + "\r\nOrigin:http://" + self + "\r\n", 200},
        {"our own twice", add + host + "Origin: http://" + self + "\r\norigin:http://" + self + "\r\n", 200},
        {"an upgrade of our own, no space", upgrade + "Host:" + self + "\r\nOrigin:http://" + self + "\r\n", 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::Client client(port);
        ASSERT_TRUE(client.send(c.request + "\r\n"));
        EXPECT_EQ(statusOf(client.readHead(5000)), c.status);
    }
    EXPECT_EQ(playlists(), before + 2) << "only the two requests of the show's own page added a playlist";
}

TEST_F(CrossSite, AnotherSitesVerboseRequestsChangeNothing)
{
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", red}});
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string uid = added.value().value("uid", "");
    ASSERT_EQ(post("playlist/1", {{"cmd", "update"}, {"uid", uid}, {"action", "length"}, {"item", {{"length", "600"}}}})
                  .status,
              200);
    const auto playing = [&] {
        const json s = cueStatus();
        return s.value("cue_uid", "") == uid && s.value("status", "") == "play";
    };
    const std::string dict = "verbose?dict=get&uid=" + uid + "&key=k";
    const auto dictValue = [&] {
        const json reply = json::parse(bodyOf(get(dict)), nullptr, false);
        return reply.is_object() ? reply.value("value", "?") : "?";
    };

    // The show's own page starts the cue.
    ASSERT_EQ(statusOf(get("verbose?playitem=0", ownPage())), 200);
    ASSERT_TRUE(waitFor(playing, 15));

    const std::vector<std::string> foreignPages = {
        "Sec-Fetch-Site: cross-site",
        "Sec-Fetch-Site: same-site",
        "Origin: http://evil.example",
        "Referer: http://evil.example/show.html",
        "Referer: http://" + self + ".evil.example/",
    };
    // The stop comes last: a start after it would hide it.
    const std::vector<std::string> changes = {
        "verbose?showmode=on",
        "verbose?playitem=0",
        "verbose?playcal=0",
        "verbose?showstats=on",
        "verbose?dict=set&uid=" + uid + "&key=k&value=evil",
        "verbose?dict=erase&uid=" + uid + "&key=k",
        "verbose?showmode=off",
    };
    // A value the erase from another site must leave.
    ASSERT_EQ(statusOf(get("verbose?dict=set&uid=" + uid + "&key=k&value=mine")), 200);
    for (const std::string& page : foreignPages) {
        for (const std::string& change : changes) {
            SCOPED_TRACE(change + " with " + page);
            EXPECT_EQ(statusOf(get(change, {page})), 403);
        }
        // What only reads stays open to every page.
        EXPECT_EQ(statusOf(get(dict, {page})), 200) << page;
    }
    // What a change let through would have asked of the GL thread (a stop)
    // is done once a later message of its ring is.
    ASSERT_TRUE(ringPassed(uid, "600"));
    EXPECT_TRUE(playing());
    EXPECT_EQ(dictValue(), "mine");

    // The show's own page and a script without any of those headers still
    // change it.
    ASSERT_EQ(statusOf(get("verbose?dict=set&uid=" + uid + "&key=k&value=page", ownPage())), 200);
    EXPECT_EQ(dictValue(), "page");
    ASSERT_EQ(curl("GET", "verbose?showmode=off").status, 200);
    EXPECT_TRUE(waitFor([&] { return !playing(); }, 15));
}

TEST_F(CrossSite, BodiesAboveARoutesCapAreRefusedBeforeTheyArrive)
{
    // Idle: once start-up is over and the frame loop asleep.
    ASSERT_EQ(curl("GET", "op").status, 404);
    ASSERT_TRUE(waitFor([&] { return frameLoopAsleep(pid); }, 60));
    const size_t idle = residentBytes(pid);
    ASSERT_GT(idle, 0u);

    constexpr int kPeers = 8;
    constexpr size_t kSent = size_t{16} << 20;
    const std::string head = "POST /playlist/1/cue HTTP/1.1\r\nHost: " + self +
                             "\r\nContent-Type: application/json\r\nContent-Length: 268435456\r\n\r\n";
    std::vector<std::unique_ptr<nettest::Client>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<nettest::Client>(port));
        ASSERT_TRUE(peers.back()->connected());
    }
    // Each peer goes on sending its body as fast as it is taken.
    std::vector<std::thread> senders;
    for (auto& peer : peers) {
        senders.emplace_back([&client = *peer, &head] {
            const std::string piece(size_t{1} << 20, ' ');
            if (!client.send(head))
                return;
            for (size_t sent = 0; sent < kSent && client.send(piece); sent += piece.size()) {
            }
        });
    }
    size_t peak = 0;
    int refused = 0;
    for (auto& peer : peers) {
        refused += statusOf(peer->readHead(5000)) == 413;
        peak = std::max(peak, residentBytes(pid));
    }
    for (std::thread& t : senders)
        t.join();
    peak = std::max(peak, residentBytes(pid));
    EXPECT_EQ(refused, kPeers);
    EXPECT_LT(peak, idle + (size_t{64} << 20)) << (peak - idle) / 1024 / 1024 << " MiB more";
    EXPECT_EQ(curl("GET", "op").status, 404);
}

} // namespace crosssite
