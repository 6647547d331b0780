#include "Routes.h"

#include "PlayerControl.h"
#include "Startup.h"
#include "orx/net/NetInfo.h"
#include "orx/net/http/Server.h"
#include "orx/net/http/WebSocket.h"
#include "plat/thread.h"
#include "tb/log.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orx::svc {

namespace {

constexpr const char* kServerName = "Orvanta_Service";
constexpr int kWorkers = 30;
constexpr const char* kStreamKind = "info";
// The watchdog's command is the only body the service takes: one short
// JSON object.
constexpr int64_t kMaxBody = int64_t{64} << 10;

bool replyJson(net::http::Conn& conn, const nlohmann::json& body)
{
    std::string text;
    try {
        text = body.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 leaves the body empty.
    }
    return conn.reply(200, text, "application/json");
}

bool replyResponse(net::http::Conn& conn, const std::string& response)
{
    return replyJson(conn, {{"response", response}});
}

// Set by the receive thread when the connection has ended, however it
// ended: the peer's close, a frame that broke the protocol, the peer gone
// or the server stopping. The sender then ends at once, so that the
// client's place (one of few per address) is free for its next page.
class StreamEnd {
public:
    void set()
    {
        {
            std::lock_guard lk(mutex);
            over = true;
        }
        wake.notify_all();
    }
    // True when the connection has ended, at the latest after `period`.
    bool waitFor(std::chrono::milliseconds period)
    {
        std::unique_lock lk(mutex);
        return wake.wait_for(lk, period, [this] { return over; });
    }

private:
    std::mutex mutex; // leaf; guards over
    std::condition_variable wake;
    bool over = false;
};

void receiveAndDrop(net::http::Conn& conn, StreamEnd& end)
{
    // Nothing the client sends has an effect; payloads are dropped unread.
    net::http::WsFrame frame;
    while (net::http::wsSkipFrame(conn, frame)) {
    }
    end.set();
}

// One client from the end of its handshake until its connection ends or a
// send fails.
void runStream(ServingLook& look, const StreamSettings& settings, net::http::Conn& conn)
{
    StreamEnd end;
    // However the loop ends, the socket is closed first, which ends the
    // receive thread's read, and then the thread is joined.
    struct Receiver {
        net::http::Conn& conn;
        std::thread thread;
        ~Receiver()
        {
            conn.socket->close();
            if (thread.joinable())
                thread.join();
        }
    } receiver{conn, {}};
    try {
        receiver.thread = std::thread([&conn, &end] {
            plat::setCurrentThreadName("status-recv");
            receiveAndDrop(conn, end);
        });
    } catch (const std::system_error& e) {
        log_PrintError("Cannot start the status receive thread (%s)", e.what());
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastTaken = Clock::now();
    while (!end.waitFor(settings.period)) {
        // A client that stops reading would hold this thread for good.
        if (!conn.socket->canSendNow()) {
            if (!conn.socket->isOpen() || Clock::now() - lastTaken > settings.stallLimit)
                return;
            continue;
        }
        lastTaken = Clock::now();
        const std::string frame = statusMessage(look.current());
        if (!net::http::wsSendText(conn, frame.data(), frame.size()))
            return;
    }
}

} // namespace

PlayerActions actionsOf(PlayerControl& control)
{
    return {[&control] { return control.running(); }, [&control] { return control.start(); },
            [&control] { return control.stop(); }, [&control] { return control.restart(); },
            [&control] { return control.serving(); }, [&control] { return control.startFailure(); }};
}

std::string statusMessage(bool playerRunning)
{
    return nlohmann::json{{"status_orvanta", playerRunning ? "online" : "offline"}, {"status_service", "online"}}
        .dump();
}

nlohmann::json netInfo(const std::vector<Config::HttpServerAddr>& servers,
                       const std::vector<std::string>& hostAddresses)
{
    std::vector<net::Instance::Address> hosts;
    for (const std::string& ip : hostAddresses) {
        hosts.emplace_back();
        hosts.back().ip = ip;
    }
    return net::netInfoJson(servers, hosts);
}

bool postWatchdog(const PlayerActions& actions, net::http::Conn& conn)
{
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(conn.body());
    } catch (const nlohmann::json::parse_error& e) {
        log_PrintError("parse at byte %d", static_cast<int>(e.byte));
        return replyResponse(conn, "ERROR / command=");
    } catch (const nlohmann::json::exception& e) {
        log_PrintError("parse: %s", e.what());
        return replyResponse(conn, "ERROR / command=");
    }
    std::string command;
    if (request.is_object()) {
        const auto it = request.find("command");
        if (it != request.end() && it->is_string())
            command = it->get<std::string>();
    }
    log_Print("wdog> cmd=[%s]", command.c_str());
    struct Row {
        const char* command;
        const char* line;
        const std::function<bool()>& action;
    };
    const Row rows[] = {
        {"orvanta:start", "wdog> Start orvanta...", actions.start},
        {"orvanta:restart", "wdog> Restart orvanta...", actions.restart},
        {"orvanta:stop", "wdog> Stop orvanta...", actions.stop},
    };
    for (const Row& row : rows) {
        if (command != row.command)
            continue;
        log_Print("%s", row.line);
        if (row.action())
            break;
        // A player that ended at once is named with its exit code.
        const std::string failure = actions.startFailure ? actions.startFailure() : std::string();
        if (failure.empty() || &row.action == &actions.stop)
            return conn.replyStatus(500);
        return conn.reply(500, nlohmann::json{{"response", "ERROR / " + failure}}.dump(), "application/json");
    }
    return replyResponse(conn, "OK");
}

ServingLook::ServingLook(const PlayerActions& actions, std::chrono::milliseconds period)
    : actions(actions), period(period)
{
}

bool ServingLook::current()
{
    std::lock_guard lk(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!taken || now - *taken >= period) {
        serving = actions.serving ? actions.serving() : actions.running();
        taken = std::chrono::steady_clock::now();
    }
    return serving;
}

bool statusStreamEntry(ServingLook& look, const StreamSettings& settings, net::http::Conn& conn)
{
    if (conn.path != "info")
        return false;
    if (conn.header("Sec-WebSocket-Key").empty()) {
        if (conn.socket)
            conn.socket->close();
        return false;
    }
    return net::http::wsStartSession(conn, kStreamKind,
                                     [&look, settings](net::http::Conn& c) { runStream(look, settings, c); });
}

bool setUpServer(net::http::Server& server, const PlayerActions& actions, const std::string& uiFolder,
                 const std::vector<Config::HttpServerAddr>& servers, const std::vector<std::string>& hostAddresses,
                 const StreamSettings& settings)
{
    using net::http::Conn;
    // Held by the handler: the server ends its streams before the handler
    // goes.
    auto look = std::make_shared<ServingLook>(actions, settings.period);
    const bool set = server.set(kServerName, uiFolder, kWorkers, [look, settings](Conn& c) {
        return statusStreamEntry(*look, settings, c);
    });
    server.limits.request.maxContentLength = kMaxBody;
    server.route("POST", "wdog", [&actions](Conn& c) { return postWatchdog(actions, c); });
    server.routePrefix("GET", "net/", [&servers, &hostAddresses](Conn& c) {
        if (c.rest != "info")
            return c.replyStatus(404);
        return replyJson(c, netInfo(servers, hostAddresses));
    });
    return set;
}

} // namespace orx::svc
