/*
 * Reads and writes OSC packets. On the reading side walkPacket descends through nested bundles and
 * hands each well-formed message to the callback; addresses, texts and blobs point into the
 * packet, so its bytes must outlive them. Writer fills a bounded buffer through nested open and
 * close calls and patches the size of each bundled element when it is closed. Its ok_ flag is
 * shared by all writes: the first failure clears it, and later writes add nothing.
 */
#include "orx/net/Osc.h"
#include "orx/utf8.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace orx::net::osc {

namespace {

constexpr uint8_t kBundleHead[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

// Rounds up to a multiple of four: 5 becomes 8, while 4 stays 4.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

uint32_t readU32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// An OSC string at `pos`: NUL-terminated inside the packet, then padded.
// The padding may be cut short only by nothing: it must lie inside too.
bool readString(const uint8_t* data, size_t size, size_t& pos, std::string_view& out)
{
    if (pos >= size)
        return false;
    const void* nul = std::memchr(data + pos, 0, size - pos);
    if (nul == nullptr)
        return false;
    const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + pos));
    // The terminator counts before rounding: "abc" takes 4 bytes, "abcd" takes 8.
    const size_t next = pos + padded(len + 1);
    if (next > size)
        return false;
    out = std::string_view(reinterpret_cast<const char*>(data + pos), len);
    pos = next;
    return true;
}

// Returns the number of bad elements. A malformed message counts as one and its neighbours are
// still read, but a broken size ends its bundle, as the next element cannot be found. Messages
// delivered before that stay delivered.
int walk(const uint8_t* data, size_t size, int depth, const std::function<void(const Message&)>& onMessage)
{
    if (!isBundle(data, size)) {
        Message msg;
        if (!readMessage(data, size, msg))
            return 1;
        onMessage(msg);
        return 0;
    }
    // Bounds the recursion a packet can cause; the whole nested bundle counts as one bad element.
    if (depth >= kMaxBundleDepth)
        return 1;
    // isBundle guarantees the head and the time tag; the time tag is unused.
    int bad = 0;
    size_t pos = 16;
    while (pos < size) {
        if (size - pos < 4)
            return bad + 1;
        const size_t len = readU32(data + pos);
        pos += 4;
        // Compared with what is left rather than as pos + len, which could wrap where size_t has
        // 32 bits.
        if (len > size - pos)
            return bad + 1;
        bad += walk(data + pos, len, depth + 1, onMessage);
        pos += len;
    }
    return bad;
}

} // namespace

bool isBundle(const uint8_t* data, size_t size)
{
    return size >= 16 && std::memcmp(data, kBundleHead, 8) == 0;
}

// On false, out may be partly filled. Bytes left over after the last argument are ignored.
bool readMessage(const uint8_t* data, size_t size, Message& out)
{
    out.args.clear();
    size_t pos = 0;
    std::string_view tags;
    if (!readString(data, size, pos, out.address) || out.address.empty() || out.address[0] != '/' ||
        !isValidUtf8(out.address))
        return false;
    if (!readString(data, size, pos, tags) || tags.empty() || tags[0] != ',')
        return false;
    out.tags = tags.substr(1);
    for (char tag : out.tags) {
        Arg arg;
        arg.tag = tag;
        switch (tag) {
        case 'i':
        case 'f': {
            if (size - pos < 4)
                return false;
            const uint32_t raw = readU32(data + pos);
            pos += 4;
            if (tag == 'i')
                arg.i = static_cast<int32_t>(raw);
            else
                std::memcpy(&arg.f, &raw, 4);
            break;
        }
        case 's':
            if (!readString(data, size, pos, arg.text) || !isValidUtf8(arg.text))
                return false;
            break;
        case 'b': {
            if (size - pos < 4)
                return false;
            const size_t len = readU32(data + pos);
            pos += 4;
            // len is tested on its own first because padded can wrap for the largest lengths where
            // size_t has 32 bits. A blob of 5 bytes needs 8 left.
            if (len > size - pos || padded(len) > size - pos)
                return false;
            arg.blob = data + pos;
            arg.blobSize = len;
            pos += padded(len);
            break;
        }
        // These tags have no bytes in the packet; the tag itself is the value.
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            break;
        // The length of an unknown argument is not known, so those after it cannot be located and
        // the message is refused.
        default:
            return false;
        }
        out.args.push_back(arg);
    }
    return true;
}

int walkPacket(const uint8_t* data, size_t size, const std::function<void(const Message&)>& onMessage)
{
    return walk(data, size, 0, onMessage);
}

