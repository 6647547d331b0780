// The HTTP/1.1 server of both programs: one reading thread that accepts the
// connections of every listener and gathers each request's head and body
// without waiting on any peer, a fixed pool of workers that serve the whole
// requests it hands them (one per connection), and long-lived sessions
// (WebSocket streams, uploads) on threads of their own. However slowly peers
// send, they hold no worker: only a request that has arrived whole does.
//
// A worker offers the request to the first-chance handler, then
// to the interface folder's files, then to the exact and prefix routes of
// its method, answers 404 when none answered, and closes the connection.
// Every handler runs under a catch-all: an exception answers 500 and ends
// only that connection.
//
// Sessions: a handler that would hold its connection for long hands it to
// startSession and returns at once, so that the workers stay free for plain
// requests however many streams are open. Each kind of session has a cap.
//
// Before any handler, a request that a web page of another site could have
// sent is refused with 403: a state-changing one or a WebSocket upgrade
// whose Origin is not the player's own, and, on loopback listeners, one
// whose Host is no name of this host (a page that rebinds its own name to
// 127.0.0.1). GET handlers that change something refuse what
// Conn::fromAnotherSite marks.
//
// A body held whole is refused with 413 from its announced length, before
// any of it is read, when it is above limits.request.maxContentLength: each
// program sets the cap of its routes. A body its route streams (an upload)
// is read by that route on a session of its own ("upload"), so it may take
// as long as it needs without taking a worker.
//
// Locks: each worker's serving lock (the connection it serves, the request
// handed to it), peerMutex (the connections and the disk waits per peer),
// queueMutex (the requests waiting for a worker, the idle workers) and
// sessionMutex (the sessions and their counts) are never held together.
#pragma once

#include "orx/net/Socket.h"
#include "orx/net/http/Conn.h"
#include "tb/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orx::net::http {

class RequestLoop;
class UiFolder;

class Server : public tb::log::Obj {
public:
    // Returns true when it has answered (or taken the connection over).
    using Handler = std::function<bool(Conn&)>;
    // Runs a handed-off connection to its end on the session's thread.
    using SessionBody = std::function<void(Conn&)>;

    // The session kind of a streamed body's request.
    static constexpr const char* kUploadSession = "upload";

    struct Listener {
        std::unique_ptr<Socket> socket;
    };

    struct Limits {
        RequestLimits request;
        // A send that makes no progress for this long fails.
        int sendTimeoutMs = 30000;
        // Sessions of one kind at once, unless setSessionLimit says otherwise.
        int sessionsPerKind = 32;
        // Sessions of one peer address at once, of all kinds; 0: no limit.
        int sessionsPerPeer = 16;
        // After refusing a request whose rest was not read: what of it is
        // still read and dropped, so that the peer gets the refusal rather
        // than a reset connection.
        int lingerMs = 500;
        size_t lingerBytes = size_t{256} << 10;
        // Connections of one peer address arriving, waiting or being served
        // at once; more are answered 503 and closed. 0: no limit.
        int connectionsPerPeer = 12;
        // Connections whose request is still arriving, of all peers. When a
        // new one would pass it, the oldest of the address with the most
        // makes room (answered 503), so that many addresses each within
        // their own limit still cannot keep others out.
        int connectionsArriving = 768;
        // Whole requests waiting for a worker; more are answered 503.
        int requestsWaiting = 1024;
        // Requests whose handler waits for what has no bound of its own, a
        // file written to a disk that may stall (takeWaitPlace): of one
        // peer address, and of all peers (0: half the workers). Below
        // connectionsPerPeer and the workers, so that such waits never take
        // every place of a desk, nor every worker, from the requests that
        // wait for nothing.
        int waitsPerPeer = 6;
        int waitsInAll = 0;
    };

    Server();
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const char* logObjName() const override;

    // Stores the name word, the interface folder (ending with a slash) and
    // the first-chance handler, and starts `workers` workers.
    bool set(const std::string& prefix, const std::string& uiFolder, int workers, Handler firstChance);
    // One listener on addr:port, served by the reading thread (started
    // with the first); "Cannot listen %s:%d" and false when it cannot be
    // bound.
    bool start(const std::string& addr, int port);
    // The address text and port of each listener, in the order they were
    // started. On the owner's thread, like start and stop.
    std::vector<std::pair<std::string, int>> listenerAddresses() const;
    // Closes the listeners, the connections arriving and being served and
    // the sessions, waits for every thread, and drops the requests still
    // waiting.
    void stop();
    // Connections taken and not yet done with or handed to a stream
    // session: arriving, waiting for a worker or being served.
    int openConnections();
    // Before the first start; a second registration of a pair replaces it.
    void route(const std::string& method, const std::string& path, Handler handler);
    void routePrefix(const std::string& method, const std::string& prefix, Handler handler);
    // An exact route whose handler reads the body itself, piece by piece
    // (Conn::readBodyPiece), so that a body larger than memory (an upload
    // of a media file) is never held whole.
    void routeStream(const std::string& method, const std::string& path, Handler handler);

    // The interface folder, opened once (set) rather than looked up for
    // every request; -1 while it cannot be opened (until it appears).
    int uiFolderHandle();

    // The cap of sessions of `kind` running at once.
    void setSessionLimit(const std::string& kind, int maximum);
    // Sessions of `kind` holding a place now.
    int runningSessions(const std::string& kind);
    // Moves the connection to a new thread that runs `body` on it and then
    // closes it; `conn` is left empty (handedOff) and the worker is free.
    // False, with `conn` untouched, when `kind` or the peer is at its cap or
    // the server is stopping.
    bool startSession(Conn& conn, const std::string& kind, SessionBody body);
    // A place among the requests that wait on a disk, held by their handler
    // until it has answered. None when the peer or all peers have as many
    // as the limits let wait, and the oldest of those has waited long
    // enough to show the disk is not answering (places that free soon, as
    // on a busy machine with a disk that answers, are waited for): the
    // handler then begins nothing and refuses the request, with `why`
    // (when given) saying which is full.
    std::shared_ptr<void> takeWaitPlace(const Conn& conn, std::string* why = nullptr);

