// The "info" WebSocket sessions: every connected browser interface gets the
// engine's status every 50 ms, together with the system messages posted
// since its last frame.
//
// Each session runs on a session thread of the HTTP server (never on one of
// its request workers, so idle browsers cannot take the HTTP interface
// away), with a receive thread that drops whatever the client sends.
//
// Locks: the list's mutex, then a client's mutex, never the other way; both
// are leaves otherwise and neither is held while the show lock is taken.
#pragma once
#include "orx/net/http/Conn.h"
#include "remote/RemoteLimits.h"
#include "tb/log.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orx {

class InfoHost;
class CommClientInfoHandlerList;

// One connected info client and the system messages waiting for it.
class CommClientInfoHandler : public tb::log::Obj {
public:
    // A client that stops reading must not make the player's memory grow:
    // beyond this many waiting messages the oldest are dropped.
    static constexpr size_t kMaxPending = 256;
    static constexpr std::chrono::milliseconds kPeriod{50};

    CommClientInfoHandler() = default;
    CommClientInfoHandler(CommClientInfoHandlerList* owner, net::http::Conn* connection);

    const char* logObjName() const override { return "orx::CommClientInfoHandler"; }

    // The send loop, on the session's thread: a status frame every period
    // until a send fails or the client has answered no ping for the list's
    // pongTimeout. A frame is skipped while the client is not taking what
    // was sent; a client that stays so answers no ping either. Always true.
    bool loop();
    // The receive thread: reads and drops frames until a read fails, and
    // notes the client's pongs.
    void receiveLoop();

    // Appends a copy of `text` to the waiting messages.
    void post(const std::string& text)
    {
        std::lock_guard lk(mutex);
        pending.push_back(text);
        while (pending.size() > kMaxPending)
            pending.pop_front();
    }
    // The waiting messages, oldest first; the queue is emptied.
    std::vector<std::string> take();
    // The status JSON with the waiting messages as its "task" array.
    std::string statusFrame();

    CommClientInfoHandlerList* list = nullptr;
    net::http::Conn* conn = nullptr;
    // The session's place among the list's sessions; heard on every frame.
    std::shared_ptr<PeerSessions::Place> place;

private:
    // Whether the client has gone silent for longer than `limit`.
    bool silentFor(std::chrono::milliseconds limit) const;

    std::mutex mutex;
    std::deque<std::string> pending; // guarded by mutex
    // When the last pong (or the session's start) was, in steady-clock ms.
    std::atomic<int64_t> lastHeardMs{0};
};

// The connected info clients, in order of arrival.
class CommClientInfoHandlerList : public tb::log::Obj {
public:
    // Info sessions open at once, and of one address. One more is answered
    // 503 unless the address holding the most gives up its quietest.
    static constexpr int kMaxSessions = 64;
    static constexpr int kMaxSessionsPerPeer = 8;
    // The server's cap of info session threads: above kMaxSessions, so that
    // a newcomer is taken while the session it made room for ends.
    static constexpr int kSessionThreads = 2 * kMaxSessions;
    static constexpr const char* kSessionKind = "info";
    // A client that answers no ping for this long is dropped; pings go out
    // three times within it.
    static constexpr std::chrono::milliseconds kPongTimeout{30000};

    explicit CommClientInfoHandlerList(InfoHost& owner) : host(owner) {}

    const char* logObjName() const override { return "orx::CommClientInfoHandlerList"; }

    // Takes an "info" connection over: true once it went to a session
    // thread (or was refused with 503 when no place could be had); false, with the socket
    // closed and no client made, when it is no WebSocket upgrade.
    bool run(net::http::Conn& conn);

    void add(std::shared_ptr<CommClientInfoHandler> client);
    bool remove(const CommClientInfoHandler* client);
    // Queues `text` for every client connected now.
    void postToAll(const std::string& text)
    {
        std::lock_guard lk(mutex);
        for (const std::shared_ptr<CommClientInfoHandler>& c : clients)
            c->post(text);
    }
    // The client's waiting messages, taken under the list's mutex: what is
    // queued while that mutex is held reaches each client in one frame.
    std::vector<std::string> take(CommClientInfoHandler& client);
    size_t size() const;

    InfoHost& host;
    // kPongTimeout, shorter in tests; set before sessions start.
    std::chrono::milliseconds pongTimeout = kPongTimeout;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<CommClientInfoHandler>> clients; // guarded by mutex
    // From the upgrade request to the session's end; its own leaf lock.
    PeerSessions sessions{kMaxSessions, kMaxSessionsPerPeer};

private:
    // One session from the end of its handshake to its end.
    void serve(net::http::Conn& conn, std::shared_ptr<PeerSessions::Place> place);
};

} // namespace orx
