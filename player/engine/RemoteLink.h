// What the engine itself asks of remote control, which lies above it: the
// program connects its remote control here once both are made, and
// disconnects it before remote control goes.
#pragma once
#include <string>

namespace orx {

class RemoteLink {
public:
    // Any thread, without the show lock: queues `text` for every info
    // client connected now.
    virtual void postToInfoClients(const std::string& text) = 0;
    // Any thread: ends the route handlers and sessions, which use the
    // engine; when it returns none runs any more.
    virtual void stopServing() = 0;

protected:
    ~RemoteLink() = default;
};

} // namespace orx
