// SHA-1 and base64, which the WebSocket handshake alone needs: small enough
// to keep here rather than bring in a cryptography library for one digest.
#include "orx/net/http/WebSocket.h"

#include <algorithm>

namespace orx::net::http {

namespace {

// The count must lie between 1 and 31, since 0 would shift by 32, which is undefined for a 32-bit
// value. For example, rotl(0x80000001, 1) gives 3.
uint32_t rotl(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

// Folds one block into h in place. Each call starts from the state the previous one left, so
// sha1() must pass the blocks in message order.
void compress(uint32_t h[5], const uint8_t block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
               uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    // The rounds worked on copies, so h still holds the state from before this block and is added
    // to, not replaced.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

std::array<uint8_t, 20> sha1(const std::string& text)
{
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        compress(h, data + i);

    // The tail, the 0x80 marker and the bit length fill one or two blocks.
    uint8_t tail[128] = {};
    // Between 0 and 63 bytes remain, so the marker at tail[rest] lands in the first block.
    const size_t rest = n - i;
    std::copy(data + i, data + n, tail);
    tail[rest] = 0x80;
    // 55 remaining bytes plus marker and length make exactly 64, one block; 56 make 65 and need a
    // second.
    const size_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
    const uint64_t bits = static_cast<uint64_t>(n) * 8;
    // Writes the length big-endian, lowest byte last: a text of 3 bytes has 24 bits, so tail[63]
    // becomes 24.
    for (int b = 0; b < 8; ++b)
        tail[blocks * 64 - 1 - b] = static_cast<uint8_t>(bits >> (8 * b));
    for (size_t b = 0; b < blocks; ++b)
        compress(h, tail + 64 * b);

    std::array<uint8_t, 20> digest{};
    for (int w = 0; w < 5; ++w)
        for (int b = 0; b < 4; ++b)
            digest[4 * w + b] = static_cast<uint8_t>(h[w] >> (24 - 8 * b));
    return digest;
}

// Turns each 3 bytes into 4 characters and pads the end with '='. A 20-byte digest makes six full
// groups and a rest of two bytes, 28 characters in all, which is what reserve() computes.
std::string base64Encode(const uint8_t* bytes, size_t count)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        // v has 24 bits, so the top index is below 64 without a mask.
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // Two characters carry the 8 bits, with zeros filling the rest: the byte 0x4D gives indexes 19
    // and 16, so "TQ==".
    if (count - i == 1) {
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace orx::net::http
