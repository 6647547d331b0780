// The watchdog service as a user runs it: it starts the player after its
// delay, keeps to one instance, drives the player from its tray menu and
// its routes, reports the player's state in its status stream, and stops
// the player when it ends.
#include "BadFrames.h"
#include "ServiceProcess.h"

#include "orx_version.h"

#include <fmt/format.h>
#include <atomic>
#include <fnmatch.h>
#include <map>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

namespace servicetest {

namespace {

void expectServiceBanner(const std::vector<std::string>& lines, const fs::path& data)
{
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], kRule);
    EXPECT_EQ(lines[1], "Orvanta Service");
    EXPECT_EQ(fnmatch("Start         : [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9][+-][0-9][0-9][0-9][0-9]",
                      lines[2].c_str(), 0),
              0)
        << lines[2];
    EXPECT_EQ(lines[3], "Current Path  : " + plat::programFolder());
    EXPECT_EQ(lines[4], "Data Path     : " + data.string());
    EXPECT_EQ(lines[5], std::string("Version       : ") + ORX_PRODUCT_VERSION);
    EXPECT_TRUE(lines[6].starts_with("Descriptors   : ")) << lines[6];
    EXPECT_EQ(lines[7], kRule);
}

// The seconds of "[OK] Orvanta started automatically after %.2f seconds";
// -1 without that line.
double autoStartSeconds(const std::vector<std::string>& lines)
{
    const std::string prefix = "[OK] Orvanta started automatically after ";
    for (const std::string& l : lines) {
        if (l.starts_with(prefix) && l.ends_with(" seconds"))
            return std::atof(l.c_str() + prefix.size());
    }
    return -1;
}

} // namespace

TEST_F(ServiceProcess, TheServiceStartsThePlayerAfterItsDelay)
{
    writeServiceConfig(autostart(2));
    const plat::Pid service = startService({"-log"});
    ASSERT_NE(service, 0);
    ASSERT_TRUE(waitFor([] { return playerPid() != 0; }, 60));
    const plat::Pid player = playerPid();
    ASSERT_TRUE(ready());
    // The start is logged once the service saw the player come up.
    ASSERT_TRUE(waitFor([&] { return autoStartSeconds(serviceLog()) >= 0; }));

    const std::vector<std::string> lines = serviceLog();
    expectServiceBanner(lines, data);
    const size_t loop = indexOf(lines, "START WM...");
    const size_t run = indexOf(lines, "Auto start: Run orvanta...");
    EXPECT_LT(indexOf(lines, "orvanta_browser_url=[http://127.0.0.1:" + std::to_string(port) + "]"), loop);
    EXPECT_LT(indexOf(lines, "service_browser_url=[http://127.0.0.1:" + std::to_string(servicePort) + "]"), loop);
    EXPECT_LT(indexOf(lines, "[OK] Serving on (127.0.0.1:" + std::to_string(servicePort) + ")"), loop);
    EXPECT_LT(loop, run);
    EXPECT_LT(run, lines.size());
    EXPECT_GE(autoStartSeconds(lines), 2.0); // past 2 s, logged to two places: "2.00" at the least

    // By its absolute path, with the wait the player keeps before its checks.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(player) + "/exe"), program());
    EXPECT_EQ(commandLine(player), program() + '\0' + "-w" + '\0' + "500" + '\0');
    const std::vector<std::string> playerLines = log();
    ASSERT_GE(playerLines.size(), 2u);
    EXPECT_EQ(playerLines[0], kRule);
    EXPECT_EQ(playerLines[1], "Orvanta");
    // The player found the service running and started no second one.
    EXPECT_EQ(processesOf("Orvanta_Service"), std::vector<plat::Pid>{service});
}

TEST_F(ServiceProcess, AStartedPlayerStartsTheServiceWhenNoneRuns)
{
    writeServiceConfig();
    const plat::Pid player = start({});
    ASSERT_TRUE(ready());
    plat::Pid service = 0;
    ASSERT_TRUE(waitFor([&] { return plat::findProcess("Orvanta_Service", &service); }, 30));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(service) + "/exe"), serviceProgram());
    ASSERT_TRUE(waitFor([&] { return serviceLogged("START WM..."); }, 60));
    expectServiceBanner(serviceLog(), data);
    // Without autostart, the service leaves the running player alone.
    EXPECT_EQ(playerPid(), player);
}

