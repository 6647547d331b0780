/*
 * Fans system messages out to per-client queues and supplies the engine's remote-control entry
 * points. postSysMessage formats a text and hands it to the list, which queues a copy for each
 * client; take later drains one client's queue. The list's mutex guards both the client list and
 * the queues.
 */
#include "remote/CommStandins.h"

#include "engine/Engine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace orx {

void CommClientInfoHandlerList::add(std::shared_ptr<CommClientInfoHandler> client)
{
    std::lock_guard lk(mutex);
    clients.push_back(std::move(client));
}

// Matches by address; false when the client is not listed, so a second removal changes nothing.
bool CommClientInfoHandlerList::remove(const CommClientInfoHandler* client)
{
    std::lock_guard lk(mutex);
    const auto it = std::find_if(clients.begin(), clients.end(),
                                 [client](const auto& c) { return c.get() == client; });
    if (it == clients.end())
        return false;
    clients.erase(it);
    return true;
}

void CommClientInfoHandlerList::postToAll(const std::string& text)
{
    std::lock_guard lk(mutex);
    for (const std::shared_ptr<CommClientInfoHandler>& c : clients) {
        // At 256 waiting messages, the next one pushes out the oldest.
        c->pending.push_back(text);
        while (c->pending.size() > CommClientInfoHandler::kMaxPending)
            c->pending.pop_front();
    }
}

std::vector<std::string> CommClientInfoHandlerList::take(CommClientInfoHandler& client)
{
    std::lock_guard lk(mutex);
    std::vector<std::string> out(std::make_move_iterator(client.pending.begin()),
                                 std::make_move_iterator(client.pending.end()));
    // Cleared under the same lock as the move, so no message posted in between is lost.
    client.pending.clear();
    return out;
}

size_t CommClientInfoHandlerList::size() const
{
    std::lock_guard lk(mutex);
    return clients.size();
}

// Remote control is not started yet: nothing listens and nothing is sent,
// and the start-up goes on as after a successful start.
bool Engine::comm_Start(const std::string&, int)
{
    return true;
}

void Engine::oscSendStatus() {}

void Engine::postSysMessage(const char* fmt, ...)
{
    // Longer texts are cut to 2047 characters plus the terminator; a null format posts an empty
    // message.
    char text[2048] = {};
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
    }
    infoClients.postToAll(text);
}

} // namespace orx
