// The TCP control objects the engine embeds before the control server
// exists: no listener and no thread. The OSC members beside them in the
// engine stay unused until the OSC interface comes.
#pragma once
#include "orx/net/Socket.h"

#include <memory>
#include <vector>

namespace orx::remote {

struct TCPServer {
    std::vector<std::unique_ptr<net::Socket>> listeners;
};

} // namespace orx::remote
