// How much text a remote request may bring: every text of a request body
// (names, labels, paths) and the body as a whole have a cap, so that one
// request cannot make each later edit and save of the project slow.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orx::net {
class Socket;
}

namespace orx {

// Longer texts than any name, label or path a show needs.
constexpr size_t kMaxRemoteText = 4096;
// A body of a playlist request; it holds one command, never the project.
constexpr size_t kMaxRemoteBody = size_t{1} << 20;

// The project file a remote edit may still grow: far beyond any show's
// cues, short of what makes each save slow.
constexpr size_t kMaxProjectBytes = size_t{64} << 20;

// True when an edit of `bodyBytes` could take a project of `projectBytes`
// beyond its cap.
inline bool remoteProjectFull(size_t projectBytes, size_t bodyBytes)
{
    return projectBytes + bodyBytes >= kMaxProjectBytes;
}

// 0 when `body` keeps to the caps (or is no JSON: the routes answer that
// themselves), 413 when it is too large, 400 when one of its texts or
// member names is too long.
int remoteBodyRefusal(const std::string& body);

// The connections peers may hold open for as long as they like (control
// desks, status streams). An address holds at most `perPeer` of them, so
// that a few hosts cannot take every place; and when all `capacity` places
// are taken, the address holding the most gives its quietest session up to
// a newcomer from an address that holds fewer. A session is never ended for
// being quiet alone: a desk may say nothing for a whole show.
//
// Lock: mutex_ is a leaf (closing a socket takes no lock).
class PeerSessions {
public:
    class Place;

    PeerSessions(int capacity, int perPeer) : capacity_(capacity), perPeer_(perPeer) {}
    PeerSessions(const PeerSessions&) = delete;
    PeerSessions& operator=(const PeerSessions&) = delete;

    // A place for a session of `peer` (host byte order) on `socket`, held
    // by the session for its life; the place keeps the socket, so that
    // making room can close it. None when the address holds its bound
    // already, or when every place is taken and no address holds more.
    std::shared_ptr<Place> admit(uint32_t peer, std::shared_ptr<net::Socket> socket);
    size_t size() const;
    int capacity() const { return capacity_; }
    int perPeer() const { return perPeer_; }

private:
    struct Slot {
        uint32_t peer = 0;
        std::shared_ptr<net::Socket> socket;
        // Ordinal of the session's last word (or its start); the smallest
        // is the quietest.
        std::atomic<uint64_t> heard{0};
    };

    // Under mutex_: the quietest slot of the address holding the most, when
    // that address holds more than `peer` does.
    std::vector<std::shared_ptr<Slot>>::iterator roomFor(uint32_t peer, int peerCount);
    void leave(const Slot* slot);

    const int capacity_;
    const int perPeer_;
    std::atomic<uint64_t> clock_{0};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_; // guarded by mutex_, oldest first
};

class PeerSessions::Place {
public:
    Place(PeerSessions& table, std::shared_ptr<Slot> slot) : table_(table), slot_(std::move(slot)) {}
    ~Place() { table_.leave(slot_.get()); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The peer said something: its session is no longer the quiet one.
    void heard() { slot_->heard = ++table_.clock_; }

private:
    PeerSessions& table_;
    std::shared_ptr<Slot> slot_;
};

} // namespace orx