bool argToInt(const Arg& arg, int32_t& out)
{
    if (arg.tag == 'i') {
        out = arg.i;
        return true;
    }
    if (arg.tag != 'f')
        return false;
    // A float outside the int range (or NaN) has no defined conversion.
    const float f = arg.f;
    // The bounds are 2^31 and its negative, both exact as floats, whereas the largest int32 is
    // not. Values between them are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(f))
        out = 0;
    else if (f >= 2147483648.0f)
        out = std::numeric_limits<int32_t>::max();
    else if (f <= -2147483648.0f)
        out = std::numeric_limits<int32_t>::min();
    else
        out = static_cast<int32_t>(f);
    return true;
}

void Writer::putBytes(const void* bytes, size_t n)
{
    if (!ok_ || n > cap_ - pos_) {
        ok_ = false;
        return;
    }
    // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
    if (n != 0)
        std::memcpy(buf_ + pos_, bytes, n);
    pos_ += n;
}

void Writer::putU32(uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    putBytes(b, 4);
}

void Writer::pad()
{
    static constexpr uint8_t zeros[4] = {};
    putBytes(zeros, padded(pos_) - pos_);
}

void Writer::openElement()
{
    // Slot 0 stands for nothing open, so the arrays hold one level fewer than their length.
    if (depth_ + 1 >= static_cast<int>(sizeof(starts_) / sizeof(starts_[0]))) {
        ok_ = false;
        return;
    }
    ++depth_;
    // Only elements inside a bundle carry a size.
    sized_[depth_] = depth_ > 1;
    // Holds the place of the size, which is known only at closeElement; starts_ then points just
    // past it.
    if (sized_[depth_])
        putU32(0);
    starts_[depth_] = pos_;
}

void Writer::closeElement()
{
    if (depth_ == 0) {
        ok_ = false;
        return;
    }
    // After a failed write the size slot may not be in the buffer, so nothing is patched. The size
    // leaves out its own four bytes: address "/a" with one int is 4 + 4 + 4 = 12.
    if (ok_ && sized_[depth_]) {
        const size_t len = pos_ - starts_[depth_];
        const size_t at = starts_[depth_] - 4;
        buf_[at] = static_cast<uint8_t>(len >> 24);
        buf_[at + 1] = static_cast<uint8_t>(len >> 16);
        buf_[at + 2] = static_cast<uint8_t>(len >> 8);
        buf_[at + 3] = static_cast<uint8_t>(len);
    }
    --depth_;
}

void Writer::openBundle(uint64_t timeTag)
{
    openElement();
    putBytes(kBundleHead, 8);
    putU32(static_cast<uint32_t>(timeTag >> 32));
    putU32(static_cast<uint32_t>(timeTag));
}

void Writer::closeBundle() { closeElement(); }

// The caller then puts one value for each tag that carries data, in tag order, and closes the
// message; the tags are not compared with what is put.
void Writer::openMessage(std::string_view address, std::string_view tagsWithoutComma)
{
    openElement();
    putString(address);
    putBytes(",", 1);
    putBytes(tagsWithoutComma.data(), tagsWithoutComma.size());
    putBytes("", 1);
    pad();
}

void Writer::closeMessage() { closeElement(); }

void Writer::putInt32(int32_t v) { putU32(static_cast<uint32_t>(v)); }

void Writer::putFloat(float v)
{
    uint32_t raw;
    std::memcpy(&raw, &v, 4);
    putU32(raw);
}

void Writer::putString(std::string_view s)
{
    // A NUL inside would end the string early for every reader.
    if (s.find('\0') != std::string_view::npos) {
        ok_ = false;
        return;
    }
    putBytes(s.data(), s.size());
    putBytes("", 1);
    pad();
}

void Writer::putBlob(const void* bytes, size_t n)
{
    // OSC sizes are signed 32-bit numbers, so a longer blob could not be announced.
    if (n > 0x7fffffffu) {
        ok_ = false;
        return;
    }
    // The size written is the unpadded one: 5 bytes are announced as 5 but take 8 after the size.
    putU32(static_cast<uint32_t>(n));
    putBytes(bytes, n);
    pad();
}

void Writer::message(std::string_view address, int32_t v)
{
    openMessage(address, "i");
    putInt32(v);
    closeMessage();
}

void Writer::message(std::string_view address, float v)
{
    openMessage(address, "f");
    putFloat(v);
    closeMessage();
}

} // namespace orx::net::osc