TEST_F(ServiceProcess, ServicesStartedTogetherLeaveExactlyOne)
{
    writeServiceConfig();
    // The wait puts their single-instance checks at the same moment, each
    // seeing the others in the process list.
    std::vector<plat::Pid> pids;
    for (int i = 0; i < 3; ++i)
        pids.push_back(startService({"-w", "500"}));
    // The exit codes of those that ended, collected as they end.
    std::map<plat::Pid, int> ended;
    ASSERT_TRUE(waitFor([&] {
        for (plat::Pid p : pids) {
            int code = -1;
            if (!ended.count(p) && plat::waitForExit(p, 0, &code))
                ended[p] = code;
        }
        return ended.size() == 2;
    }, 60));
    const std::vector<plat::Pid> running = processesOf("Orvanta_Service");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(ended.count(running.front()), 0u);
    for (const auto& [pid, code] : ended)
        EXPECT_EQ(code, 0) << pid;
    ASSERT_TRUE(serviceReady());
    // The ones that gave way wrote no log line: the log holds one banner.
    const std::vector<std::string> lines = serviceLog();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Orvanta Service"), 1);
    const std::string out = serviceOut();
    size_t said = 0;
    for (size_t at = out.find("Orvanta Service is already running."); at != std::string::npos;
         at = out.find("Orvanta Service is already running.", at + 1))
        ++said;
    EXPECT_EQ(said, 2u);

    // A later start gives way too, and leaves the running one's log alone.
    const plat::Pid late = startService();
    EXPECT_EQ(exitCode(late, 30), 0);
    EXPECT_EQ(serviceLog(), lines);
}

TEST_F(ServiceProcess, TheTrayStartsRestartsAndStopsThePlayerAndQuits)
{
    writeServiceConfig();
    const plat::Pid service = startService();
    ASSERT_TRUE(serviceReady());
    EXPECT_EQ(playerPid(service), 0);

    ASSERT_TRUE(trayClick(service, 1100));
    ASSERT_TRUE(waitFor([&] { return playerPid(service) != 0; }));
    const plat::Pid first = playerPid(service);
    ASSERT_TRUE(ready());
    // Start is not offered while the player runs.
    ASSERT_TRUE(trayClick(service, 1100));
    // The project the player keeps survives its restart.
    ASSERT_EQ(post("playlist/add", nlohmann::json::object()).status, 200);
    ASSERT_EQ(curl("GET", "playlist/2").status, 200);

    fs::remove(data / "url");
    ASSERT_TRUE(trayClick(service, 1102));
    ASSERT_TRUE(waitFor([&] { return playerPid(service) != 0 && playerPid(service) != first; }, 60));
    const plat::Pid second = playerPid(service);
    EXPECT_FALSE(plat::isAlive(first));
    EXPECT_EQ(commandLine(second), program() + '\0' + "-w" + '\0' + "1000" + '\0');
    ASSERT_TRUE(ready());
    EXPECT_EQ(curl("GET", "playlist/2").status, 200);
    EXPECT_FALSE(serviceLogged("[ERROR] orvanta_start()> Orvanta already running"));

    ASSERT_TRUE(trayClick(service, 1101));
    ASSERT_TRUE(waitFor([&] { return !plat::isAlive(second); }, 60));
    EXPECT_TRUE(loggedSoon(kPlayerEnd));
    EXPECT_EQ(playerPid(service), 0);
    EXPECT_TRUE(waitFor([&] { return serviceLogged("orvanta pid=" + fmt::format("{:x}", second)); }));

    // Started again from the tray; the tray's Quit ends both.
    fs::remove(data / "url");
    ASSERT_TRUE(trayClick(service, 1100));
    ASSERT_TRUE(waitFor([&] { return playerPid(service) != 0; }));
    const plat::Pid third = playerPid(service);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(trayClick(service, 4000));
    EXPECT_EQ(exitCode(service, 60), 0);
    EXPECT_FALSE(plat::isAlive(third));
    EXPECT_TRUE(loggedSoon(kPlayerEnd));
    const std::vector<std::string> lines = serviceLog();
    EXPECT_LT(indexOf(lines, "MessageBox [Warning] Orvanta Service will close"), lines.size()) << "asked first";
    EXPECT_TRUE(lines.back() == "--END--") << lines.back();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[ERROR] Orvanta (pid=");
    })) << "nothing was killed";
}

