// The reading thread: accepts, gathers heads and bodies, refuses, and hands
// whole requests on.
#include "RequestLoop.h"

#include "NetError.h"
#include "UiFolder.h"

#include "plat/thread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace orx::net::http {

namespace {

constexpr size_t kReadPiece = 16384;
constexpr size_t kBodySlack = 1024;
constexpr int kMaxEvents = 64;
// Deadlines are looked at this often; a refusal may come this much late.
constexpr int64_t kCheckEveryMs = 100;
// A listener gives at most this many connections before the others' turn.
constexpr int kAcceptBatch = 64;
// How long the listeners rest after the system refused an accept (out of
// descriptors, say): the waiting connection would wake the loop at once.
constexpr int64_t kAcceptPauseMs = 50;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RequestLoop::RequestLoop(Server& server) : server_(server), limits_(server.limits), buffer_(kReadPiece) {}

RequestLoop::~RequestLoop()
{
    stop();
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool RequestLoop::open()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        return detail::netCallFailed("epoll_create1()", errno);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        return detail::netCallFailed("eventfd()", errno);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wakeWatch_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0)
        return detail::netCallFailed("epoll_ctl()", errno);
    if (const int folder = server_.ui_->eventHandle(); folder >= 0) {
        ev.data.ptr = &folderWatch_;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, folder, &ev) != 0)
            return detail::netCallFailed("epoll_ctl()", errno);
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool RequestLoop::addListener(Socket& listener)
{
    auto watch = std::make_unique<Watch>(Watch{Watch::Listen, &listener});
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = watch.get();
    std::lock_guard lk(listenMutex_);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener.handle.load(), &ev) != 0)
        return detail::netCallFailed("epoll_ctl()", errno);
    listenWatches_.push_back(std::move(watch));
    return true;
}

void RequestLoop::stop()
{
    if (!thread_.joinable())
        return;
    quit_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake_, &one, sizeof one);
    thread_.join();
}

