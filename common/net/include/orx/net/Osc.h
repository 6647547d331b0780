// A small OSC 1.0 codec: packets are read in place from a received
// datagram and written into a caller's buffer, with no allocation for the
// bytes themselves. Everything a reader takes from a packet is bounded by
// the packet, so a hostile datagram can only be dropped, never overrun.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace orx::net::osc {

// One argument of a message. Tags i f s b T F N I; `text` holds a string's
// characters, `blob` points into the packet for `blobSize` bytes.
struct Arg {
    char tag = 0;
    int32_t i = 0;
    float f = 0.0f;
    std::string_view text;
    const uint8_t* blob = nullptr;
    size_t blobSize = 0;
};

struct Message {
    std::string_view address;
    std::string_view tags; // without the leading comma
    std::vector<Arg> args;
};

// Bundles nested deeper than this are dropped with everything inside them.
inline constexpr int kMaxBundleDepth = 16;

// True when the bytes start with the bundle head "#bundle\0".
bool isBundle(const uint8_t* data, size_t size);

// Reads one message; false (leaving `out` unspecified) when it is malformed:
// an unterminated address or tag string, tags not starting with a comma, an
// unknown tag, an argument past the end, or an address or string argument
// that is not well-formed UTF-8.
bool readMessage(const uint8_t* data, size_t size, Message& out);

// Walks a packet, message or bundle, handing every well-formed message to
// `onMessage` in order. Malformed elements are skipped; a bundle whose
// element sizes run past its end stops at the bad element. Returns the
// number of malformed or dropped parts (0 for a clean packet).
int walkPacket(const uint8_t* data, size_t size, const std::function<void(const Message&)>& onMessage);

// A number argument as an int32: ints as they are, floats truncated toward
// zero and clamped, NaN as 0. False for any other tag.
bool argToInt(const Arg& arg, int32_t& out);

// Writes packets into a fixed buffer. Once something does not fit, the
// writer stops writing and ok() turns false; size() is then meaningless.
class Writer {
public:
    Writer(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}

    // Inside a bundle each opened bundle or message becomes an element with
    // its size in front.
    void openBundle(uint64_t timeTag);
    void closeBundle();
    void openMessage(std::string_view address, std::string_view tagsWithoutComma);
    void closeMessage();

    void putInt32(int32_t v);
    void putFloat(float v);
    void putString(std::string_view s);
    void putBlob(const void* bytes, size_t n);

    // A whole message with one argument.
    void message(std::string_view address, int32_t v);
    void message(std::string_view address, float v);

    bool ok() const { return ok_; }
    size_t size() const { return pos_; }

private:
    void putBytes(const void* bytes, size_t n);
    void putU32(uint32_t v);
    void pad();
    void openElement();
    void closeElement();

    uint8_t* buf_;
    size_t cap_;
    size_t pos_ = 0;
    bool ok_ = true;
    // Where each open element's size goes; 0 marks the outermost packet.
    size_t starts_[kMaxBundleDepth + 2]{};
    bool sized_[kMaxBundleDepth + 2]{};
    int depth_ = 0;
};

} // namespace orx::net::osc
