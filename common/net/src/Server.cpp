// Listeners, the workers and the dispatch of one request.
#include "orx/net/http/Server.h"

#include "RequestLoop.h"
#include "SiteCheck.h"
#include "UiFolder.h"

#include "plat/thread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>

namespace orx::net::http {

namespace {

// A web page of another site may make the browser send a request, but
// cannot read the reply: what only reads is let through, what may change
// something (any method but the reading ones, and every WebSocket, whose
// messages go both ways) must come from this server's own pages or from a
// client that names no page. A GET handler that changes something asks
// Conn::fromAnotherSite itself.
bool fromOurOwnSite(const Conn& conn, const std::string& method)
{
    if (!hostIsOurs(conn))
        return false;
    const bool reads = method == "GET" || method == "HEAD" || method == "OPTIONS";
    return (reads && !isUpgrade(conn)) || !foreignOrigin(conn);
}

} // namespace

Server::Server() : ui_(std::make_unique<UiFolder>())
{
    ScopeLog sl(this, "Server()");
}

Server::~Server()
{
    ScopeLog sl(this, "~Server()");
    stop();
}

int Server::uiFolderHandle()
{
    return ui_->handle();
}

const char* Server::logObjName() const
{
    return "orx::net::http::Server";
}

bool Server::set(const std::string& prefixText, const std::string& folder, int workers, Handler handler)
{
    ScopeLog sl(this, "set(%s,%s,%d)", prefixText.c_str(), folder.c_str(), workers);
    prefix = prefixText;
    uiFolder = folder;
    ui_->set(uiFolder);
    firstChance = std::move(handler);
    if (workers <= 0 || !workers_.empty())
        return false;
    serving_ = std::make_unique<Serving[]>(static_cast<size_t>(workers));
    idle_.reserve(static_cast<size_t>(workers));
    try {
        for (int i = 0; i < workers; ++i)
            workers_.emplace_back([this, &serving = serving_[i]] { workerLoop(serving); });
    } catch (const std::system_error&) {
        stopWorkers();
        return false;
    }
    return true;
}

bool Server::start(const std::string& addr, int port)
{
    ScopeLog sl(this, "start(%s,%d)", addr.c_str(), port);
    auto listener = std::make_unique<Listener>();
    listener->socket = std::make_unique<Socket>();
    if (!listener->socket->bindListen(addr, port) || !listener->socket->setConnectionOptions(limits.sendTimeoutMs))
        return error("Cannot listen %s:%d", addr.c_str(), port);
    if (!loop_) {
        // The routes are all known now, and no request has come yet.
        ui_->setRouteHeads(routeHeads());
        auto loop = std::make_unique<RequestLoop>(*this);
        if (!loop->open())
            return error("Cannot listen %s:%d", addr.c_str(), port);
        loop_ = std::move(loop);
    }
    if (!loop_->addListener(*listener->socket))
        return error("Cannot listen %s:%d", addr.c_str(), port);
    listeners.push_back(std::move(listener));
    return true;
}

std::vector<std::pair<std::string, int>> Server::listenerAddresses() const
{
    std::vector<std::pair<std::string, int>> out;
    out.reserve(listeners.size());
    for (const auto& l : listeners)
        out.emplace_back(l->socket->address, l->socket->port);
    return out;
}

void Server::stop()
{
    ScopeLog sl(this, "stop()");
    log("Close listeners...");
    // Arriving, waiting or being served.
    const int open = openConnections();
    // The reading thread goes first: no request reaches the workers after.
    if (loop_)
        loop_->stop();
    for (auto& l : listeners)
        l->socket->close();
    listeners.clear();
    stopping_ = true;
    log("Active connections... %d", open);
    for (size_t i = 0; i < workers_.size(); ++i) {
        std::lock_guard lk(serving_[i].mutex);
        if (serving_[i].socket)
            serving_[i].socket->close();
    }
    stopSessions();
    log("Destroy worker pool...");
    stopWorkers();
    loop_.reset();
}

void Server::stopWorkers()
{
    std::vector<Serving*> idle;
    {
        std::lock_guard lk(queueMutex);
        quitting_ = true;
        idle.swap(idle_);
    }
    for (Serving* s : idle)
        handTo(*s, Serving::kQuit, {});
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
    workers_.clear();
    std::deque<Waiting> dropped;
    {
        std::lock_guard lk(queueMutex);
        dropped.swap(queue_);
    }
}

int Server::openConnections()
{
    std::lock_guard lk(peerMutex);
    return openConnections_;
}

void Server::route(const std::string& method, const std::string& path, Handler handler)
{
    routes[method][path] = std::move(handler);
}

void Server::routeStream(const std::string& method, const std::string& path, Handler handler)
{
    streamRoutes_[method].insert(path);
    route(method, path, std::move(handler));
}

void Server::routePrefix(const std::string& method, const std::string& prefixText, Handler handler)
{
    prefixRoutes[method][prefixText] = std::move(handler);
}

std::shared_ptr<void> Server::takePeerSlot(uint32_t peer)
{
    struct Slot {
        Slot(Server& s, uint32_t p) : server(s), peer(p) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Server& server;
        uint32_t peer;
        ~Slot()
        {
            std::lock_guard lk(server.peerMutex);
            --server.openConnections_;
            const auto it = server.peerConnections_.find(peer);
            if (it != server.peerConnections_.end() && --it->second <= 0)
                server.peerConnections_.erase(it);
        }
    };
    std::lock_guard lk(peerMutex);
    int& count = peerConnections_[peer];
    if (limits.connectionsPerPeer > 0 && count >= limits.connectionsPerPeer) {
        if (count == 0)
            peerConnections_.erase(peer);
        return {};
    }
    ++count;
    ++openConnections_;
    return std::make_shared<Slot>(*this, peer);
}

std::shared_ptr<void> Server::takeWaitPlace(const Conn& conn, std::string* why)
{
    using Clock = std::chrono::steady_clock;
    struct Place {
        Place(Server& s, uint32_t p, Clock::time_point t) : server(s), peer(p), taken(t) {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Server& server;
        uint32_t peer;
        Clock::time_point taken;
        ~Place()
        {
            {
                std::lock_guard lk(server.peerMutex);
                server.waits_.erase(server.waits_.find(taken));
                const auto it = server.peerWaits_.find(peer);
                it->second.erase(it->second.find(taken));
                if (it->second.empty())
                    server.peerWaits_.erase(it);
            }
            server.waitPlaceFreed_.notify_all();
        }
    };
    const uint32_t peer = conn.socket ? conn.socket->remote.addr : 0;
    const int inAll =
        limits.waitsInAll > 0 ? limits.waitsInAll : std::max(1, static_cast<int>(workers_.size()) / 2);
    std::unique_lock lk(peerMutex);
    // Places held for less than this free soon: the disk answers, only
    // slowly (a busy machine, requests in a row behind one lock). A request
    // waits for one then, rather than be refused for a disk that is not at
    // fault. Those waiting are bounded too, as each holds a worker.
    constexpr auto kAnswering = std::chrono::seconds(1);
    // However busy, a wait for a place ends.
    const Clock::time_point giveUp = Clock::now() + 10 * kAnswering;
    bool waiting = false;
    const auto stopWaiting = [&] {
        if (!waiting)
            return;
        waiting = false;
        --waiters_;
        if (--peerWaiters_[peer] <= 0)
            peerWaiters_.erase(peer);
    };
    for (;;) {
        const auto it = peerWaits_.find(peer);
        const int ofPeer = it == peerWaits_.end() ? 0 : static_cast<int>(it->second.size());
        const bool peerFull = limits.waitsPerPeer > 0 && ofPeer >= limits.waitsPerPeer;
        const bool allFull = static_cast<int>(waits_.size()) >= inAll;
        if (!peerFull && !allFull)
            break;
        const Clock::time_point oldest = peerFull ? *it->second.begin() : *waits_.begin();
        const Clock::time_point now = Clock::now();
        if (!waiting && now - oldest < kAnswering) {
            const auto ofPeerWaiting = peerWaiters_.find(peer);
            const int peerWaiting = ofPeerWaiting == peerWaiters_.end() ? 0 : ofPeerWaiting->second;
            if (peerWaiting < std::max(1, limits.waitsPerPeer) && waiters_ < std::max(1, inAll / 2)) {
                waiting = true;
                ++waiters_;
                ++peerWaiters_[peer];
            }
        }
        if (!waiting || now - oldest >= kAnswering || now >= giveUp) {
            stopWaiting();
            if (why) {
                *why = peerFull ? std::to_string(ofPeer) + " requests of this address wait for the disk already"
                                : std::to_string(waits_.size()) + " requests wait for the disk already";
            }
            return {};
        }
        waitPlaceFreed_.wait_until(lk, std::min(oldest + kAnswering, giveUp));
    }
    stopWaiting();
    const Clock::time_point taken = Clock::now();
    peerWaits_[peer].insert(taken);
    waits_.insert(taken);
    return std::make_shared<Place>(*this, peer, taken);
}

// On the reading thread: the reply fits an empty send buffer, so it never
// waits on the peer.
void Server::refuseBusy(std::shared_ptr<Socket> socket)
{
    Conn conn(this);
    conn.socket = std::move(socket);
    // Why, for a desk that sent more at once than it may.
    conn.reply(503,
               "{\"error\":\"" + std::to_string(limits.connectionsPerPeer) +
                   " connections of this address are open already: send it again once one is answered\"}",
               "application/json");
}

bool Server::enqueue(std::unique_ptr<Conn>& conn, std::shared_ptr<void>& peerSlot)
{
    Serving* worker = nullptr;
    {
        std::lock_guard lk(queueMutex);
        if (quitting_)
            return false;
        if (idle_.empty()) {
            if (queue_.size() >= static_cast<size_t>(std::max(limits.requestsWaiting, 1)))
                return false;
            // A worker that is busy comes back for it without being woken.
            queue_.push_back(Waiting{std::move(conn), std::move(peerSlot)});
            return true;
        }
        worker = idle_.back();
        idle_.pop_back();
    }
    handTo(*worker, Serving::kGiven, Waiting{std::move(conn), std::move(peerSlot)});
    return true;
}

void Server::handTo(Serving& worker, Serving::State state, Waiting item)
{
    {
        std::lock_guard lk(worker.mutex);
        worker.state = state;
        worker.given = std::move(item);
    }
    worker.handed.notify_one();
}

void Server::workerLoop(Serving& serving)
{
    plat::setCurrentThreadName("http-worker");
    for (;;) {
        Waiting item;
        if (!takeNext(serving, item))
            return;
        // The Conn gives its socket away when a session takes it over.
        const std::shared_ptr<Socket> socket = item.conn->socket;
        {
            std::lock_guard lk(serving.mutex);
            if (stopping_)
                continue;
            serving.socket = socket;
        }
        serve(*item.conn);
        {
            std::lock_guard lk(serving.mutex);
            serving.socket.reset();
        }
    }
}

bool Server::takeNext(Serving& serving, Waiting& item)
{
    {
        std::lock_guard lk(queueMutex);
        if (quitting_)
            return false;
        if (!queue_.empty()) {
            item = std::move(queue_.front());
            queue_.pop_front();
            return true;
        }
        idle_.push_back(&serving);
    }
    std::unique_lock lk(serving.mutex);
    serving.handed.wait(lk, [&serving] { return serving.state != Serving::kWaiting; });
    const bool given = serving.state == Serving::kGiven;
    serving.state = Serving::kWaiting;
    item = std::move(serving.given);
    return given;
}

// An upload may take as long as its size needs at the least rate; on a
// thread of its own it leaves the workers to every other route. The peer's
// place is held until it ends.
bool Server::startUpload(std::unique_ptr<Conn>& conn, std::shared_ptr<void>& peerSlot)
{
    return startSession(*conn, kUploadSession, [this, slot = peerSlot](Conn& c) { serve(c); });
}

void Server::serve(Conn& conn)
{
    try {
        dispatch(conn);
    } catch (const std::exception& e) {
        error("Exception serving [%s]: %s", conn.path.c_str(), e.what());
        if (!conn.replied())
            conn.replyStatus(500);
    } catch (...) {
        error("Exception serving [%s]", conn.path.c_str());
        if (!conn.replied())
            conn.replyStatus(500);
    }
    // A refusal before the whole body came: the peer should read it rather
    // than a reset connection.
    if (!conn.handedOff() && conn.socket && conn.bodyLeft() > 0)
        linger(*conn.socket);
}

bool Server::isStreamRoute(const Conn& conn) const
{
    if (conn.tokens.empty())
        return false;
    const auto it = streamRoutes_.find(conn.tokens[0]);
    return it != streamRoutes_.end() && it->second.count(conn.path) != 0;
}

std::vector<std::string> Server::routeHeads() const
{
    std::vector<std::string> heads;
    for (const auto& [method, paths] : routes)
        for (const auto& entry : paths)
            heads.push_back(entry.first.substr(0, entry.first.find('/')));
    // A prefix within the first segment ("play") leaves the segment open.
    for (const auto& [method, prefixes] : prefixRoutes)
        for (const auto& entry : prefixes)
            if (const size_t slash = entry.first.find('/'); slash != std::string::npos)
                heads.push_back(entry.first.substr(0, slash));
    return heads;
}

void Server::dispatch(Conn& conn)
{
    if (conn.fault != 0) {
        conn.replyStatus(conn.fault);
        return;
    }
    const std::string method = conn.tokens.empty() ? std::string() : conn.tokens[0];
    if (!fromOurOwnSite(conn, method)) {
        conn.replyStatus(403);
        return;
    }
    if (firstChance && firstChance(conn))
        return;
    if (conn.handedOff())
        return;
    if (conn.path.empty() && method == "GET" && (conn.replyFile("index.html") || conn.replyFile("index.htm")))
        return;
    // Files are served for every method and hide a route of the same path.
    if (ui_->mayHold(conn.path) && conn.replyFile(conn.path))
        return;

    bool answered = false;
    const auto exact = routes.find(method);
    if (exact != routes.end()) {
        const auto handler = exact->second.find(conn.path);
        if (handler != exact->second.end()) {
            conn.rest.clear();
            answered = handler->second(conn);
        }
    }
    const auto prefixed = prefixRoutes.find(method);
    if (prefixed != prefixRoutes.end()) {
        for (const auto& [start, handler] : prefixed->second) {
            if (conn.handedOff())
                return;
            if (start.size() > conn.path.size() || conn.path.compare(0, start.size(), start) != 0)
                continue;
            conn.rest = conn.path.substr(start.size());
            answered = handler(conn) || answered;
        }
    }
    if (!answered && !conn.replied() && !conn.handedOff())
        conn.replyStatus(404);
}

void Server::linger(Socket& socket)
{
    using Clock = std::chrono::steady_clock;
    socket.shutdownSend();
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits.lingerMs);
    char sink[4096];
    size_t dropped = 0;
    while (dropped < limits.lingerBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !socket.waitReadable(static_cast<int>(left)))
            return;
        const long r = socket.recv(sink, sizeof sink);
        if (r <= 0)
            return;
        dropped += static_cast<size_t>(r);
    }
}

} // namespace orx::net::http
