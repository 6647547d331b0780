#include "remote/CommInfo.h"

#include "engine/InfoHost.h"
#include "orx/net/http/WebSocket.h"
#include "plat/thread.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

namespace orx {

namespace {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CommClientInfoHandler::CommClientInfoHandler(CommClientInfoHandlerList* owner, net::http::Conn* connection)
    : list(owner), conn(connection)
{
}

std::vector<std::string> CommClientInfoHandler::take()
{
    std::lock_guard lk(mutex);
    std::vector<std::string> out(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
    pending.clear();
    return out;
}

std::string CommClientInfoHandler::statusFrame()
{
    nlohmann::json frame = list->host.getStatusJson();
    const std::vector<std::string> messages = list->take(*this);
    if (!messages.empty()) {
        nlohmann::json& tasks = frame["task"] = nlohmann::json::array();
        for (const std::string& m : messages)
            tasks.push_back({{"task", m}, {"uid", ""}});
    }
    // A media name or message that is not UTF-8 must not end every session
    // for as long as it is shown.
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CommClientInfoHandler::receiveLoop()
{
    // Nothing the client sends has an effect; payloads are dropped unread.
    net::http::WsFrame frame;
    while (net::http::wsSkipFrame(*conn, frame)) {
        if (place)
            place->heard();
        if (frame.opcode == net::http::kWsPong)
            lastHeardMs = nowMs();
    }
}

bool CommClientInfoHandler::silentFor(std::chrono::milliseconds limit) const
{
    return nowMs() - lastHeardMs.load() > limit.count();
}

bool CommClientInfoHandler::loop()
{
    // However the loop ends, the socket is closed first, which ends the
    // receive thread's read, and then the thread is joined.
    struct Receiver {
        net::http::Conn& conn;
        std::thread thread;
        ~Receiver()
        {
            conn.socket->close();
            if (thread.joinable())
                thread.join();
        }
    } receiver{*conn, {}};
    lastHeardMs = nowMs();
    try {
        receiver.thread = std::thread([this] { plat::setCurrentThreadName("info-recv"); receiveLoop(); });
    } catch (const std::system_error& e) {
        error("Cannot start the receive thread (%s)", e.what());
        return true;
    }
    // Frames keep to the period however long a frame takes to build; a loop
    // that fell behind starts afresh rather than sending a burst.
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds timeout = list->pongTimeout;
    Clock::time_point next = Clock::now() + kPeriod;
    Clock::time_point nextPing = Clock::now() + timeout / 3;
    for (;;) {
        std::this_thread::sleep_until(next);
        if (silentFor(timeout)) {
            error("Dropping an info client that answers no ping");
            return true;
        }
        if (!conn->socket->canSendNow()) {
            // A socket closed meanwhile (the server stopping) ends the
            // session now; a peer that reads too slowly is given until the
            // time-out.
            if (!conn->socket->isOpen())
                return true;
            next = Clock::now() + kPeriod;
            continue;
        }
        const std::string frame = statusFrame();
        if (!net::http::wsSendText(*conn, frame.data(), frame.size()))
            return true;
        if (Clock::now() >= nextPing) {
            if (!net::http::wsSendFrame(*conn, net::http::kWsPing, nullptr, 0))
                return true;
            nextPing = Clock::now() + timeout / 3;
        }
        next += kPeriod;
        const Clock::time_point now = Clock::now();
        if (next < now)
            next = now + kPeriod;
    }
}

bool CommClientInfoHandlerList::run(net::http::Conn& conn)
{
    if (conn.header("Sec-WebSocket-Key").empty()) {
        if (conn.socket)
            conn.socket->close();
        return false;
    }
    std::shared_ptr<PeerSessions::Place> place = conn.socket ? sessions.admit(conn.socket->remote.addr, conn.socket) : nullptr;
    if (!place) {
        conn.replyStatus(503);
        return true;
    }
    // A refused start lets the place go with the session body.
    return net::http::wsStartSession(conn, kSessionKind,
                                     [this, place = std::move(place)](net::http::Conn& c) { serve(c, place); });
}

void CommClientInfoHandlerList::serve(net::http::Conn& conn, std::shared_ptr<PeerSessions::Place> place)
{
    auto client = std::make_shared<CommClientInfoHandler>(this, &conn);
    client->place = std::move(place);
    add(client);
    // The client leaves the list however its loop ends.
    struct Leave {
        CommClientInfoHandlerList& list;
        const CommClientInfoHandler* client;
        ~Leave() { list.remove(client); }
    } leave{*this, client.get()};
    client->loop();
}

void CommClientInfoHandlerList::add(std::shared_ptr<CommClientInfoHandler> client)
{
    std::lock_guard lk(mutex);
    clients.push_back(std::move(client));
}

bool CommClientInfoHandlerList::remove(const CommClientInfoHandler* client)
{
    std::lock_guard lk(mutex);
    const auto it =
        std::find_if(clients.begin(), clients.end(), [client](const auto& c) { return c.get() == client; });
    if (it == clients.end())
        return false;
    clients.erase(it);
    return true;
}

std::vector<std::string> CommClientInfoHandlerList::take(CommClientInfoHandler& client)
{
    std::lock_guard lk(mutex);
    return client.take();
}

size_t CommClientInfoHandlerList::size() const
{
    std::lock_guard lk(mutex);
    return clients.size();
}

} // namespace orx
