// WebSocket frames no client may send, each named for the rule it breaks:
// a server fails the connection on every one of them with 1002.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wstest {

// A frame whose first byte (FIN, RSV bits, opcode) is as given, masked
// with a zero key; payloads under 126 bytes.
inline std::string maskedFrame(uint8_t first, const std::string& payload)
{
    return std::string{static_cast<char>(first), static_cast<char>(0x80 | payload.size())} + std::string(4, '\0') +
           payload;
}

inline std::vector<std::pair<const char*, std::string>> framesNoClientSends()
{
    const auto close = [](int code) {
        return maskedFrame(0x88, {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
    };
    return {
        {"not masked", std::string("\x81\x02{}", 4)},
        {"2^63 bytes announced", std::string("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00\x11\x22\x33\x44", 14)},
        {"a ping without FIN", maskedFrame(0x09, "")},
        {"a continuation with no message begun", maskedFrame(0x80, "a")},
        {"a text frame inside a fragmented message", maskedFrame(0x01, "a") + maskedFrame(0x81, "b")},
        {"a binary frame inside a fragmented message", maskedFrame(0x02, "a") + maskedFrame(0x82, "b")},
        {"RSV1", maskedFrame(0xC1, "a")},
        {"RSV3", maskedFrame(0x91, "a")},
        {"opcode 3", maskedFrame(0x83, "")},
        {"opcode 7", maskedFrame(0x87, "")},
        {"opcode 11", maskedFrame(0x8B, "")},
        {"opcode 15", maskedFrame(0x8F, "")},
        {"close 999", close(999)},
        {"close 1004", close(1004)},
        {"close 1005", close(1005)},
        {"close 1006", close(1006)},
        {"close 1015", close(1015)},
        {"close 2000", close(2000)},
        {"a one-byte close", maskedFrame(0x88, "\x03")},
    };
}

} // namespace wstest
