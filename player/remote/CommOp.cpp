// The command route: {"command": name} in, a short JSON reply out. The
// service's watchdog route answers the same convention.
#include "engine/SystemHost.h"
#include "orx/net/http/Server.h"
#include "remote/RouteKit.h"
#include "tb/syo/Stopwatch.h"

#include <nlohmann/json.hpp>

#include <string>

namespace orx {

namespace {

bool replyOp(net::http::Conn& conn, const nlohmann::json& body)
{
    return route::replyJson(conn, 200, body);
}

bool replyResponse(net::http::Conn& conn, const std::string& response)
{
    return replyOp(conn, {{"response", response}});
}

} // namespace

bool route::postOp(SystemHost& host, net::http::Conn& conn)
{
    const tb::log::Obj& logger = host.showLog();
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(conn.body());
    } catch (const nlohmann::json::parse_error& e) {
        logger.error("parse at byte %d", static_cast<int>(e.byte));
        // Only a body that is not JSON gets this reply, so the command
        // named in it is always empty.
        return replyResponse(conn, "ERROR / command=");
    } catch (const nlohmann::json::exception& e) {
        // A number out of range, say: as malformed as any other.
        logger.error("parse: %s", e.what());
        return replyResponse(conn, "ERROR / command=");
    }
    // "parameters" belongs to the convention, but no command takes any.
    const std::string command = route::textOr(request, "command");

    if (command == "closeallwindows") {
        logger.log("Close all Windows");
        host.closeAllWindows();
        return replyResponse(conn, "OK");
    }
    // The client gets its answer before the player begins to shut down.
    if (command == "sys:restart") {
        log_Print("------ RESTART APP ------ (REMOTE)");
        replyOp(conn, nullptr);
        logger.log("------------------------[ RESTART PROGRAM ]------------------------");
        host.endProgram(true);
        return true;
    }
    if (command == "sys:terminate") {
        log_Print("------ CLOSE APP ------ (REMOTE)");
        replyOp(conn, nullptr);
        logger.log("------------------------[ STOP EXECUTION ]------------------------");
        host.endProgram(false);
        return true;
    }
    if (command == "info")
        return replyOp(conn, {{"name", "info"}, {"playing", false}, {"status", "OK"},
                                {"systime", tb::syo::clockSeconds()}});
    // The convention has no reply for a command the program does not know.
    return replyResponse(conn, "OK");
}

} // namespace orx
