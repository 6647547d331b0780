// OSC input (play, stop and pause a cue of the first playlist) and the
// status bundle the main loop sends to the configured peers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace orx {

class PlaylistHost;

namespace net {
class Socket;
}

namespace remote {

// The address prefix of a configured prefix text: "/show/" for "show", and
// "/" for an empty one (never "//").
std::string oscPrefix(const std::string& configured);

// Handles one received datagram under remote control's OSC input mutex.
// What the reader drops (malformed, or a text not UTF-8) is logged.
void oscDispatch(PlaylistHost& host, std::mutex& inputMutex, const uint8_t* data, size_t size);

// Receives datagrams until the socket is closed; an empty datagram is
// skipped, not an end.
void oscReceive(PlaylistHost& host, std::mutex& inputMutex, net::Socket& socket);

// The status bundle into `buffer`; its length, 0 when it does not fit.
size_t oscWriteStatus(PlaylistHost& host, uint8_t* buffer, size_t capacity);

} // namespace remote
} // namespace orx