TEST_F(ServiceProcess, TheStatusStreamFollowsThePlayerThroughAKillAndAStart)
{
    writeServiceConfig();
    const plat::Pid service = startService();
    ASSERT_TRUE(serviceReady());
    StatusStream stream(servicePort);
    ASSERT_TRUE(stream.ok);
    EXPECT_EQ(stream.next(), StatusStream::kOffline);

    int code = -1;
    EXPECT_EQ(bodyOf(serviceCurl("POST", "wdog", R"({"command":"orvanta:start"})", &code)), R"({"response":"OK"})");
    ASSERT_TRUE(stream.until(true));
    const plat::Pid player = playerPid();
    ASSERT_NE(player, 0);
    ASSERT_TRUE(ready());

    // A player that dies shows as stopped...
    kill(player, SIGKILL);
    ASSERT_TRUE(stream.until(false));
    // ...and Start brings it back.
    fs::remove(data / "url");
    ASSERT_TRUE(trayClick(service, 1100));
    ASSERT_TRUE(stream.until(true));
    EXPECT_NE(playerPid(), player);
    EXPECT_NE(playerPid(), 0);
    ASSERT_TRUE(ready());
}

TEST_F(ServiceProcess, EveryStatusClientSeesAStartAndAStopExactlyOnce)
{
    writeServiceConfig();
    startService();
    ASSERT_TRUE(serviceReady());
    constexpr int kClients = 32;
    std::vector<std::unique_ptr<StatusStream>> streams;
    for (int i = 0; i < kClients; ++i) {
        streams.push_back(std::make_unique<StatusStream>(servicePort, "127.0.0." + std::to_string(2 + i)));
        ASSERT_TRUE(streams.back()->ok) << "client " << i;
    }
    // Each client's states, a state that comes again in a row kept once.
    std::vector<std::vector<std::string>> seen(kClients);
    std::atomic<bool> enough{false};
    std::atomic<int> sawOnline{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kClients; ++i) {
        readers.emplace_back([&, i] {
            while (!enough.load()) {
                const std::string frame = streams[i]->next();
                if (frame.empty())
                    return;
                if (!seen[i].empty() && seen[i].back() == frame)
                    continue;
                seen[i].push_back(frame);
                if (frame == StatusStream::kOnline && seen[i].size() == 2)
                    ++sawOnline;
            }
        });
    }
    EXPECT_EQ(bodyOf(serviceCurl("POST", "wdog", R"({"command":"orvanta:start"})")), R"({"response":"OK"})");
    EXPECT_TRUE(waitFor([&] { return sawOnline.load() == kClients; }, 60));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Answered once the player has ended.
    EXPECT_EQ(bodyOf(serviceCurl("POST", "wdog", R"({"command":"orvanta:stop"})")), R"({"response":"OK"})");
    // Long enough for many frames after the stop, where a flicker would show.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    enough = true;
    for (std::thread& t : readers)
        t.join();
    const std::vector<std::string> offOnOff{StatusStream::kOffline, StatusStream::kOnline, StatusStream::kOffline};
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(seen[i], offOnOff) << "client " << i;
}

TEST_F(ServiceProcess, EndingTheServiceStopsThePlayerCleanly)
{
    writeServiceConfig(autostart(0));
    const plat::Pid service = startService();
    ASSERT_TRUE(waitFor([] { return playerPid() != 0; }, 60));
    const plat::Pid player = playerPid();
    ASSERT_TRUE(ready());

    ASSERT_TRUE(plat::terminate(service));
    EXPECT_EQ(exitCode(service, 60), 0);
    EXPECT_FALSE(plat::isAlive(player));
    const std::vector<std::string> playerLines = log();
    EXPECT_LT(indexOf(playerLines, kPlayerEnd), playerLines.size());

    const std::vector<std::string> lines = serviceLog();
    size_t at = 0;
    const std::string quit = "WindowManager : - QUIT " + std::string(93, '-');
    for (const std::string& step : {quit, std::string("WM FINISHED"), std::string("Stop net..."),
                                    std::string("Stop HTTP server..."), std::string("Close UI..."),
                                    std::string("[BEGIN] Window : Destroy(root)"), std::string("--END--")}) {
        const size_t found = indexOf(lines, step);
        EXPECT_LT(found, lines.size()) << step;
        EXPECT_GE(found, at) << step;
        at = found;
    }
}

