// The server as its peers see it: the bytes of every reply writer, the
// interface folder's files, routes, refusals, and real clients reading it.
#include "LogCapture.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

using orx::net::http::Conn;
using orx::net::http::Server;

namespace {

// Replies are compared as whole strings, so these headers must match in order as well as in value.
// The name before the slash is the one the fixture passes to set; change one and the other must
// follow.
const std::string kCommon = "Server: Orvanta/0.1\r\n"
                            "Cache-Control: no-cache\r\n"
                            "Pragma: no-cache\r\n"
                            "Connection: close\r\n";

std::string statusReply(int code)
{
    // The reason phrase is empty but the space before it stays, so 404 gives "HTTP/1.1 404 " and
    // then the line end. The type comes before the length, and the length is zero because a bare
    // status has no body.
    return "HTTP/1.1 " + std::to_string(code) + " \r\n" + kCommon +
           "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
}

std::string fileReply(const std::string& type, const std::string& bytes)
{
    // A file's reply puts the type before the length, while a handler's reply() puts the length
    // first, so the handler cases further down can't use this helper and spell out their bytes.
    return "HTTP/1.1 200 \r\n" + kCommon + "Content-Type: " + type + "\r\nContent-Length: " +
           std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
}

// Setup writes these 5 MiB to disk and LargeFilesArriveWhole builds them again to compare, so two
// calls must give the same bytes: no random source here.
std::string bigFile()
{
    std::string bytes(5u << 20, '\0');
    // Each byte is the low eight bits of i * 7919 / 8. Index 1 gives 989, which is 0x3DD, so the
    // byte is 0xDD. The pattern takes in all 256 values, zero included, so a copy that stops at a
    // NUL shows up.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// One folder and one running server serve all the tests of this fixture. A test must therefore
// leave files, routes and limits as it found them; tests that change the folder or stop the server
// make their own.
class HttpServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new nettest::TempFolder("http");
        root->write("ui/index.html", "<html>home</html>");
        root->write("ui/style.css", "body{}");
        root->write("ui/app.js", "x=1");
        root->write("ui/data.json", "{}");
        // The upper-case extension is deliberate data: the type lookup has to ignore case to
        // answer image/png.
        root->write("ui/logo.PNG", "\x89PNG");
        root->write("ui/font.woff2", "wOF2");
        root->write("ui/blob.xyz", "??");
        // This has the same path as the "verbose" route below, and no extension, so the reply
        // shows both which of the two wins and what type a bare name gets.
        root->write("ui/verbose", "the file");
        root->write("ui/sub/page.htm", "<p>sub</p>");
        root->write("ui/big.bin", bigFile());
        root->write("outside/secret.txt", "SECRET");
        root->write("outside/photo.jpg", "\xFF\xD8\xFF\xD9");
        // Two links with opposite outcomes: this one leads out of the interface folder and must
        // give 404, while link-in stays inside and must be served. The relative target of link-in
        // is resolved from the folder the link is in, so it means ui/style.css.
        std::filesystem::create_symlink(root->path() / "outside/secret.txt", root->path() / "ui/link-out");
        std::filesystem::create_symlink("style.css", root->path() / "ui/link-in");

        server = new Server();
        // One MiB is the limit for a request body held in memory. The 2 MiB length and the 3 MiB
        // body used below are chosen to exceed it; raising it past them would turn their expected
        // 413 replies into something else.
        server->limits.request.maxContentLength = 1 << 20;
        ASSERT_TRUE(server->set("Orvanta", (root->path() / "ui").string() + "/", 30, {}));
        // The w/jpeg handler captures this string by value because it runs long after this
        // function has returned. The picture lies outside the interface folder: a handler may send
        // such a file although a request path can't reach it.
        const std::string jpeg = (root->path() / "outside/photo.jpg").string();
        server->route("GET", "w/status", [](Conn& c) { return c.replyStatus(404); });
        server->route("GET", "w/ok", [](Conn& c) { return c.replyEmptyOK(); });
        server->route("GET", "w/json", [](Conn& c) { return c.reply(200, "{\"a\":1}", "application/json"); });
        // With a null type the header is still sent, with an empty value: "Content-Type: " and the
        // line end.
        server->route("GET", "w/notype", [](Conn& c) { return c.reply(201, "hi", nullptr); });
        server->route("GET", "w/jpeg", [jpeg](Conn& c) { return c.replyJpeg(jpeg); });
        // A handler that returns false without replying leaves the answer to the server, and the
        // peer gets 404.
        server->route("GET", "w/false", [](Conn&) { return false; });
        // The return type has to be written out, since a lambda that only throws would be deduced
        // to return void. The peer must get 500 and the server must go on serving.
        server->route("GET", "w/throw", [](Conn&) -> bool { throw std::runtime_error("handler broke"); });
        // An int isn't a std::exception, so a server that caught just that type would let this one
        // escape from the handler.
        server->route("GET", "w/throw-int", [](Conn&) -> bool { throw 42; });
        server->route("GET", "verbose", [](Conn& c) { return c.reply(200, "the route", "text/plain"); });
        // The reply shows one decoded value beside the whole query. For a=x%26y&b=2 the value is
        // x&y, so the query is split at & before %26 is decoded; rawQuery itself arrives decoded,
        // as a=x&y&b=2.
        server->route("GET", "q", [](Conn& c) { return c.reply(200, c.query("a") + "|" + c.rawQuery, "text/plain"); });
        server->route("POST", "echo", [](Conn& c) { return c.reply(200, c.body(), "text/plain"); });
        server->route("POST", "form", [](Conn& c) {
            std::string out;
            // Parts are joined in the order the server holds them, so the expected string also
            // fixes that order.
            for (const auto& p : c.parts)
                out += p->name + "=" + std::string(p->data, p->size) + ";";
            return c.reply(200, out, "text/plain");
        });
        // Counts and sums a streamed body; "refuse" answers before reading it.
        server->routeStream("POST", "stream", [](Conn& c) {
            if (c.query("refuse") == "1")
                return c.replyStatus(400);
            char piece[4096];
            size_t count = 0;
            uint64_t sum = 0;
            long r = 0;
            // A positive result is the number of bytes put in piece, zero is the end of the body,
            // and a negative one is a failure. The loop ends on both of the last two; r keeps the
            // difference for the status chosen below.
            while ((r = c.readBodyPiece(piece, sizeof piece)) > 0) {
                count += static_cast<size_t>(r);
                // Without the cast, bytes from 0x80 up would count as negative where char is
                // signed, and the sum would differ from the one the test works out.
                for (long i = 0; i < r; ++i)
                    sum += static_cast<unsigned char>(piece[i]);
            }
            // Looked at after the whole body has been read: if the server had kept a copy, as
            // bytes or as form parts, it would be found here.
            const std::string held = c.bodyBytes.empty() && c.parts.empty() ? "not held" : "held";
            return c.reply(r < 0 ? 400 : 200, std::to_string(count) + " " + std::to_string(sum) + " " + held,
                           "text/plain");
        });
        // What follows the prefix arrives in c.rest: "playlist/2" gives "2" and "playlist/" gives
        // an empty string. "playlis" is shorter than the prefix and gets 404.
        server->routePrefix("GET", "playlist/", [](Conn& c) { return c.reply(200, "rest=" + c.rest, "text/plain"); });
        // Limits, folder and routes are all set before the server starts to listen, so no request
        // can meet it half set up.
        port = nettest::listenOnFreePort(*server);
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite()
    {
        // The server goes first, so that it isn't left serving from a folder that has been
        // deleted. Deleting a null pointer does nothing, which covers a setup that ended early.
        delete server;
        delete root;
    }

    static nettest::TempFolder* root;
    static Server* server;
    static int port;
};

nettest::TempFolder* HttpServer::root = nullptr;
Server* HttpServer::server = nullptr;
int HttpServer::port = 0;

} // namespace

