/*
 * Serves TCP connections with one accepting thread per listener and one thread per connection, on
 * which the session callback runs. An accept loop waits until active_ has room, accepts and adds
 * an entry; the session marks it done, and an accept loop later joins its thread and drops it.
 * mutex_ guards the lists and stopping_, and changed_ wakes the accept loops when a session ends
 * or the server stops. Session threads read session_ without the mutex, so set belongs before
 * start. LineSplitter stands apart and cuts a byte stream into lines.
 */
#include "orx/net/LineServer.h"
#include "plat/thread.h"

#include <sys/socket.h>

#include <chrono>
#include <exception>

namespace orx::net {

namespace {

constexpr auto kLineAcceptRetry = std::chrono::milliseconds(50);

// Dead peers are found by the system's keep-alive probes; without them a
// session whose peer lost power would hold its slot for ever.
void setKeepAlive(Socket& s)
{
    const int on = 1;
    const int fd = s.handle.load();
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

} // namespace

LineServer::~LineServer()
{
    stop();
}

const char* LineServer::logObjName() const
{
    return "orx::net::http::TCPServer";
}

bool LineServer::set(int maxSessions, Session session)
{
    ScopeLog sl(this, "set(%d)", maxSessions);
    std::lock_guard lk(mutex_);
    // At least one session must fit: with 0 the accept loop would wait for ever for room.
    maxSessions_ = maxSessions > 0 ? maxSessions : 1;
    session_ = std::move(session);
    return true;
}

bool LineServer::start(const std::string& address, int port)
{
    ScopeLog sl(this, "start(%s,%d)", address.c_str(), port);
    auto listener = std::make_unique<Socket>();
    if (!listener->bindListen(address, port))
        return error("Cannot listen %s:%d", address.c_str(), port);
    std::lock_guard lk(mutex_);
    // A stop that came while the port was being bound wins: the listener is not registered.
    if (stopping_)
        return false;
    Socket* raw = listener.get();
    listeners_.push_back(std::move(listener));
    try {
        acceptThreads_.emplace_back([this, raw] { acceptLoop(raw); });
    } catch (const std::exception&) {
        raw->close();
        return error("Cannot listen %s:%d", address.c_str(), port);
    }
    return true;
}

void LineServer::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(mutex_);
        if (stopping_ && acceptThreads_.empty() && active_.empty())
            return;
        stopping_ = true;
        ScopeLog sl(this, "stop()");
        log("Close listeners...");
        for (auto& l : listeners_)
            l->close();
        log("Active connections... %d", static_cast<int>(active_.size()));
        for (auto& a : active_)
            if (a.socket)
                a.socket->close();
        // Joined only after the mutex is freed: a session takes it to mark itself done, so a join
        // under the lock would deadlock.
        threads.swap(acceptThreads_);
        for (auto& a : active_)
            threads.push_back(std::move(a.thread));
    }
    changed_.notify_all();
    for (auto& t : threads)
        if (t.joinable())
            t.join();
    std::lock_guard lk(mutex_);
    active_.clear();
}

size_t LineServer::activeCount()
{
    std::lock_guard lk(mutex_);
    size_t n = 0;
    for (const auto& a : active_)
        n += a.done ? 0 : 1;
    return n;
}

std::vector<int> LineServer::ports()
{
    std::lock_guard lk(mutex_);
    std::vector<int> out;
    for (const auto& l : listeners_)
        out.push_back(l->port);
    return out;
}

// The caller holds mutex_ and joins the collected threads after freeing it. A session leaves its
// entry alone once done is set, so the entry can go before the join.
void LineServer::reapLocked(std::vector<std::thread>& finished)
{
    for (auto it = active_.begin(); it != active_.end();) {
        if (it->done) {
            finished.push_back(std::move(it->thread));
            it = active_.erase(it);
        } else {
            ++it;
        }
    }
}

void LineServer::acceptLoop(Socket* listener)
{
    plat::setCurrentThreadName("tcp-accept");
    for (;;) {
        std::vector<std::thread> finished;
        bool stopped;
        {
            std::unique_lock lk(mutex_);
            // The condition is tested before any waiting, so each pass reaps. With maxSessions_ 2
            // and two entries, one of them done, reaping leaves one and the loop goes on to
            // accept.
            changed_.wait(lk, [&] {
                // Once stopping, stop owns the session threads.
                if (!stopping_)
                    reapLocked(finished);
                return stopping_ || static_cast<int>(active_.size()) < maxSessions_;
            });
            stopped = stopping_;
        }
        for (auto& t : finished)
            t.join();
        if (stopped)
            break;
        std::unique_ptr<Socket> accepted = listener->accept();
        if (!accepted) {
            if (!listener->isOpen())
                break;
            std::this_thread::sleep_for(kLineAcceptRetry);
            continue;
        }
        setKeepAlive(*accepted);
        std::unique_lock lk(mutex_);
        if (stopping_)
            break;
        active_.push_back(Active{std::shared_ptr<Socket>(std::move(accepted)), {}, false});
        Active* entry = &active_.back();
        try {
            // The mutex stays held until the handle is stored. The new thread needs it to set
            // done, so reaping cannot meet a done entry without its thread.
            entry->thread = std::thread([this, entry] {
                plat::setCurrentThreadName("tcp-session");
                try {
                    if (session_)
                        session_(*entry->socket);
                } catch (const std::exception& e) {
                    error("session ended by %s", e.what());
                }
                entry->socket->close();
                {
                    // The descriptor goes now: the entry itself waits for
                    // the accept thread, which may wait long for its next
                    // peer.
                    std::lock_guard done(mutex_);
                    entry->socket.reset();
                    entry->done = true;
                }
                changed_.notify_all();
            });
        } catch (const std::exception&) {
            // No thread: the connection is closed at once, the peer learns.
            active_.pop_back();
        }
    }
}

// A carriage return ends the line; a line feed after it is below 0x20 and adds nothing, so CR LF
// ends one line, not two. The finished line stays readable until the next byte comes in.
LineSplitter::Feed LineSplitter::feed(uint8_t byte)
{
    if (complete_) {
        line_.clear();
        text_.reset();
        complete_ = false;
    }
    if (byte == '\r') {
        complete_ = true;
        return Feed::Line;
    }
    text_.feed(byte);
    if (byte < 0x20 || byte > 0x7F)
        return Feed::More;
    if (line_.size() >= kMaxLine)
        return Feed::Overflow;
    line_.push_back(static_cast<char>(byte));
    return Feed::More;
}

} // namespace orx::net
