// The service's HTTP interface: the "info" WebSocket status stream, the
// watchdog command route POST "wdog" and the network information route
// GET "net/". The interface folder's files are served by the server itself.
// Everything here runs on the server's workers and session threads.
#pragma once
#include "orx/Config.h"
#include "orx/net/http/Conn.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orx::net::http {
class Server;
}

namespace orx::svc {

class PlayerControl;

// What the routes act on: whether the player runs, and the three actions.
// PlayerControl in the program; fakes in tests.
struct PlayerActions {
    std::function<bool()> running;
    std::function<bool()> start;
    std::function<bool()> stop;
    std::function<bool()> restart;
    // What the status stream reports: a player that runs but listens on no
    // address is offline to whoever would reach it. Unset: `running`.
    std::function<bool()> serving;
    // Why the last start or restart failed, when the player ended at once;
    // empty otherwise (or unset).
    std::function<std::string()> startFailure;
};
PlayerActions actionsOf(PlayerControl& control);

// The status every frame of the stream carries, serialised without white
// space: {"status_orvanta":"online"|"offline","status_service":"online"}.
std::string statusMessage(bool playerRunning);

// The network information reply: the http_server entries as written and
// their addresses for both programs ("*" stands for the host's IPv4
// addresses); a member without elements is null.
nlohmann::json netInfo(const std::vector<Config::HttpServerAddr>& servers,
                       const std::vector<std::string>& hostAddresses);

// The watchdog command route on a request.
bool postWatchdog(const PlayerActions& actions, net::http::Conn& conn);

struct StreamSettings {
    // The status goes out this often.
    std::chrono::milliseconds period{50};
    // A client that takes no frame for this long is dropped.
    std::chrono::milliseconds stallLimit{30000};
};

// Whether the player serves, as every status stream reports it: looked at
// once a period for all of them, so that every client sees the states that
// happened, in the same order. (The look takes the player's serving lock
// for a moment; PlayerControl keeps it from meeting the start watch's.)
class ServingLook {
public:
    ServingLook(const PlayerActions& actions, std::chrono::milliseconds period);
    // Any thread: the newest look, taken now when the last is a period old.
    bool current();

private:
    const PlayerActions& actions;
    const std::chrono::milliseconds period;
    // Guards what follows, and is held through a look so that two never
    // overlap; a leaf.
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> taken;
    bool serving = false;
};

// The first-chance handler: the "info" path (any method) becomes a status
// stream on a session thread of its own; false for every other path, and
// for an "info" request that is no WebSocket upgrade (its connection is
// closed without a reply). `look` outlives the server's use.
bool statusStreamEntry(ServingLook& look, const StreamSettings& settings, net::http::Conn& conn);

// Sets the server up as the service's: name "Orvanta_Service", the
// interface folder, 30 workers, the stream and the two routes. `servers`
// and `hostAddresses` must outlive the server's use.
bool setUpServer(net::http::Server& server, const PlayerActions& actions, const std::string& uiFolder,
                 const std::vector<Config::HttpServerAddr>& servers, const std::vector<std::string>& hostAddresses,
                 const StreamSettings& settings = {});

} // namespace orx::svc
