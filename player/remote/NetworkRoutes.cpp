// GET "net/info": where the player and the service can be reached.
#include "engine/SystemHost.h"
#include "orx/net/NetInfo.h"
#include "remote/RouteKit.h"
#include "remote/SystemRoutes.h"

#include <vector>

namespace orx {

bool route::getNet(SystemHost& host, const net::Instance& instance, net::http::Conn& conn)
{
    return route::guarded(host.showLog(), conn, "net/", [&] {
        if (conn.rest != "info")
            return conn.replyStatus(404);
        std::vector<Config::HttpServerAddr> entries;
        {
            const ShowLock held(host.showState(), ShowLock::kReadOnly);
            entries = held.config().httpServer;
        }
        const nlohmann::json info = net::netInfoJson(entries, instance.addresses);
        // An address text of config.xml that is not UTF-8 must not blank the reply.
        return conn.reply(200, info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                          "application/json");
    });
}

} // namespace orx