TEST_F(HttpServer, EveryWriterSendsExactlyItsBytes)
{
    // An empty target asks for the root and gets index.html. In the last case the body is 3 bytes
    // of value, the bar and 9 bytes of query, hence the length of 13.
    const std::pair<const char*, std::string> cases[] = {
        {"w/status", statusReply(404)},
        {"w/ok", statusReply(200)},
        {"w/json", "HTTP/1.1 200 \r\n" + kCommon + "Content-Length: 7\r\nContent-Type: application/json\r\n\r\n{\"a\":1}"},
        {"w/notype", "HTTP/1.1 201 \r\n" + kCommon + "Content-Length: 2\r\nContent-Type: \r\n\r\nhi"},
        {"w/jpeg", fileReply("image/jpg", "\xFF\xD8\xFF\xD9")},
        {"style.css", fileReply("text/css", "body{}")},
        {"", fileReply("text/html", "<html>home</html>")},
        {"w/false", statusReply(404)},
        {"no/such/thing", statusReply(404)},
        {"w/throw", statusReply(500)},
        {"w/throw-int", statusReply(500)},
        // A file hides the route of the same path.
        {"verbose", fileReply("application/octet-stream", "the file")},
        {"playlist/2", "HTTP/1.1 200 \r\n" + kCommon + "Content-Length: 6\r\nContent-Type: text/plain\r\n\r\nrest=2"},
        {"playlist/", "HTTP/1.1 200 \r\n" + kCommon + "Content-Length: 5\r\nContent-Type: text/plain\r\n\r\nrest="},
        {"playlis", statusReply(404)},
        {"q?a=x%26y&b=2", "HTTP/1.1 200 \r\n" + kCommon +
                              "Content-Length: 13\r\nContent-Type: text/plain\r\n\r\nx&y|a=x&y&b=2"},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(nettest::get(port, target), expected);
    }
    // After the throwing handlers the server still serves.
    EXPECT_EQ(nettest::get(port, "w/ok"), statusReply(200));
}

