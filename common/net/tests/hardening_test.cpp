// What a hostile peer on the same network tries: announcing bodies it never
// sends, trickling heads and bodies, holding every worker from one address,
// requests a web page of another site makes the browser send, and swapping
// a folder of the interface for a link while its files are asked for.
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using orx::net::http::Conn;
using orx::net::http::Server;

namespace {

using Clock = std::chrono::steady_clock;

// The resident memory of this process, in bytes.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Hardening : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui = std::make_unique<nettest::TempFolder>("hard");
        ui->write("index.html", "<html>home</html>");
    }

    // Starts the server with the routes the tests use; false when no port
    // could be had.
    bool start(int workers = 30)
    {
        if (!server.set("Orvanta", nettest::slashed(*ui), workers, {}))
            return false;
        server.route("GET", "ok", [](Conn& c) { return c.replyEmptyOK(); });
        server.route("POST", "act", [this](Conn& c) {
            ++acted;
            return c.reply(200, c.body(), "text/plain");
        });
        port = nettest::listenOnFreePort(server);
        return port > 0;
    }

    std::unique_ptr<nettest::TempFolder> ui;
    Server server;
    int port = 0;
    std::atomic<int> acted{0};
};

} // namespace

TEST_F(Hardening, AnnouncedBodiesCostMemoryOnlyAsTheirBytesArrive)
{
    constexpr int64_t kAnnounced = int64_t{64} << 20;
    constexpr int kConnections = 4;
    server.limits.request.maxContentLength = kAnnounced;
    ASSERT_TRUE(start());
    const size_t before = residentBytes();
    std::vector<std::unique_ptr<nettest::Client>> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<nettest::Client>(port));
        ASSERT_TRUE(clients.back()->send("POST /act HTTP/1.1\r\nContent-Length: " + std::to_string(kAnnounced) +
                                         "\r\n\r\nx"));
    }
    ASSERT_TRUE(nettest::waitFor([&] { return nettest::activeCount(server) == kConnections; }));
    // Buffers of the announced size would show within this time.
    EXPECT_FALSE(nettest::waitFor([&] { return residentBytes() > before + kAnnounced / 2; }, 1500))
        << (residentBytes() - before) / 1024 / 1024 << " MiB more";
}

