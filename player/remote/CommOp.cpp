// The command route: {"command": name} in, a short JSON reply out. The
// service's watchdog route answers the same convention.
#include "engine/Engine.h"
#include "orx/net/http/Server.h"
#include "remote/RouteKit.h"
#include "window/WindowManager.h"

#include <nlohmann/json.hpp>

#include <string>

namespace orx {

namespace {

bool replyJson(net::http::Conn& conn, const nlohmann::json& body)
{
    return route::replyJson(conn, 200, body);
}

bool replyResponse(net::http::Conn& conn, const std::string& response)
{
    return replyJson(conn, {{"response", response}});
}

} // namespace

bool Engine::httpPostOp(net::http::Conn& conn)
{
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(conn.body());
    } catch (const nlohmann::json::parse_error& e) {
        error("parse at byte %d", static_cast<int>(e.byte));
        // Only a body that is not JSON gets this reply, so the command
        // named in it is always empty.
        return replyResponse(conn, "ERROR / command=");
    } catch (const nlohmann::json::exception& e) {
        // A number out of range, say: as malformed as any other.
        error("parse: %s", e.what());
        return replyResponse(conn, "ERROR / command=");
    }
    // "parameters" belongs to the convention, but no command takes any.
    const std::string command = route::textOr(request, "command");

    if (command == "closeallwindows") {
        log("Close all Windows");
        if (windowManager)
            windowManager->postRequest(wnd_msg_hide_all, "", 0, 0, 0, 0, 0, 0);
        return replyResponse(conn, "OK");
    }
    // The client gets its answer before the player begins to shut down.
    if (command == "sys:restart") {
        log_Print("------ RESTART APP ------ (REMOTE)");
        replyJson(conn, nullptr);
        log("------------------------[ RESTART PROGRAM ]------------------------");
        running.exchange(0);
        restart.exchange(1);
        return true;
    }
    if (command == "sys:terminate") {
        log_Print("------ CLOSE APP ------ (REMOTE)");
        replyJson(conn, nullptr);
        log("------------------------[ STOP EXECUTION ]------------------------");
        running.exchange(0);
        restart.exchange(0);
        return true;
    }
    if (command == "info")
        return replyJson(conn, {{"name", "info"}, {"playing", false}, {"status", "OK"},
                                {"systime", tb::syo::clockSeconds()}});
    // The convention has no reply for a command the program does not know.
    return replyResponse(conn, "OK");
}

void addOpRoutes(Engine& engine, net::http::Server& server)
{
    using net::http::Conn;
    server.route("GET", "op", [](Conn& c) { return c.replyStatus(404); });
    server.route("POST", "op", [&engine](Conn& c) { return engine.httpPostOp(c); });
}

} // namespace orx
