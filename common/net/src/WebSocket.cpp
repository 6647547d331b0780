#include "orx/net/http/WebSocket.h"

#include "orx/net/http/Server.h"

#include <algorithm>
#include <mutex>

namespace orx::net::http {

namespace {

constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kSendPiece = size_t{1} << 20;
constexpr size_t kDiscardPiece = 16384;
constexpr uint32_t kControlMax = 125;
constexpr uint16_t kProtocolError = 1002;
constexpr uint16_t kTooBig = 1009;

bool refuse(WsFrame& frame, uint16_t code)
{
    frame.refusal = code;
    return false;
}

void closeWith(Conn& conn, uint16_t code)
{
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    wsSendFrame(conn, kWsClose, payload, sizeof payload);
    if (conn.socket)
        conn.socket->close();
}

// Codes a close may carry (RFC 6455, 7.4): those defined for endpoints to
// send, the ones registered since for servers (1012-1014), and the ranges
// left to libraries and applications. 1005, 1006 and 1015 stand for what
// no frame may say, and the rest are unassigned.
bool closeCodeAllowed(uint16_t code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

// A close's payload is empty or a code followed by a reason.
bool closePayloadValid(const std::string& payload)
{
    if (payload.empty())
        return true;
    if (payload.size() < 2)
        return false;
    const uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]));
    return closeCodeAllowed(code);
}

// Whether the frame's place in the connection's messages is one the
// protocol allows: data frames continue only a begun message and begin one
// only when none is open; control frames come whole and may sit between
// fragments.
bool framingAllowed(const WsFrame& frame, uint8_t reservedBits)
{
    if (reservedBits != 0)
        return false;
    switch (frame.opcode) {
    case 0x0:
        return frame.inMessage;
    case 0x1:
    case 0x2:
        return !frame.inMessage;
    case kWsClose:
    case kWsPing:
    case kWsPong:
        return frame.fin != 0;
    default:
        return false;
    }
}

bool readByte(const WsRecv& recv, uint8_t& byte)
{
    return recv(&byte, 1) == 1;
}

WsRecv socketReader(Conn& conn)
{
    return [&conn](void* into, size_t n) -> long { return conn.readRaw(into, n); };
}

void unmask(char* bytes, size_t n, const WsFrame& frame, size_t offset)
{
    if (frame.masked)
        for (size_t j = 0; j < n; ++j)
            bytes[j] = static_cast<char>(bytes[j] ^ frame.mask[(offset + j) % 4]);
}

