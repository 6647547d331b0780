// Which site a request comes from, as far as the request tells: the checks
// the server makes before any handler, and the one that GET handlers which
// change something make themselves (Conn::fromAnotherSite).
#pragma once

#include "orx/net/http/Conn.h"

namespace orx::net::http {

// False when the connection came to a loopback address under a Host that
// names no loopback address: a page that rebound its own name to this host.
bool hostIsOurs(const Conn& conn);
// True when the request carries an Origin that is not this server's own
// address as its Host names it ("null" and a missing Host included).
bool foreignOrigin(const Conn& conn);
// A request that asks to become a WebSocket connection.
bool isUpgrade(const Conn& conn);

} // namespace orx::net::http
