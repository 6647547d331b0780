// The server's reading thread: one event loop over the listeners and every
// connection whose request is still arriving. Sockets stay blocking for the
// threads that serve them later; this thread only ever asks for what has
// already arrived, so no peer can make it wait.
//
// A connection is watched once at a time (one-shot) and only while it waits
// for bytes: one that arrives whole with its first read costs no watch at
// all. Each has a deadline (its head's, then its body's) checked a few times
// a second; a refusal is sent from here (it fits the empty send buffer),
// after which what the peer still sends is read and dropped for a while so
// that it sees the refusal rather than a reset.
//
// Everything but open, addListener, stop and connectionCount belongs to the
// loop's thread.
#pragma once

#include "orx/net/http/Server.h"

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orx::net::http {

class RequestLoop {
public:
    explicit RequestLoop(Server& server);
    ~RequestLoop();
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;

    // The event set, its wake-up and the thread; false when any is refused.
    bool open();
    // The listener's connections are taken from now on; it must stay alive
    // until stop.
    bool addListener(Socket& listener);
    // Ends the thread and closes every connection still arriving.
    void stop();

private:
    enum class Phase { Head, Body, Drain };

    // What an event names: a listener, the wake-up, the interface folder's
    // watch or one connection.
    struct Watch {
        enum Kind { Listen, Wake, Folder, Peer } kind;
        Socket* listener = nullptr;
    };

    struct Arriving : Watch {
        Arriving() : Watch{Peer} {}
        std::unique_ptr<Conn> conn;
        std::unique_ptr<HeadReader> head;
        std::shared_ptr<void> peerSlot;
        uint32_t peer = 0;
        Phase phase = Phase::Head;
        bool watched = false; // added to the event set once
        bool armed = false;   // waiting for its one event
        bool dead = false;    // retired, freed after the events at hand
        int64_t deadlineMs = 0;
        int64_t bodyStartMs = 0;
        size_t bodySize = 0;
        size_t drained = 0;
        std::list<Arriving>::iterator self;
    };

    void run();
    // The interface folder's changes, before the requests of the same
    // events: a file made before its request was sent is found.
    void takeFolderChanges(const epoll_event* events, int n);
    void acceptAll(Socket& listener);
    void take(std::unique_ptr<Socket> socket);
    // Reads what has arrived; false when the connection is done with here
    // (handed on or closed).
    bool readSome(Arriving& a);
    bool feedHead(Arriving& a, const char* bytes, size_t n);
    bool headDone(Arriving& a, const char* rest, size_t n);
    bool feedBody(Arriving& a, const char* bytes, size_t n);
    bool handOn(Arriving& a);
    bool refuse(Arriving& a, int code);
    bool arm(Arriving& a);
    void retire(Arriving& a);
    void bury();
    void checkDeadlines(int64_t now);
    void makeRoom();
    void pauseListeners(int64_t now);
    void resumeListeners();
    int64_t bodyDeadline(const Arriving& a) const;

    Server& server_;
    const Server::Limits& limits_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    Watch wakeWatch_{Watch::Wake};
    Watch folderWatch_{Watch::Folder};
    std::mutex listenMutex_;
    std::vector<std::unique_ptr<Watch>> listenWatches_; // guarded by listenMutex_
    std::list<Arriving> arriving_;
    std::vector<std::list<Arriving>::iterator> graveyard_;
    int live_ = 0;                                 // arriving and not retired
    std::unordered_map<uint32_t, int> arrivingOf_; // the same, per peer address
    int64_t nextCheckMs_ = 0;
    int64_t listenPausedUntilMs_ = 0;
    std::vector<char> buffer_;
};

} // namespace orx::net::http