bool keepPayload(const WsRecv& recv, WsFrame& frame)
{
    frame.payload.resize(frame.length);
    size_t got = 0;
    while (got < frame.length) {
        const long r = recv(frame.payload.data() + got, frame.length - got);
        if (r <= 0)
            return false;
        unmask(frame.payload.data() + got, static_cast<size_t>(r), frame, got);
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads past the payload; the bytes of a text message are still checked.
bool discardPayload(const WsRecv& recv, WsFrame& frame, bool text)
{
    char sink[kDiscardPiece];
    size_t got = 0;
    while (got < frame.length) {
        const long r = recv(sink, std::min<size_t>(frame.length - got, sizeof sink));
        if (r <= 0)
            return false;
        if (text) {
            unmask(sink, static_cast<size_t>(r), frame, got);
            frame.text.feed(std::string_view(sink, static_cast<size_t>(r)));
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// A data frame starts (text, binary) or goes on with (continuation) a
// message; whether it is text is known from its first frame only.
void beginMessagePart(WsFrame& frame)
{
    if (frame.opcode == 0x1) {
        frame.inText = true;
        frame.text.reset();
    } else if (frame.opcode != 0x0) {
        frame.inText = false;
    }
}

// After a text frame's payload: a final frame must end the text whole, an
// earlier one may stop inside a character.
void endMessagePart(WsFrame& frame)
{
    if (!frame.inText)
        return;
    frame.badText = frame.fin ? !frame.text.complete() : frame.text.failed();
    if (frame.fin)
        frame.inText = false;
}

// Reads until a frame for the caller arrives; pings are answered on the
// way, a close is answered and ends the connection.
bool receiveAnswering(Conn& conn, WsFrame& frame, WsPayload mode, uint32_t maxPayload)
{
    for (;;) {
        if (!wsReadFrame(socketReader(conn), frame, mode, maxPayload)) {
            if (frame.refusal != 0)
                closeWith(conn, frame.refusal);
            return false;
        }
        if (frame.opcode == kWsPing) {
            if (!wsSendFrame(conn, kWsPong, frame.payload.data(), frame.payload.size()))
                return false;
            continue;
        }
        if (frame.badText) {
            // Invalid frame payload data (RFC 6455, 7.4.1).
            closeWith(conn, 1007);
            return false;
        }
        if (frame.opcode == kWsClose) {
            // The peer's status code goes back; its reason text need not.
            wsSendFrame(conn, kWsClose, frame.payload.data(), std::min<size_t>(frame.payload.size(), 2));
            if (conn.socket)
                conn.socket->close();
            return false;
        }
        return true;
    }
}

} // namespace

bool wsHandshake(Conn& conn)
{
    const std::string key = conn.header("Sec-WebSocket-Key");
    if (key.empty())
        return false;
    const auto digest = sha1(key + kAcceptGuid);
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              base64Encode(digest.data(), digest.size()) + "\r\n\r\n";
    conn.replied_ = true;
    if (conn.socket)
        conn.socket->sendAll(reply.data(), reply.size());
    return true;
}

bool wsReadFrame(const WsRecv& recv, WsFrame& frame, WsPayload mode, uint32_t maxPayload)
{
    {
        WsFrame next;
        next.inText = frame.inText;
        next.text = frame.text;
        next.inMessage = frame.inMessage;
        frame = std::move(next);
    }
    uint8_t b = 0;
    if (!readByte(recv, b))
        return false;
    frame.fin = b >> 7;
    frame.opcode = b & 0x0F;
    const uint8_t reservedBits = b & 0x70;
    if (!readByte(recv, b))
        return false;
    frame.masked = b >> 7;
    // A client masks every frame (RFC 6455, 5.1); one that does not is no
    // browser or library, and what it sends is not read on.
    if (!frame.masked)
        return refuse(frame, kProtocolError);
    uint64_t length = b & 0x7F;
    const int extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extended)
        length = 0;
    for (int i = 0; i < extended; ++i) {
        if (!readByte(recv, b))
            return false;
        length = length << 8 | b;
    }
    for (uint8_t& m : frame.mask)
        if (!readByte(recv, m))
            return false;
    // The most significant bit of a 64-bit length must be 0.
    if (length >> 63)
        return refuse(frame, kProtocolError);
    // Nothing a session is built for sends 4 GiB in one frame: a peer that
    // announces it is not one of ours.
    if (length >> 32)
        return refuse(frame, kTooBig);
    frame.length = static_cast<uint32_t>(length);
    // No extension is ever agreed, so a peer that breaks the framing is not
    // read on: what follows could not be told apart from a new frame.
    if (!framingAllowed(frame, reservedBits))
        return refuse(frame, kProtocolError);
    const bool control = (frame.opcode & 0x8) != 0;
    if (control && frame.length > kControlMax)
        return refuse(frame, kProtocolError);
    if (control) {
        if (frame.length > 0 && !keepPayload(recv, frame))
            return false;
        if (frame.opcode == kWsClose && !closePayloadValid(frame.payload))
            return refuse(frame, kProtocolError);
        return true;
    }
    frame.inMessage = !frame.fin;
    beginMessagePart(frame);
    if (mode == WsPayload::Discard) {
        if (!discardPayload(recv, frame, frame.inText))
            return false;
    } else {
        if (frame.length > maxPayload)
            return refuse(frame, kTooBig);
        if (!keepPayload(recv, frame))
            return false;
        if (frame.inText)
            frame.text.feed(frame.payload);
    }
    endMessagePart(frame);
    return true;
}

bool wsReceiveFrame(Conn& conn, WsFrame& frame)
{
    return receiveAnswering(conn, frame, WsPayload::Keep, kWsMaxPayload);
}

bool wsSkipFrame(Conn& conn, WsFrame& frame)
{
    return receiveAnswering(conn, frame, WsPayload::Discard, 0);
}

bool wsSendText(Conn& conn, const char* data, size_t length)
{
    if (!data || length == 0)
        return false;
    return wsSendFrame(conn, 0x1, data, length);
}

bool wsSendFrame(Conn& conn, uint8_t opcode, const char* data, size_t length)
{
    if (!conn.socket || (length > 0 && !data))
        return false;
    uint8_t head[10];
    size_t n = 0;
    head[n++] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    if (length <= 125) {
        head[n++] = static_cast<uint8_t>(length);
    } else if (length <= 65535) {
        head[n++] = 126;
        head[n++] = static_cast<uint8_t>(length >> 8);
        head[n++] = static_cast<uint8_t>(length);
    } else {
        head[n++] = 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            head[n++] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift);
    }
    Socket& socket = *conn.socket;
    std::lock_guard lk(socket.frameMutex);
    if (!socket.sendAll(head, n))
        return false;
    for (size_t sent = 0; sent < length;) {
        const size_t piece = std::min(kSendPiece, length - sent);
        if (!socket.sendAll(data + sent, piece))
            return false;
        sent += piece;
    }
    return true;
}

bool wsStartSession(Conn& conn, const std::string& kind, std::function<void(Conn&)> session)
{
    if (!conn.server || conn.header("Sec-WebSocket-Key").empty())
        return false;
    // The key is there, so the handshake on the session's thread cannot
    // fail for want of it.
    const bool started = conn.server->startSession(conn, kind, [body = std::move(session)](Conn& c) {
        if (wsHandshake(c))
            body(c);
    });
    if (!started)
        conn.replyStatus(503);
    return true;
}

} // namespace orx::net::http