TEST_F(HttpServer, InterfaceFilesCarryTheTypeOfTheirExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},        {"sub/page.htm", "text/html"}, {"style.css", "text/css"},
        {"app.js", "text/javascript"},      {"data.json", "application/json"}, {"logo.PNG", "image/png"},
        {"font.woff2", "font/woff2"},       {"blob.xyz", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) {
        SCOPED_TRACE(file);
        const std::string reply = nettest::get(port, file);
        EXPECT_EQ(nettest::statusOf(reply), 200);
        EXPECT_EQ(nettest::headerOf(reply, "Content-Type"), type);
    }
    // Files answer every method.
    const std::string post = nettest::roundTrip(port, "POST /style.css HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    // No POST route has this path, yet the reply equals the one to GET byte for byte: the method
    // plays no part in finding a file.
    EXPECT_EQ(post, fileReply("text/css", "body{}"));
}

TEST_F(HttpServer, NothingOutsideTheInterfaceFolderIsServed)
{
    const std::string secret = (root->path() / "outside/secret.txt").string();
    // The ways out are plain dots, encoded dots and slashes, a climb from a subfolder, absolute
    // paths and a link. Folders give 404 too, with or without the slash. The last two cases guard
    // against refusing too much: dots and links are fine as long as the result stays inside.
    const std::pair<std::string, int> cases[] = {
        {"../outside/secret.txt", 404},
        {"%2e%2e/outside/secret.txt", 404},
        {"%2E%2E%2Foutside%2Fsecret.txt", 404},
        {"sub/../../outside/secret.txt", 404},
        {"/" + secret, 404},
        {"%2F" + secret.substr(1), 404},
        {"link-out", 404},
        {"sub", 404},
        {"sub/", 404},
        {"link-in", 200},
        {"sub/../style.css", 200},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        const std::string reply = nettest::get(port, target);
        EXPECT_EQ(nettest::statusOf(reply), status);
        // The status alone wouldn't reveal a 404 whose body held the file, so the text itself is
        // searched for as well.
        EXPECT_EQ(reply.find("SECRET"), std::string::npos);
    }
}

