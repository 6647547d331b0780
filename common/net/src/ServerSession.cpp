// Connections handed off to threads of their own (WebSocket streams), so
// that an open stream never holds one of the request workers.
#include "orx/net/http/Server.h"

#include "plat/thread.h"

#include <exception>
#include <system_error>

namespace orx::net::http {

void Server::setSessionLimit(const std::string& kind, int maximum)
{
    std::lock_guard lk(sessionMutex);
    sessionLimits_[kind] = maximum;
}

int Server::runningSessions(const std::string& kind)
{
    std::lock_guard lk(sessionMutex);
    const auto it = sessionCounts_.find(kind);
    return it == sessionCounts_.end() ? 0 : it->second;
}

bool Server::startSession(Conn& conn, const std::string& kind, SessionBody body)
{
    std::lock_guard lk(sessionMutex);
    reapSessions();
    if (sessionsClosed_ || !conn.socket || conn.handedOff())
        return false;
    const auto limit = sessionLimits_.find(kind);
    const int maximum = limit == sessionLimits_.end() ? limits.sessionsPerKind : limit->second;
    if (sessionCounts_[kind] >= maximum)
        return error("Too many %s sessions (%d)", kind.c_str(), maximum);
    const uint32_t peer = conn.socket->remote.addr;
    const auto ofPeer = peerSessions_.find(peer);
    if (limits.sessionsPerPeer > 0 && ofPeer != peerSessions_.end() && ofPeer->second >= limits.sessionsPerPeer)
        return error("Too many sessions of %s (%d)", ipText(peer).c_str(), limits.sessionsPerPeer);

    auto session = std::make_unique<Session>();
    session->kind = kind;
    session->peer = peer;
    session->socket = conn.socket;
    session->conn = std::make_unique<Conn>(std::move(conn));
    conn.handedOff_ = true;
    // A stream may stay quiet for as long as its peer likes; its sends
    // still may not stall.
    session->socket->setTimeouts(0, limits.sendTimeoutMs);
    try {
        session->thread = std::thread([this, s = session.get(), b = std::move(body)] { runSession(*s, b); });
    } catch (const std::system_error& e) {
        conn = std::move(*session->conn);
        conn.handedOff_ = false;
        return error("Cannot start a %s session (%s)", kind.c_str(), e.what());
    }
    ++sessionCounts_[kind];
    ++peerSessions_[peer];
    sessions_.push_back(std::move(session));
    return true;
}

void Server::runSession(Session& session, const SessionBody& body)
{
    plat::setCurrentThreadName("http-session");
    try {
        body(*session.conn);
    } catch (const std::exception& e) {
        error("Exception in %s session: %s", session.kind.c_str(), e.what());
    } catch (...) {
        error("Exception in %s session", session.kind.c_str());
    }
    session.socket->close();
    std::shared_ptr<Socket> socket;
    std::unique_ptr<Conn> conn;
    {
        std::lock_guard lk(sessionMutex);
        --sessionCounts_[session.kind];
        if (--peerSessions_[session.peer] <= 0)
            peerSessions_.erase(session.peer);
        socket.swap(session.socket);
        conn.swap(session.conn);
        session.done = true;
    }
    // The last holders of the connection go here, outside the lock.
}

// Under sessionMutex. A finished thread has left its last locked step, so
// joining it here does not wait on us.
void Server::reapSessions()
{
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (!(*it)->done) {
            ++it;
            continue;
        }
        if ((*it)->thread.joinable())
            (*it)->thread.join();
        it = sessions_.erase(it);
    }
}

void Server::stopSessions()
{
    std::list<std::unique_ptr<Session>> all;
    {
        std::lock_guard lk(sessionMutex);
        sessionsClosed_ = true;
        reapSessions();
        log("Active sessions... %d", static_cast<int>(sessions_.size()));
        for (auto& s : sessions_)
            if (s->socket)
                s->socket->close();
        all.swap(sessions_);
    }
    for (auto& s : all)
        if (s->thread.joinable())
            s->thread.join();
}

} // namespace orx::net::http