// Its log made a FIFO before it starts, the service starts, serves and
// ends on SIGTERM with its log a regular file. (A FIFO left behind by a
// failure is removed, so that the report of it reads no FIFO.)
TEST_F(ServiceProcess, AFifoWhereTheServiceKeepsItsLogHoldsNothingUp)
{
    writeServiceConfig();
    const fs::path logFile = data / "orvanta_service.log";
    ASSERT_EQ(::mkfifo(logFile.c_str(), 0600), 0);
    const plat::Pid service = startService();
    const bool replaced = waitFor([&] { return fs::is_regular_file(fs::symlink_status(logFile)); }, 60);
    if (!replaced)
        fs::remove(logFile);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(serviceReady());
    const std::string reply = serviceCurl("GET", "net/info");
    EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 \r\n"), 0) << reply;
    ASSERT_TRUE(plat::terminate(service));
    EXPECT_EQ(exitCode(service, 60), 0);
    EXPECT_TRUE(serviceLogged("--END--"));
}

TEST_F(ServiceProcess, TheRoutesAnswerCurlByteForByte)
{
    writeServiceConfig();
    startService();
    ASSERT_TRUE(serviceReady());
    const std::string head = "Server: Orvanta_Service/0.1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                             "Connection: close\r\n";
    const auto json = [&](const std::string& body) {
        return "HTTP/1.1 200 \r\n" + head + "Content-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: application/json\r\n\r\n" + body;
    };
    const auto status = [&](int code) {
        return "HTTP/1.1 " + std::to_string(code) + " \r\n" + head + "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
    };
    struct Case {
        std::string method, path, body, reply;
    };
    const std::string ok = json(R"({"response":"OK"})");
    const Case cases[] = {
        {"POST", "wdog", "no json", json(R"({"response":"ERROR / command="})")},
        {"POST", "wdog", R"({"command":"orvanta:stop"})", status(500)},
        {"POST", "wdog", R"({"command":"orvanta:restart"})", status(500)},
        {"POST", "wdog", R"({"command":"Orvanta:start"})", ok},
        {"POST", "wdog", R"({"command":7})", ok},
        {"GET", "net/info", "",
         json(R"({"config":[{"addr":"127.0.0.1","orvanta_port":)" + std::to_string(port) +
              R"(,"service_port":)" + std::to_string(servicePort) + R"(}],"orvanta":["127.0.0.1:)" +
              std::to_string(port) + R"("],"service":["127.0.0.1:)" + std::to_string(servicePort) + R"("]})")},
        {"GET", "net/", "", status(404)},
        {"GET", "wdog", "", status(404)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serviceCurl(c.method, c.path, c.body), c.reply) << c.method << " " << c.path << " " << c.body;

    // "info" without an upgrade: the connection closes without a reply.
    int code = -1;
    EXPECT_EQ(serviceCurl("GET", "info", "", &code), "");
    EXPECT_EQ(code, 52) << "curl's empty reply";

    // Hostile requests meet the same server as the player's.
    nettest::Client longLine(servicePort);
    ASSERT_TRUE(longLine.send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(longLine.readAll().starts_with("HTTP/1.1 414 "));
    nettest::Client control(servicePort);
    ASSERT_TRUE(control.send(std::string("GET /net/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \x01\r\n\r\n")));
    EXPECT_TRUE(control.readAll().starts_with("HTTP/1.1 400 "));
    EXPECT_EQ(serviceCurl("POST", "wdog", "{}"), ok) << "still serving";
}