TEST_F(Hardening, HeadsAndBodiesMustArriveWithinTheirDeadlines)
{
    server.limits.request.headTimeoutMs = 400;
    server.limits.request.bodyTimeoutMs = 400;
    server.limits.request.bodyMinRate = 1000;
    ASSERT_TRUE(start());
    struct Case {
        const char* name;
        std::string start;
    };
    const Case cases[] = {
        {"head", "GET /ok HTTP/1.1\r\n"},
        {"body", "POST /act HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::Client client(port);
        ASSERT_TRUE(client.send(c.start));
        // One byte every 50 ms: each wait is short, the whole is not.
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            for (int i = 0; i < 100 && !stop && client.send("x"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        const auto started = Clock::now();
        nettest::Client::End end;
        const std::string reply = client.readAll(5000, &end);
        stop = true;
        trickle.join();
        EXPECT_NE(end, nettest::Client::End::TimedOut);
        EXPECT_EQ(nettest::statusOf(reply), 408);
        EXPECT_LT(msSince(started), 3000);
    }
    EXPECT_EQ(acted, 0);
}

TEST_F(Hardening, OnePeerCannotHoldEveryWorker)
{
    server.limits.request.headTimeoutMs = 60000;
    ASSERT_TRUE(start());
    std::vector<std::unique_ptr<nettest::Client>> silent;
    for (int i = 0; i < 100; ++i) {
        silent.push_back(std::make_unique<nettest::Client>(port, "127.0.0.1"));
        ASSERT_TRUE(silent.back()->connected());
    }
    // The last ones were answered at once rather than left waiting.
    nettest::Client::End end;
    EXPECT_EQ(nettest::statusOf(silent.back()->readAll(5000, &end)), 503);
    EXPECT_NE(end, nettest::Client::End::TimedOut);

    const auto started = Clock::now();
    nettest::Client other(port, "127.0.0.2");
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(nettest::statusOf(other.readAll(1000)), 200);
    EXPECT_LT(msSince(started), 1000);
}

// Peers that send their requests a byte at a time, from several addresses
// each within its own limit, wait beside the workers: two workers still
// answer another peer at once, and a small body still has to arrive within
// its time.
TEST_F(Hardening, SlowPeersOfManyAddressesHoldNoWorker)
{
    constexpr int kAddresses = 3;
    constexpr int kPerAddress = 12;
    server.limits.request.bodyTimeoutMs = 1000;
    server.limits.request.bodyMinRate = 1000;
    ASSERT_TRUE(start(2));
    const std::string heads[] = {"GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                                 "POST /act HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"};
    std::vector<std::unique_ptr<nettest::Client>> slow;
    for (const std::string& head : heads)
        for (int a = 0; a < kAddresses; ++a)
            for (int i = 0; i < kPerAddress / 2; ++i) {
                slow.push_back(std::make_unique<nettest::Client>(port, "127.0.0." + std::to_string(10 + a)));
                ASSERT_TRUE(slow.back()->send(head));
            }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (auto& c : slow)
                c->send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Held workers would keep a probe waiting for many body time-outs (36
    // peers through 2 workers); a busy machine may still slow it a little.
    for (int probe = 0; probe < 3; ++probe) {
        const auto started = Clock::now();
        nettest::Client other(port, "127.0.0.2");
        ASSERT_TRUE(other.send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(nettest::statusOf(other.readAll(3000)), 200) << "probe " << probe;
        EXPECT_LT(msSince(started), 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    stop = true;
    trickle.join();
    // Ten bytes a second pass no rate of 1000: the bodies were refused.
    EXPECT_EQ(nettest::statusOf(slow.back()->readAll(3000)), 408);
    EXPECT_EQ(acted, 0);
}

// An upload's body is read by its route for as long as it takes; that
// takes no worker from the other routes.
TEST_F(Hardening, AStreamedBodyTakesNoWorker)
{
    std::atomic<long> streamed{0};
    server.routeStream("POST", "upload", [&](Conn& c) {
        char piece[256];
        for (long r; (r = c.readBodyPiece(piece, sizeof piece)) > 0;)
            streamed += r;
        return c.replyEmptyOK();
    });
    ASSERT_TRUE(start(1));
    nettest::Client upload(port, "127.0.0.3");
    ASSERT_TRUE(upload.send("POST /upload HTTP/1.1\r\nContent-Length: 20\r\n\r\n0123456789"));
    ASSERT_TRUE(nettest::waitFor([&] { return streamed == 10; }));
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "ok")), 200);
    ASSERT_TRUE(upload.send("abcdefghij"));
    EXPECT_EQ(nettest::statusOf(upload.readAll(5000)), 200);
    EXPECT_EQ(streamed, 20);
}

// A handler that waits on a disk holds a place among such waits. Places
// that free soon (a disk that answers, slowly) are waited for, so a desk's
// burst of edits is served whole; once the places of an address have been
// held long enough to show its disk does not answer, more are refused with
// why, before those places free, and other addresses still get theirs.
TEST_F(Hardening, DiskWaitsAreRefusedOnlyWhileTheDiskDoesNotAnswer)
{
    std::atomic<int> holding{0};
    server.route("POST", "hold", [&](Conn& c) {
        std::string why;
        const std::shared_ptr<void> place = server.takeWaitPlace(c, &why);
        if (!place)
            return c.reply(503, why, "text/plain");
        ++holding;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(c.body())));
        --holding;
        return c.reply(200, "held", "text/plain");
    });
    ASSERT_TRUE(start());
    const auto holdFrom = [&](const std::string& from, int ms) {
        nettest::Client client(port, from);
        const std::string body = std::to_string(ms);
        if (!client.send("POST /hold HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                         body))
            return std::string();
        return client.readAll(30000);
    };

    // Ten at once, each place held a moment: all served.
    {
        std::vector<std::string> replies(10);
        std::vector<std::thread> desk;
        for (size_t i = 0; i < replies.size(); ++i)
            desk.emplace_back([&, i] { replies[i] = holdFrom("127.0.0.3", 150); });
        for (std::thread& t : desk)
            t.join();
        for (const std::string& reply : replies)
            EXPECT_EQ(nettest::statusOf(reply), 200) << nettest::bodyOf(reply);
    }

    // Six places held on: the seventh is refused while they are held.
    std::vector<std::thread> stalled;
    for (int i = 0; i < server.limits.waitsPerPeer; ++i)
        stalled.emplace_back([&] { holdFrom("127.0.0.4", 8000); });
    ASSERT_TRUE(nettest::waitFor([&] { return holding == server.limits.waitsPerPeer; }));
    const std::string refused = holdFrom("127.0.0.4", 0);
    EXPECT_EQ(holding, server.limits.waitsPerPeer) << "refused only once the places were given back";
    EXPECT_EQ(nettest::statusOf(refused), 503);
    EXPECT_EQ(nettest::bodyOf(refused), "6 requests of this address wait for the disk already");
    EXPECT_EQ(nettest::statusOf(holdFrom("127.0.0.5", 0)), 200);
    for (std::thread& t : stalled)
        t.join();
}

TEST_F(Hardening, RequestsAnotherSiteCouldHaveMadeAreRefused)
{
    ASSERT_TRUE(start());
    const std::string self = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* method;
        std::string target;
        std::string host;
        std::string origin;
        int status;
    };
    const Case cases[] = {
        // Scripts and controllers send no Origin.
        {"POST", "act", self, "", 200},
        {"POST", "act", "", "", 200},
        // The served interface posts to its own origin.
        {"POST", "act", self, "http://" + self, 200},
        {"POST", "act", "LocalHost:" + std::to_string(port), "http://localhost:" + std::to_string(port), 200},
        {"POST", "act", self, "http://evil.example", 403},
        {"POST", "act", self, "http://localhost:" + std::to_string(port), 403},
        {"POST", "act", self, "null", 403},
        {"POST", "act", "", "http://" + self, 403},
        {"GET", "ok", self, "http://evil.example", 200},
        // A page that rebinds its own name to this host.
        {"GET", "ok", "evil.example:" + std::to_string(port), "", 403},
        {"GET", "index.html", "evil.example", "", 403},
        {"POST", "act", "evil.example:" + std::to_string(port), "http://evil.example:" + std::to_string(port), 403},
        {"GET", "ok", "127.0.0.1.evil.example", "", 403},
        {"GET", "ok", "localhost:" + std::to_string(port), "", 200},
        {"GET", "ok", "127.1.2.3", "", 200},
        {"GET", "ok", "[::1]:" + std::to_string(port), "", 200},
        {"GET", "index.html", self, "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " Host " + c.host + " Origin " + c.origin);
        std::string request = std::string(c.method) + " /" + c.target + " HTTP/1.1\r\n";
        if (!c.host.empty())
            request += "Host: " + c.host + "\r\n";
        if (!c.origin.empty())
            request += "Origin: " + c.origin + "\r\n";
        request += "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi";
        const int before = acted;
        EXPECT_EQ(nettest::statusOf(nettest::roundTrip(port, request)), c.status);
        EXPECT_EQ(acted - before, c.status == 200 && std::string(c.method) == "POST" ? 1 : 0);
    }
}

TEST_F(Hardening, WebSocketUpgradesFromAnotherSiteAreRefused)
{
    std::atomic<int> upgrades{0};
    ASSERT_TRUE(server.set("Orvanta", nettest::slashed(*ui), 30, [&](Conn& c) {
        if (c.path != "live")
            return false;
        ++upgrades;
        return c.replyEmptyOK();
    }));
    port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string upgrade = "Upgrade: WebSocket\r\nConnection: Upgrade\r\n";
    struct Case {
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {upgrade + key + "Origin: http://evil.example\r\n", 403},
        {upgrade + key + "Origin: null\r\n", 403},
        {key + "Origin: http://evil.example\r\n", 403},
        {upgrade + "Origin: http://evil.example\r\n", 403},
        {upgrade + key + "Origin: http://" + self + "\r\n", 200},
        {upgrade + key, 200},
        // A plain GET only reads; its handler decides.
        {"Origin: http://evil.example\r\n", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        const int before = upgrades;
        const std::string reply =
            nettest::roundTrip(port, "GET /live HTTP/1.1\r\nHost: " + self + "\r\n" + c.headers + "\r\n");
        EXPECT_EQ(nettest::statusOf(reply), c.status);
        EXPECT_EQ(upgrades - before, c.status == 200 ? 1 : 0);
    }
}

TEST(SiteOfARequest, ABrowsersMarksOfAnotherSiteAreSeen)
{
    const std::string self = "127.0.0.1:8080";
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool another;
    };
    const Case cases[] = {
        // Scripts and controllers send none of the marks.
        {{}, false},
        {{{"Host", self}}, false},
        {{{"Host", self}, {"Sec-Fetch-Site", "same-origin"}}, false},
        // A typed address or a bookmark.
        {{{"Host", self}, {"Sec-Fetch-Site", "none"}}, false},
        {{{"Host", self}, {"Sec-Fetch-Site", "cross-site"}}, true},
        {{{"Host", self}, {"Sec-Fetch-Site", "Same-Site"}}, true},
        {{{"Host", self}, {"Origin", "http://" + self}}, false},
        {{{"Host", self}, {"Origin", "HTTP://127.0.0.1:8080"}}, false},
        {{{"Host", self}, {"Origin", "http://evil.example"}}, true},
        {{{"Host", self}, {"Origin", "null"}}, true},
        {{{"Host", self}, {"Origin", "http://127.0.0.1:8081"}}, true},
        {{{"Origin", "http://" + self}}, true},
        {{{"Host", self}, {"Referer", "http://" + self + "/"}}, false},
        {{{"Host", self}, {"Referer", "http://" + self + "/index.html?x=1"}}, false},
        {{{"Host", self}, {"Referer", "http://" + self}}, false},
        {{{"Host", self}, {"Referer", "http://evil.example/page.html"}}, true},
        {{{"Host", self}, {"Referer", "http://" + self + ".evil.example/"}}, true},
        {{{"Host", self}, {"Referer", "http://" + self + "0/"}}, true},
        {{{"Host", self}, {"Referer", "https://" + self + "/"}}, true},
        {{{"Referer", "http://" + self + "/"}}, true},
        {{{"Host", self}, {"Origin", "http://" + self}, {"Referer", "http://evil.example/"}}, true},
    };
    for (const Case& c : cases) {
        Conn conn;
        std::string shown;
        for (const auto& [name, value] : c.headers) {
            conn.headers.emplace(name, value);
            shown += name + ": " + value + "; ";
        }
        EXPECT_EQ(conn.fromAnotherSite(), c.another) << shown;
    }
}

// The folder the request goes through turns into a link to the outside
// and back, as fast as the system allows, while its file is asked for.
TEST_F(Hardening, ASwappedFolderServesNothingOutsideTheInterface)
{
    namespace fs = std::filesystem;
    nettest::TempFolder root("swap");
    root.write("ui/d/page.txt", "inside");
    root.write("outside/page.txt", "SECRET");
    ASSERT_TRUE(server.set("Orvanta", (root.path() / "ui").string() + "/", 30, {}));
    port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);

    const fs::path d = root.path() / "ui/d";
    const fs::path real = root.path() / "ui/d.real";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::error_code ec;
        while (!stop) {
            fs::rename(d, real, ec);
            fs::create_directory_symlink("../outside", d, ec);
            fs::remove(d, ec);
            fs::rename(real, d, ec);
        }
    });
    int inside = 0;
    int outside = 0;
    const auto started = Clock::now();
    for (int i = 0; i < 10000 && msSince(started) < 60000; ++i) {
        const std::string body = nettest::bodyOf(nettest::get(port, "d/page.txt"));
        inside += body == "inside";
        outside += body == "SECRET";
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0) << "the swap left no moment to serve the file";
}