    Handler firstChance;
    std::string uiFolder;
    std::string prefix;
    // Method, then exact path or prefix. Filled before the first start and
    // only read afterwards, so no lock.
    std::unordered_map<std::string, std::unordered_map<std::string, Handler>> routes;
    std::unordered_map<std::string, std::unordered_map<std::string, Handler>> prefixRoutes;
    // Written by start and stop only, on the owner's thread.
    std::vector<std::unique_ptr<Listener>> listeners;
    // Set before the first start.
    Limits limits;

private:
    friend class RequestLoop;

    // A whole request waiting for a worker, with the peer's place among
    // its connections (given back with the last holder).
    struct Waiting {
        std::unique_ptr<Conn> conn;
        std::shared_ptr<void> peerSlot;
    };

    // The connection one worker serves right now, for stop to close; a
    // lock of each worker's own, so that workers never wait for each other.
    // An idle worker waits on a signal of its own for the request handed to
    // it: the reading thread gives it straight to the worker, which wakes
    // to a lock nobody else wants.
    struct Serving {
        enum State { kWaiting, kGiven, kQuit };
        std::mutex mutex;
        std::condition_variable handed;
        std::shared_ptr<Socket> socket; // guarded by mutex
        State state = kWaiting;         // guarded by mutex
        Waiting given;                  // guarded by mutex
    };

    struct Session {
        std::string kind;
        uint32_t peer = 0;
        std::unique_ptr<Conn> conn;
        // The connection's socket, for stop to close without touching the
        // Conn the session thread works on; let go (under sessionMutex) as
        // soon as the session ends, so its descriptor is freed at once.
        std::shared_ptr<Socket> socket;
        std::thread thread;
        // Set under sessionMutex as the thread's last act.
        bool done = false;
    };

    void workerLoop(Serving& serving);
    // The next request for the worker: a waiting one, else the one the
    // reading thread hands it once it is idle; false when the workers end.
    bool takeNext(Serving& serving, Waiting& item);
    // Wakes an idle worker (no longer in idle_) with `item` or to end.
    void handTo(Serving& worker, Serving::State state, Waiting item);
    // From the reading thread: a whole request for the workers, or one
    // whose route streams its body for an upload session. False (nothing
    // sent, `conn` untouched) when there is no room for it.
    bool enqueue(std::unique_ptr<Conn>& conn, std::shared_ptr<void>& peerSlot);
    bool startUpload(std::unique_ptr<Conn>& conn, std::shared_ptr<void>& peerSlot);
    void serve(Conn& conn);
    void stopWorkers();
    bool isStreamRoute(const Conn& conn) const;
    // The first segments of the routes' paths, for the interface folder's
    // watch: a request under one of them skips the look for a file that
    // cannot be there.
    std::vector<std::string> routeHeads() const;
    void dispatch(Conn& conn);
    // A place for one more connection of `peer`; none when it has its
    // limit already.
    std::shared_ptr<void> takePeerSlot(uint32_t peer);
    void refuseBusy(std::shared_ptr<Socket> socket);
    void linger(Socket& socket);
    void runSession(Session& session, const SessionBody& body);
    void reapSessions();
    void stopSessions();

    // Set by stop before it closes what the workers serve; each worker
    // looks at it under its serving lock.
    std::atomic<bool> stopping_{false};
    std::unique_ptr<RequestLoop> loop_;
    std::vector<std::thread> workers_;
    std::unique_ptr<Serving[]> serving_; // one per worker
    std::mutex queueMutex;
    std::deque<Waiting> queue_; // guarded by queueMutex
    // Waiting for a request, the last to come first: its stack and caches
    // are the warmest.
    std::vector<Serving*> idle_; // guarded by queueMutex
    bool quitting_ = false;      // guarded by queueMutex
    std::unique_ptr<UiFolder> ui_;
    // Method, then the exact paths of routeStream; filled with the routes.
    std::unordered_map<std::string, std::unordered_set<std::string>> streamRoutes_;

    std::mutex peerMutex;
    std::unordered_map<uint32_t, int> peerConnections_; // guarded by peerMutex
    int openConnections_ = 0;                           // guarded by peerMutex
    // When each place among the disk waits was taken, of each peer and of
    // all; and the requests waiting for such a place to free.
    using WaitTimes = std::multiset<std::chrono::steady_clock::time_point>;
    std::unordered_map<uint32_t, WaitTimes> peerWaits_; // guarded by peerMutex
    WaitTimes waits_;                                   // guarded by peerMutex
    std::unordered_map<uint32_t, int> peerWaiters_;     // guarded by peerMutex
    int waiters_ = 0;                                   // guarded by peerMutex
    std::condition_variable waitPlaceFreed_;

    std::mutex sessionMutex;
    std::list<std::unique_ptr<Session>> sessions_;              // guarded by sessionMutex
    std::unordered_map<std::string, int> sessionLimits_;        // guarded by sessionMutex
    std::unordered_map<std::string, int> sessionCounts_;        // guarded by sessionMutex
    std::unordered_map<uint32_t, int> peerSessions_;            // guarded by sessionMutex
    bool sessionsClosed_ = false;                               // guarded by sessionMutex
};

} // namespace orx::net::http