TEST_F(ServiceProcess, NestingPastTheLimitAndFramesNoClientSendsAreRefused)
{
    writeServiceConfig();
    startService();
    ASSERT_TRUE(serviceReady());
    // The watchdog takes 64 KiB: 100,000 levels are refused from their
    // length, what fits in it from its depth.
    const auto nested = [](size_t levels, bool objects) {
        std::string text;
        for (size_t i = 0; i < levels; ++i)
            text += objects ? "{\"a\":" : "[";
        return text + "1" + std::string(levels, objects ? '}' : ']');
    };
    struct Case {
        const char* name;
        std::string body;
        const char* status;
    };
    const Case cases[] = {
        {"objects, 100,000 levels", nested(100000, true), "413"},
        {"lists, 100,000 levels", nested(100000, false), "413"},
        {"objects, 10,000 levels", R"({"command":)" + nested(10000, true) + "}", "400"},
        {"lists, 30,000 levels", nested(30000, false), "400"},
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(servicePort) + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::Client client(servicePort);
        client.send("POST /wdog HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        EXPECT_TRUE(client.readHead(10000).starts_with(std::string("HTTP/1.1 ") + c.status + " "));
    }

    const auto frames = wstest::framesNoClientSends();
    // A client that keeps to the protocol streams on beside the others.
    StatusStream bystander(servicePort);
    ASSERT_TRUE(bystander.ok);
    std::atomic<int> statusFrames{0};
    std::atomic<bool> enough{false};
    std::thread reader([&] {
        while (!enough.load() && !bystander.next().empty())
            ++statusFrames;
    });
    int source = 2;
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        // An address of its own, so that the bystander's is never full.
        StatusStream stream(servicePort, "127.0.0." + std::to_string(source++));
        EXPECT_TRUE(stream.ok);
        EXPECT_TRUE(stream.ok && stream.client.send(frame));
        EXPECT_EQ(stream.closing(), std::string("\x03\xEA", 2)) << "closed with 1002";
    }
    const int before = statusFrames.load();
    EXPECT_TRUE(waitFor([&] { return statusFrames.load() >= before + 3; }, 10)) << "the bystander streams on";
    enough = true;
    reader.join();
    EXPECT_EQ(bodyOf(serviceCurl("POST", "wdog", "{}")), R"({"response":"OK"})") << "still serving";
}

// A desk's page that reloads opens a new status stream each time: the
// streams its earlier loads closed, cleanly or for a frame no client sends,
// leave their places (sixteen an address) to the next.
TEST_F(ServiceProcess, StatusStreamsTheirClientsClosedLeaveRoomForTheNext)
{
    writeServiceConfig();
    startService();
    ASSERT_TRUE(serviceReady());
    constexpr int kPlaces = 16;
    struct Leaving {
        const char* name;
        std::string frame;
        std::string closing;
    };
    const Leaving cases[] = {
        {"a close with 1000", wstest::maskedFrame(0x88, "\x03\xE8"), "\x03\xE8"},
        {"an unmasked frame", std::string("\x81\x02{}", 4), "\x03\xEA"},
    };
    for (const Leaving& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i <= kPlaces; ++i) {
            std::unique_ptr<StatusStream> stream;
            const auto open = [&] {
                stream = std::make_unique<StatusStream>(servicePort);
                return stream->ok;
            };
            // The next page's request may cross the end of the last stream
            // by a moment; a place kept until a time-out would take 30 s.
            ASSERT_TRUE(waitFor(open, i < kPlaces ? 0 : 3)) << "client " << i;
            EXPECT_EQ(stream->next(), StatusStream::kOffline);
            ASSERT_TRUE(stream->client.send(c.frame));
            EXPECT_EQ(stream->closing(), c.closing) << "client " << i;
        }
    }
}

TEST_F(ServiceProcess, APageOfAnotherSiteOpensNoStatusStream)
{
    writeServiceConfig();
    startService();
    ASSERT_TRUE(serviceReady());
    const std::string self = "127.0.0.1:" + std::to_string(servicePort);
    for (const std::string& origin : {std::string("http://evil.example"), "http://" + self}) {
        nettest::Client client(servicePort);
        ASSERT_TRUE(client.send("GET /info HTTP/1.1\r\nHost: " + self +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin: " + origin +
                                "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
        const std::string status = origin == "http://evil.example" ? "403" : "101";
        EXPECT_TRUE(client.readHead(5000).starts_with("HTTP/1.1 " + status + " ")) << origin;
    }
}

} // namespace servicetest