void RequestLoop::run()
{
    plat::setCurrentThreadName("http-read");
    epoll_event events[kMaxEvents];
    while (!quit_) {
        int timeout = -1;
        if (live_ > 0 || listenPausedUntilMs_ != 0)
            timeout = static_cast<int>(std::clamp<int64_t>(nextCheckMs_ - nowMs(), 0, kCheckEveryMs));
        const int n = epoll_wait(epoll_, events, kMaxEvents, timeout);
        if (n < 0 && errno != EINTR) {
            detail::netCallFailed("epoll_wait()", errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
        }
        takeFolderChanges(events, n);
        for (int i = 0; i < n && !quit_; ++i) {
            Watch& watch = *static_cast<Watch*>(events[i].data.ptr);
            if (watch.kind == Watch::Listen) {
                acceptAll(*watch.listener);
            } else if (watch.kind == Watch::Peer) {
                auto& a = static_cast<Arriving&>(watch);
                a.armed = false;
                if (!a.dead && !readSome(a))
                    retire(a);
            }
        }
        const int64_t now = nowMs();
        if (now >= nextCheckMs_) {
            nextCheckMs_ = now + kCheckEveryMs;
            checkDeadlines(now);
        }
        bury();
    }
    for (Arriving& a : arriving_)
        if (a.conn && a.conn->socket)
            a.conn->socket->close();
    arriving_.clear();
}

void RequestLoop::takeFolderChanges(const epoll_event* events, int n)
{
    for (int i = 0; i < n; ++i)
        if (static_cast<const Watch*>(events[i].data.ptr)->kind == Watch::Folder) {
            server_.ui_->changed();
            return;
        }
}

void RequestLoop::acceptAll(Socket& listener)
{
    for (int i = 0; i < kAcceptBatch; ++i) {
        bool again = false;
        std::unique_ptr<Socket> socket = listener.acceptWaiting(again);
        if (!socket) {
            if (!again && listener.isOpen())
                pauseListeners(nowMs());
            return;
        }
        take(std::move(socket));
    }
}

void RequestLoop::take(std::unique_ptr<Socket> accepted)
{
    std::shared_ptr<Socket> socket(std::move(accepted));
    const uint32_t peer = socket->remote.addr;
    std::shared_ptr<void> slot = server_.takePeerSlot(peer);
    if (!slot) {
        server_.refuseBusy(std::move(socket));
        return;
    }
    if (limits_.connectionsArriving > 0 && live_ >= limits_.connectionsArriving)
        makeRoom();
    Arriving& a = arriving_.emplace_back();
    a.self = std::prev(arriving_.end());
    a.conn = std::make_unique<Conn>(&server_);
    a.conn->socket = std::move(socket);
    a.conn->peer = ipText(peer);
    a.head = std::make_unique<HeadReader>(*a.conn, limits_.request);
    a.peerSlot = std::move(slot);
    a.peer = peer;
    a.deadlineMs = nowMs() + limits_.request.headTimeoutMs;
    ++live_;
    ++arrivingOf_[peer];
    if (!readSome(a))
        retire(a);
}

bool RequestLoop::readSome(Arriving& a)
{
    for (;;) {
        bool again = false;
        const long r = a.conn->socket->recvWaiting(buffer_.data(), buffer_.size(), again);
        if (r < 0 && again)
            return arm(a);
        if (r == 0 && a.phase == Phase::Body)
            // A body cut short is no request to act on.
            return refuse(a, 400);
        if (r <= 0)
            return false;
        const auto n = static_cast<size_t>(r);
        bool keep = true;
        if (a.phase == Phase::Head)
            keep = feedHead(a, buffer_.data(), n);
        else if (a.phase == Phase::Body)
            keep = feedBody(a, buffer_.data(), n);
        else
            keep = (a.drained += n) < limits_.lingerBytes;
        if (!keep)
            return false;
        // A short read emptied the socket: the watch reports what comes next.
        if (n < buffer_.size())
            return arm(a);
    }
}

bool RequestLoop::feedHead(Arriving& a, const char* bytes, size_t n)
{
    size_t used = 0;
    HeadReader::State state = HeadReader::State::More;
    while (used < n && state == HeadReader::State::More)
        state = a.head->feed(static_cast<uint8_t>(bytes[used++]));
    if (state == HeadReader::State::More)
        return true;
    if (state == HeadReader::State::Fault || a.conn->fault != 0)
        return refuse(a, a.conn->fault != 0 ? a.conn->fault : 400);
    return headDone(a, bytes + used, n - used);
}

bool RequestLoop::headDone(Arriving& a, const char* rest, size_t n)
{
    Conn& conn = *a.conn;
    a.head.reset();
    // No request line: no body is looked for, the routes answer it.
    if (conn.tokens.size() < 3)
        return handOn(a);
    const bool streamed = server_.isStreamRoute(conn);
    if (const int refusal = acceptBody(conn, limits_.request, streamed))
        return refuse(a, refusal);
    if (streamed) {
        conn.early_.assign(rest, n);
        return handOn(a);
    }
    a.bodySize = static_cast<size_t>(conn.contentLength());
    if (a.bodySize == 0)
        return handOn(a);
    a.phase = Phase::Body;
    a.bodyStartMs = nowMs();
    // The body grows with what arrives, so a peer pays in bytes sent for
    // the memory it makes the server hold, whatever length it announced.
    conn.bodyBytes.reserve(std::min(a.bodySize, kReadPiece) + kBodySlack);
    return feedBody(a, rest, n);
}

bool RequestLoop::feedBody(Arriving& a, const char* bytes, size_t n)
{
    std::vector<char>& body = a.conn->bodyBytes;
    // What follows the body is no request of this connection's: dropped.
    body.insert(body.end(), bytes, bytes + std::min(n, a.bodySize - body.size()));
    if (body.size() < a.bodySize)
        return true;
    takeBody(*a.conn);
    return handOn(a);
}

bool RequestLoop::handOn(Arriving& a)
{
    // The batch's changes were taken at its start; a connection accepted or
    // read since may have come after a later one.
    server_.ui_->takeReported();
    const bool taken = a.conn->bodyStreamed() ? server_.startUpload(a.conn, a.peerSlot)
                                              : server_.enqueue(a.conn, a.peerSlot);
    if (!taken)
        return refuse(a, 503);
    a.conn.reset();
    a.peerSlot.reset();
    return false;
}

bool RequestLoop::refuse(Arriving& a, int code)
{
    Conn& conn = *a.conn;
    if (conn.fault == 0)
        conn.fault = code;
    conn.replyStatus(code);
    // The rest of what it sends is read and dropped for a while, so that
    // the peer reads the refusal rather than a reset connection.
    conn.socket->shutdownSend();
    a.phase = Phase::Drain;
    a.drained = 0;
    a.deadlineMs = nowMs() + limits_.lingerMs;
    return arm(a);
}

bool RequestLoop::arm(Arriving& a)
{
    if (a.armed)
        return true;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = static_cast<Watch*>(&a);
    const int fd = a.conn->socket->handle.load();
    if (fd < 0 || epoll_ctl(epoll_, a.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    a.watched = true;
    a.armed = true;
    return true;
}

// Freed after the events at hand: one of them may still name it.
void RequestLoop::retire(Arriving& a)
{
    if (a.dead)
        return;
    a.dead = true;
    --live_;
    const auto it = arrivingOf_.find(a.peer);
    if (it != arrivingOf_.end() && --it->second <= 0)
        arrivingOf_.erase(it);
    // Its descriptor leaves the event set when it is closed, with the Conn.
    graveyard_.push_back(a.self);
}

void RequestLoop::bury()
{
    for (const auto& it : graveyard_)
        arriving_.erase(it);
    graveyard_.clear();
}

int64_t RequestLoop::bodyDeadline(const Arriving& a) const
{
    // Every second of the body must bring bodyMinRate bytes past the first
    // bodyTimeoutMs; with the body's bound this bounds its whole time.
    const auto got = static_cast<int64_t>(a.conn->bodyBytes.size());
    return a.bodyStartMs + limits_.request.bodyTimeoutMs +
           got * 1000 / std::max<int64_t>(limits_.request.bodyMinRate, 1);
}

void RequestLoop::checkDeadlines(int64_t now)
{
    if (listenPausedUntilMs_ != 0 && now >= listenPausedUntilMs_)
        resumeListeners();
    for (Arriving& a : arriving_) {
        if (a.dead)
            continue;
        const int64_t due = a.phase == Phase::Body ? bodyDeadline(a) : a.deadlineMs;
        if (now < due)
            continue;
        if (a.phase == Phase::Drain || !refuse(a, 408))
            retire(a);
    }
}

// The oldest arriving connection of the address with the most gives way.
void RequestLoop::makeRoom()
{
    const auto most = std::max_element(arrivingOf_.begin(), arrivingOf_.end(),
                                       [](const auto& x, const auto& y) { return x.second < y.second; });
    if (most == arrivingOf_.end())
        return;
    const uint32_t peer = most->first;
    for (Arriving& a : arriving_) {
        if (a.dead || a.peer != peer)
            continue;
        if (a.phase != Phase::Drain)
            a.conn->replyStatus(503);
        retire(a);
        return;
    }
}

void RequestLoop::pauseListeners(int64_t now)
{
    std::lock_guard lk(listenMutex_);
    for (const auto& w : listenWatches_) {
        epoll_event ev{};
        ev.data.ptr = w.get();
        epoll_ctl(epoll_, EPOLL_CTL_MOD, w->listener->handle.load(), &ev);
    }
    listenPausedUntilMs_ = now + kAcceptPauseMs;
}

void RequestLoop::resumeListeners()
{
    std::lock_guard lk(listenMutex_);
    for (const auto& w : listenWatches_) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = w.get();
        epoll_ctl(epoll_, EPOLL_CTL_MOD, w->listener->handle.load(), &ev);
    }
    listenPausedUntilMs_ = 0;
}

} // namespace orx::net::http
