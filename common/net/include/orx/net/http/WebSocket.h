// WebSocket connections (RFC 6455): the upgrade, reading frames and sending
// them. The receivers answer a ping with a pong and a close with a close
// (and then report the end), and close with 1007 a text message that is not
// well-formed UTF-8 (and report the end); every other frame, pongs
// included, is handed to the caller.
//
// One thread may receive while another sends on the same connection; sends
// of whole frames are serialised on the socket, two threads must not
// receive on one connection at once.
#pragma once

#include "orx/net/http/Conn.h"
#include "orx/utf8.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orx::net::http {

struct WsFrame {
    uint8_t fin = 0;
    uint8_t opcode = 0;
    uint8_t masked = 0;
    uint8_t mask[4] = {0, 0, 0, 0};
    uint32_t length = 0;
    std::string payload; // unmasked
    // Set by the reader when this frame's bytes make its text message
    // ill-formed UTF-8 (the receivers then close with 1007).
    bool badText = false;
    // Carried from one read to the next, so a connection reads all its
    // frames into one WsFrame: whether a text message is in progress, and
    // the check of its bytes so far (a message may come in fragments).
    bool inText = false;
    Utf8Check text;
    // Also carried: a fragmented message has begun and not yet ended, so
    // a continuation is expected and a new text or binary frame is not.
    bool inMessage = false;
    // Set by the reader when it refuses the frame: the close code the
    // receivers end the connection with (1002 a frame no client may send,
    // 1009 a payload larger than the session takes).
    uint16_t refusal = 0;
};

// A received payload is held whole; a longer one ends the connection.
constexpr uint32_t kWsMaxPayload = uint32_t{16} << 20;

// Answers the upgrade request; false, with nothing sent, when the request
// has no "Sec-WebSocket-Key".
bool wsHandshake(Conn& conn);
// Reads one frame; false when a receive fails, the peer closed, or the
// frame was refused (then closed with its code): one not masked, announcing
// 2^63 bytes or more or breaking the framing rules (1002), or a payload of 2^32 bytes or more
// or above kWsMaxPayload (1009).
bool wsReceiveFrame(Conn& conn, WsFrame& frame);
// Reads one frame and drops its payload in pieces, whatever its length
// below 2^32: for sessions that ignore what their peer sends. Refused
// frames end it as they end wsReceiveFrame.
bool wsSkipFrame(Conn& conn, WsFrame& frame);
// Sends the bytes as one text frame; false for no data and when a send
// fails.
bool wsSendText(Conn& conn, const char* data, size_t length);
// Sends one unfragmented frame of any opcode (a control frame's payload is
// at most 125 bytes); false when a send fails.
bool wsSendFrame(Conn& conn, uint8_t opcode, const char* data, size_t length);

constexpr uint8_t kWsClose = 0x8;
constexpr uint8_t kWsPing = 0x9;
constexpr uint8_t kWsPong = 0xA;

// Hands a WebSocket upgrade request to a session thread of `kind` (see
// Server::startSession), which answers the upgrade and then runs `session`.
// False, with nothing sent, when the request is no upgrade; a kind at its
// cap is answered 503. True otherwise: the worker is free again at once.
bool wsStartSession(Conn& conn, const std::string& kind, std::function<void(Conn&)> session);

// Where frame bytes come from: up to `n` bytes into `into`; the count, 0
// at the end, below 0 on failure.
using WsRecv = std::function<long(void* into, size_t n)>;
enum class WsPayload { Keep, Discard };
// The reader of a client's frames over any byte source. Control frames
// (close, ping, pong) are always kept. A frame is refused (false, with
// `refusal` set) when it is not masked, as every client frame must be, when
// it announces 2^63 bytes or more or is a control frame above 125 bytes,
// when it breaks the protocol's framing (RSV bits set, a reserved opcode, a
// fragmented control frame, a continuation with no message begun, a new
// message inside a fragmented one) or is a close whose payload is one byte
// or whose code no endpoint may send (1002), or when its payload is 2^32 bytes or more, or above `maxPayload`
// where it is kept (1009); its payload is then left unread. The bytes of
// text messages are checked, discarded ones too: `badText` tells.
bool wsReadFrame(const WsRecv& recv, WsFrame& frame, WsPayload mode, uint32_t maxPayload);

std::string base64Encode(const uint8_t* bytes, size_t count);
// The SHA-1 digest (FIPS 180-1) of `text`.
std::array<uint8_t, 20> sha1(const std::string& text);

} // namespace orx::net::http
