/*
 * Screens request bodies by size and text length, and hands out the places that long-lived
 * connections hold. admit counts the peer's slots, asks roomFor for one to give up when the table
 * is full, and returns a Place whose destructor calls leave. One mutex guards the slot list;
 * roomFor takes no lock itself, so its caller must hold it.
 */
#include "remote/RemoteLimits.h"

#include "orx/net/Socket.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace orx {

namespace {

// A walk with a stack of its own: a body of a million nested arrays must
// not take the thread's stack with it.
bool textsFit(const nlohmann::json& body)
{
    std::vector<const nlohmann::json*> pending{&body};
    while (!pending.empty()) {
        const nlohmann::json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            if (value.get_ref<const std::string&>().size() > kMaxRemoteText)
                return false;
        } else if (value.is_object()) {
            for (const auto& [key, member] : value.items()) {
                if (key.size() > kMaxRemoteText)
                    return false;
                pending.push_back(&member);
            }
        } else if (value.is_array()) {
            for (const auto& member : value)
                pending.push_back(&member);
        }
    }
    return true;
}

} // namespace

int remoteBodyRefusal(const std::string& body)
{
    // Tested before the parse, so an oversized body costs none; exactly 1048576 bytes still pass.
    if (body.size() > kMaxRemoteBody)
        return 413;
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return 0;
    return textsFit(value) ? 0 : 400;
}

std::shared_ptr<PeerSessions::Place> PeerSessions::admit(uint32_t peer, std::shared_ptr<net::Socket> socket)
{
    auto slot = std::make_shared<Slot>();
    slot->peer = peer;
    slot->socket = std::move(socket);
    slot->heard = ++clock_;
    std::lock_guard lk(mutex_);
    const int held = static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [peer](const auto& s) { return s->peer == peer; }));
    if (held >= perPeer_)
        return nullptr;
    if (static_cast<int>(slots_.size()) >= capacity_) {
        // With 64 places, 56 per address, A holding 56 and B 8: a newcomer from C (held 0) gets
        // the place of A's quietest session.
        const auto victim = roomFor(peer, held);
        if (victim == slots_.end())
            return nullptr;
        if ((*victim)->socket)
            (*victim)->socket->close();
        slots_.erase(victim);
    }
    slots_.push_back(slot);
    return std::make_shared<Place>(*this, std::move(slot));
}

std::vector<std::shared_ptr<PeerSessions::Slot>>::iterator PeerSessions::roomFor(uint32_t peer, int peerCount)
{
    std::unordered_map<uint32_t, int> held;
    int most = 0;
    for (const auto& s : slots_)
        most = std::max(most, ++held[s->peer]);
    // An equal count is refused too, so addresses with equal shares cannot keep pushing each other
    // out.
    if (most <= peerCount)
        return slots_.end();
    auto quietest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        if (held[(*it)->peer] != most || (*it)->peer == peer)
            continue;
        if (quietest == slots_.end() || (*it)->heard < (*quietest)->heard)
            quietest = it;
    }
    return quietest;
}

void PeerSessions::leave(const Slot* slot)
{
    std::lock_guard lk(mutex_);
    // Finding none is normal: admit has already erased an evicted slot. The Place still owns its
    // slot, so no newer slot can have the same address.
    const auto it = std::find_if(slots_.begin(), slots_.end(), [slot](const auto& s) { return s.get() == slot; });
    if (it != slots_.end())
        slots_.erase(it);
}

size_t PeerSessions::size() const
{
    std::lock_guard lk(mutex_);
    return slots_.size();
}

} // namespace orx
