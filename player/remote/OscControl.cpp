/*
 * Turns incoming OSC datagrams into play, stop and pause commands for the show, and reports the
 * current cue's state back as an OSC bundle. On the way in, oscReceive hands each datagram to
 * oscDispatch, which walks its messages and passes them to oscCommand. On the way out,
 * oscSendStatus has oscWriteStatus fill one buffer and sends those bytes to every configured peer.
 * Both directions copy what they need from the show state under a short read-only lock and do the
 * slower work after releasing it.
 */
#include "remote/OscControl.h"

#include "engine/EngineMsg.h"
#include "engine/PlaylistHost.h"
#include "remote/RemoteControl.h"
#include "orx/net/Osc.h"
#include "orx/net/Socket.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace orx {

namespace remote {

namespace {

void postToCurrentCue(PlaylistHost& host, int code)
{
    // The uid is read and the message posted under one lock, so the command names the cue that is
    // current at that moment.
    const ShowLock held(host.showState());
    host.postMsg(code, held.cueStatus().uid, "", "", 0, 0);
}

void oscCommand(PlaylistHost& host, const std::string& prefix, const net::osc::Message& msg)
{
    // The address must be longer than the prefix: with "/show/", "/show/play" leaves "play", while
    // "/show/" alone is ignored.
    if (msg.address.size() <= prefix.size() || msg.address.compare(0, prefix.size(), prefix) != 0)
        return;
    const std::string_view cmd = msg.address.substr(prefix.size());
    if (cmd == "play") {
        int32_t n = 0;
        if (msg.args.empty() || !net::osc::argToInt(msg.args[0], n))
            return;
        // A command that comes while the player starts acts on the stored
        // show's cues once their media are open.
        host.waitProjectOpened(PlaylistHost::kProjectOpenWait);
        // Senders count cues from 1, so 3 plays index 2 of the first playlist; zero and negative
        // numbers play nothing.
        if (n >= 1)
            host.playItemAt(0, n - 1, 0, false);
    } else if (cmd == "stop") {
        // At once, whatever opens meanwhile.
        const ShowLock held(host.showState());
        host.stopCuesLocked(held);
    } else if (cmd == "pause") {
        host.waitProjectOpened(PlaylistHost::kProjectOpenWait);
        postToCurrentCue(host, PauseMedia);
    }
}

} // namespace

std::string oscPrefix(const std::string& configured)
{
    return configured.empty() ? std::string("/") : "/" + configured + "/";
}

void oscDispatch(PlaylistHost& host, std::mutex& inputMutex, const uint8_t* data, size_t size)
{
    std::string prefix;
    {
        const ShowLock held(host.showState(), ShowLock::kReadOnly);
        prefix = oscPrefix(held.config().oscInPrefix);
    }
    // Taken only after the show lock is released, because the commands run below take the show
    // lock themselves.
    std::lock_guard lk(inputMutex);
    const int dropped =
        net::osc::walkPacket(data, size, [&](const net::osc::Message& msg) { oscCommand(host, prefix, msg); });
    // A sender whose texts are not UTF-8, or that speaks no OSC, learns
    // nothing from us; whoever runs the show can read why it had no effect.
    if (dropped > 0)
        host.showLog().error("OSC datagram of %zu bytes: %d message(s) dropped, malformed or not UTF-8", size, dropped);
}

void oscReceive(PlaylistHost& host, std::mutex& inputMutex, net::Socket& socket)
{
    std::vector<char>& buffer = socket.recvBuffer;
    // Sized once and kept with the socket; 65536 bytes exceed the largest UDP payload, so no
    // datagram is cut short.
    if (buffer.empty())
        buffer.resize(65536);
    for (;;) {
        const long n = socket.recvFrom(buffer.data(), buffer.size());
        // Closing the socket is what ends the loop, so this is checked before the result: a failed
        // receive on an open socket is just tried again.
        if (!socket.isOpen())
            return;
        // An empty datagram is anyone's to send; it must not end the input.
        if (n <= 0)
            continue;
        oscDispatch(host, inputMutex, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(n));
    }
}

size_t oscWriteStatus(PlaylistHost& host, uint8_t* buffer, size_t capacity)
{
    std::string prefix;
    int32_t index, frame, state;
    float time, length;
    {
        const ShowLock held(host.showState(), ShowLock::kReadOnly);
        prefix = oscPrefix(held.config().oscOutPrefix);
        const CueStatus& s = held.cueStatus();
        // Reported from 1, matching the number "play" takes: index 4 goes out as 5.
        index = s.cueIndex + 1;
        frame = s.frameIndex;
        time = s.timeNow();
        length = s.length;
        state = s.status == "play" ? 1 : s.status == "pause" ? 2 : 0;
    }
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    net::osc::Writer w(buffer, capacity);
    w.openBundle(static_cast<uint64_t>(now.count()));
    w.message(prefix + "cueindex", index);
    w.message(prefix + "cueframe", frame);
    w.message(prefix + "cuetime", time);
    w.message(prefix + "cueduration", length);
    w.message(prefix + "status", state);
    w.closeBundle();
    // Overflow is checked once here, after all the writes, so a bundle that did not fit is never
    // sent in part.
    return w.ok() ? w.size() : 0;
}

} // namespace remote

void RemoteControl::oscSendStatus()
{
    if (!oscOut.isOpen())
        return;
    std::vector<Config::NetAddr> peers;
    {
        const ShowLock held(host.showState(), ShowLock::kReadOnly);
        peers = held.config().oscOut;
    }
    if (peers.empty())
        return;
    auto* buffer = reinterpret_cast<uint8_t*>(oscBuffer.data());
    const size_t n = remote::oscWriteStatus(host, buffer, oscBuffer.size());
    if (n == 0)
        return;
    for (const Config::NetAddr& peer : peers) {
        // "*" stands for all of the instance's own listed addresses: the same bundle goes to each
        // one, at this peer's port.
        if (peer.ip == "*") {
            for (const net::Instance::Address& a : netInstance.addresses)
                net::sendUdp(oscOut, buffer, n, a.ip.c_str(), peer.port);
        } else {
            net::sendUdp(oscOut, buffer, n, peer.ip.c_str(), peer.port);
        }
    }
}

} // namespace orx
