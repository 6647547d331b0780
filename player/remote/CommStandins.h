// The remote-control objects the engine embeds. Until the remote-control
// interface is started on them they hold nothing: no socket is open and no
// thread runs, so an engine can be made and destroyed freely (tests do).
#pragma once
#include "orx/net/Socket.h"
#include "tb/log.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orx {

// One connected "info" WebSocket client: the system messages waiting to be
// pushed to it. Its queue is guarded by the mutex of the list that holds it.
class CommClientInfoHandler : public tb::log::Obj {
public:
    const char* logObjName() const override { return "orx::CommClientInfoHandler"; }

    // A client that stops reading must not make the player's memory grow:
    // beyond this many waiting messages the oldest are dropped.
    static constexpr size_t kMaxPending = 256;

    std::deque<std::string> pending; // guarded by CommClientInfoHandlerList::mutex
};

// The connected info clients. `mutex` is a leaf lock: nothing else is taken
// while it is held, and it is never taken while the show lock is held.
class CommClientInfoHandlerList : public tb::log::Obj {
public:
    const char* logObjName() const override { return "orx::CommClientInfoHandlerList"; }

    void add(std::shared_ptr<CommClientInfoHandler> client);
    bool remove(const CommClientInfoHandler* client);
    // Appends `text` to the queue of every client.
    void postToAll(const std::string& text);
    // The messages waiting for `client`, oldest first; its queue is emptied.
    std::vector<std::string> take(CommClientInfoHandler& client);
    size_t size() const;

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<CommClientInfoHandler>> clients; // guarded by mutex
};

namespace remote {

// The TCP control server before it listens: no listener, no thread.
struct TCPServer {
    std::vector<std::unique_ptr<net::Socket>> listeners;
};

} // namespace remote

} // namespace orx