TEST_F(HttpServer, MalformedOrOversizedRequestsAreRefused)
{
    // The 2097152 case announces 2 MiB but sends just 4096 bytes, so the refusal has to come from
    // the header; a server waiting for the rest would not answer. The two long cases differ in
    // where the 9000 bytes sit: in the target they give 414, in a header 431.
    const std::pair<std::string, int> cases[] = {
        {"GET /a%00b HTTP/1.1\r\n\r\n", 400},
        {"GET /x?name=%0D%0AInjected HTTP/1.1\r\n\r\n", 400},
        {"POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 413},
        {"POST /echo HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + std::string(4096, 'x'), 413},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431},
        // A body whose end only its chunks tell would be read as none.
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501},
    };
    for (const auto& [request, status] : cases) {
        // Some requests run to thousands of bytes, so the trace keeps the first 40, enough to tell
        // the cases apart.
        SCOPED_TRACE(request.substr(0, 40));
        EXPECT_EQ(nettest::roundTrip(port, request), statusReply(status));
    }
}

TEST_F(HttpServer, BodiesAndFormsReachTheirHandlers)
{
    // The header name is in lower case on purpose of the case: if names were matched by case, the
    // length would be missed and the body would not reach the handler.
    const std::string echo = nettest::roundTrip(port, "POST /echo HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello");
    EXPECT_EQ(nettest::bodyOf(echo), "hello");
    const std::string empty = nettest::roundTrip(port, "POST /echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(nettest::bodyOf(empty), "");

    // The line break before a boundary belongs to the boundary, not to the data, so the parts must
    // come out as {} and DATA with nothing after them. The second part has a filename and must be
    // handed over like the first.
    const std::string form = "--b0\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n{}\r\n"
                             "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\nDATA\r\n"
                             "--b0--\r\n";
    const std::string reply = nettest::roundTrip(
        port, "POST /form HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b0\r\nContent-Length: " +
                  std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(nettest::bodyOf(reply), "request={};file=DATA;");
}

// A body beyond what the server holds in memory reaches a streamed route
// in pieces and is never held; a route that refuses it unread still gets
// its reply to the peer, and the held-body limit stays for other routes.
TEST_F(HttpServer, AStreamedRouteReadsABodyLargerThanTheHeldLimit)
{
    std::string body(3u << 20, '\0');
    uint64_t sum = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        // The low byte of i * 31 passes through all 256 values in every 256 bytes, which add up to
        // 32640. The 3 MiB hold 12288 such runs, so the handler should report 3145728 bytes and a
        // sum of 401080320.
        body[i] = static_cast<char>(i * 31);
        sum += static_cast<unsigned char>(body[i]);
    }
    // All three requests announce the full 3 MiB, though the last two send only the first 100000
    // bytes. Both refusals must therefore come without the rest of the body.
    const std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string reply = nettest::roundTrip(port, "POST /stream HTTP/1.1\r\n" + head + body);
    EXPECT_EQ(nettest::statusOf(reply), 200);
    EXPECT_EQ(nettest::bodyOf(reply), std::to_string(body.size()) + " " + std::to_string(sum) + " not held");

    // The peer may still be sending when the refusal comes: it reads the
    // reply all the same.
    const std::string start = body.substr(0, 100000);
    EXPECT_EQ(nettest::statusOf(nettest::roundTrip(port, "POST /stream?refuse=1 HTTP/1.1\r\n" + head + start)), 400);
    EXPECT_EQ(nettest::statusOf(nettest::roundTrip(port, "POST /echo HTTP/1.1\r\n" + head + start)), 413);
}

TEST_F(HttpServer, LargeFilesArriveWhole)
{
    const std::string reply = nettest::get(port, "big.bin");
    EXPECT_EQ(nettest::headerOf(reply, "Content-Length"), std::to_string(5u << 20));
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two strings of 5 MiB.
    EXPECT_TRUE(nettest::bodyOf(reply) == bigFile());
}

TEST_F(HttpServer, CurlReadsEveryReplyWithoutComplaint)
{
    for (const char* target : {"", "style.css", "big.bin", "w/json", "w/ok", "w/status", "w/throw", "nothing"}) {
        SCOPED_TRACE(target);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + target;
        // Without -f, curl exits with 0 for a 404 or 500 as well, so a nonzero code means the
        // reply itself was broken, cut short or too slow. The body is thrown away and -w prints
        // the status, which leaves three digits as the output.
        const auto r = nettest::run({"curl", "-sS", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", url});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(r.output == "200" || r.output == "404" || r.output == "500") << r.output;
    }
    const auto post = nettest::run({"curl", "-sS", "--max-time", "10", "--data-binary", "abc", "-H",
                                    "Content-Type: text/plain",
                                    "http://127.0.0.1:" + std::to_string(port) + "/echo"});
    EXPECT_EQ(post.exitCode, 0) << post.output;
    EXPECT_EQ(post.output, "abc");
}

TEST_F(HttpServer, PythonHttpClientReadsEveryReply)
{
    const std::string python = nettest::pythonWith("http.client");
    // A missing Python fails the test rather than skipping it.
    ASSERT_FALSE(python.empty());
    const auto r = nettest::run({python, std::string(ORX_NET_TEST_DIR) + "/http_client_check.py", std::to_string(port),
                                 "GET:/", "GET:/style.css", "GET:/big.bin", "GET:/w/json", "GET:/w/notype",
                                 "GET:/w/status", "GET:/w/throw", "POST:/echo", "GET:/missing"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The script's lines give path, status, body size and type; 6 is the size of "body{}".
    EXPECT_NE(r.output.find("/style.css 200 6 text/css"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/w/throw 500 0 text/plain"), std::string::npos) << r.output;
}

TEST(HttpServerIndex, TheBareRootFallsBackToIndexHtm)
{
    nettest::TempFolder ui("index");
    ui.write("index.htm", "old");
    Server server;
    ASSERT_TRUE(server.set("Orvanta_Service", nettest::slashed(ui), 4, {}));
    const int port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);
    const std::string reply = nettest::get(port, "");
    EXPECT_EQ(nettest::headerOf(reply, "Server"), "Orvanta_Service/0.1");
    EXPECT_EQ(nettest::bodyOf(reply), "old");
    // The server is still running, so the 404 that follows shows that the index file is looked for
    // again on a new request and not remembered from the first.
    std::filesystem::remove(ui.path() / "index.htm");
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "")), 404);
}

TEST(HttpServerStop, StopClosesTheConnectionsBeingServed)
{
    // Created before the server, so that its log lines are caught from the start.
    LogCapture capture("net_stop");
    auto server = std::make_unique<Server>();
    ASSERT_TRUE(server->set("Orvanta", "./", 4, {}));
    const int port = nettest::listenOnFreePort(*server);
    ASSERT_GT(port, 0);
    ASSERT_GT(nettest::listenOnFreePort(*server), 0);
    std::vector<std::unique_ptr<nettest::Client>> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(std::make_unique<nettest::Client>(port));
    // A client counts as connected once the system has completed the handshake, which can be
    // before the server has taken the connection. Stopping without this wait could close and log
    // fewer than three.
    ASSERT_TRUE(nettest::waitFor([&] { return nettest::activeCount(*server) == 3; }));
    server->stop();
    for (auto& c : idle) {
        nettest::Client::End end;
        c->readAll(5000, &end);
        // How the connection ends doesn't matter, so long as it ends: a timeout would mean stop
        // left the peer hanging.
        EXPECT_NE(end, nettest::Client::End::TimedOut);
    }
    bool logged = false;
    for (const auto& line : capture.callbackLines())
        logged = logged || line.find("orx::net::http::Server : Active connections... 3") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(nettest::Client(port).connected());
}

// The folder is not there when the server starts; each step changes it
// while the server runs, and the very next requests see the change.
TEST(HttpServerFolderChanges, AFileHidesTheRouteOfItsPathFromTheMomentItIsMade)
{
    namespace fs = std::filesystem;
    nettest::TempFolder root("changes");
    // Neither shows nor ui exists yet, and set must accept the path all the same.
    const fs::path ui = root.path() / "shows/ui";
    Server server;
    ASSERT_TRUE(server.set("Orvanta", ui.string() + "/", 4, {}));
    server.route("GET", "verbose", [](Conn& c) { return c.reply(200, "route", "text/plain"); });
    server.route("GET", "w/ok", [](Conn& c) { return c.reply(200, "route", "text/plain"); });
    server.routePrefix("GET", "playlist/", [](Conn& c) { return c.reply(200, "route " + c.rest, "text/plain"); });
    const int port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);

    // Missing parent folders are made first. The stream is a temporary, closed at the end of its
    // statement, so the file is complete before the next request is sent.
    const auto writeFile = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::pair<const char*, const char*>> bodies; // path, body expected
    };
    // The steps build on each other and can't be reordered. Removing ui/playlist frees the name
    // for the link made later, and the link points to the w folder that the step before it moved
    // in. That move brings in a file that was written elsewhere, so nothing is created at ui/w/ok
    // itself.
    const Step steps[] = {
        {"no folder", [] {}, {{"verbose", "route"}, {"playlist/1", "route 1"}, {"w/ok", "route"}}},
        {"folder and file appear", [&] { writeFile(ui / "verbose", "file v"); },
         {{"verbose", "file v"}, {"playlist/1", "route 1"}}},
        {"file under a prefix", [&] { writeFile(ui / "playlist/1", "file p1"); },
         {{"playlist/1", "file p1"}, {"playlist/2", "route 2"}}},
        {"folder removed", [&] { fs::remove_all(ui / "playlist"); }, {{"playlist/1", "route 1"}}},
        {"folder moved in", [&] { writeFile(root.path() / "w/ok", "file ok"); fs::rename(root.path() / "w", ui / "w"); },
         {{"w/ok", "file ok"}}},
        {"link to a folder inside", [&] { fs::create_directory_symlink("w", ui / "playlist"); },
         {{"playlist/ok", "file ok"}, {"playlist/1", "route 1"}}},
        {"file removed", [&] { fs::remove(ui / "verbose"); }, {{"verbose", "route"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // No wait follows the change: a server that noticed it only after a delay would fail here.
        step.change();
        for (const auto& [path, body] : step.bodies)
            EXPECT_EQ(nettest::bodyOf(nettest::get(port, path)), body) << path;
    }
}
