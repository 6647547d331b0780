/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels. Control runs straight through decode():
 * readHeader() checks format and size, readChunks() gathers the palette, transparency and joined
 * IDAT data, zlibInflate() expands that data, and decodeScanlines() unfilters and converts the
 * rows. PngImage carries the header, palette and colour key between the steps. filteredSize() ties
 * the last two together: it caps the inflated size, and a shorter result is refused, so the row
 * loop can index without bounds checks. Errors travel up as nonzero codes; a failed allocation is
 * thrown and becomes a code in readPng().
 */
#include "Png.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tb::gl {
namespace {

uint32_t be32(const uint8_t* p)
{
    // Highest byte first: 0, 0, 1, 44 give 256 + 44 = 300. The casts precede the shifts because a
    // byte promoted to int would reach the sign bit at << 24.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---- DEFLATE -------------------------------------------------------------

// The inflater's output: grows without zeroing, since every byte is written
// before it is read.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { std::free(data_); }
    // data_ is a raw owning pointer, so a copy would free the same block twice.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    // Growth may move the block, which makes pointers taken from data() stale. Shrinking changes
    // size_ alone and keeps the memory.
    void resize(size_t n)
    {
        if (n > capacity_) {
            // When realloc fails the old block is still alive, so data_ must keep pointing at it
            // for the destructor to free.
            void* p = std::realloc(data_, n);
            if (!p)
                throw std::bad_alloc();
            data_ = static_cast<uint8_t*>(p);
            capacity_ = n;
        }
        size_ = n;
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Bits are taken from the low end. Past the input the buffer is filled with
// zero bytes and counted, so that a read of them shows as an overrun.
struct Bits {
    const uint8_t* p;
    const uint8_t* end;
    // The next bit of input is bit 0. After a fast refill the bits above `count` already show the
    // start of the byte at `p`; the next refill ORs the same values over them, which changes
    // nothing.
    uint64_t buf = 0;
    unsigned count = 0;
    unsigned padded = 0;  // bits of zero padding in the buffer's top

    void refill()
    {
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            buf |= w << count;
            // With 10 bits held, (63 - 10) >> 3 = 6 whole bytes are taken and 10 | 56 = 58 is the
            // new count. The low three bits of `count` stay as they were, which stored() needs to
            // find the byte boundary. The eight-byte load puts the first byte lowest, so it relies
            // on little-endian order.
            p += (63 - count) >> 3;
            count |= 56;
            return;
        }
        // Fewer than eight bytes are left, so they go in singly. Zero bytes follow them, which
        // lets a decoder peek past the end and ask overrun() afterwards.
        while (count <= 56) {
            if (p < end)
                buf |= uint64_t(*p++) << count;
            else
                padded += 8;
            count += 8;
        }
    }
    // Padding lies above the real bits, so having fewer bits left than were padded means zeros
    // were consumed: 8 padded and 5 left means 3 were read.
    bool overrun() const { return padded > count; }
    // n = 0 gives 0, which the length and distance symbols without extra bits rely on.
    unsigned peek(unsigned n) const { return unsigned(buf & ((uint64_t(1) << n) - 1)); }
    void drop(unsigned n)
    {
        buf >>= n;
        count -= n;
    }
    unsigned take(unsigned n)
    {
        const unsigned v = peek(n);
        drop(n);
        return v;
    }
};

constexpr unsigned kFastBits = 10;

// Canonical code: a direct table for codes up to kFastBits long, a walk over
// the per-length counts for longer ones.
struct Huffman {
    // The length part is at least 1 for a real code, so even symbol 0 has a nonzero entry.
    uint16_t fast[1u << kFastBits];  // symbol << 4 | length; 0 = not there
    uint16_t count[16];
    // Sorted by code length, then by symbol value.
    uint16_t symbols[320];

    // 0, or 55 for lengths that over-fill the code space.
    int build(const uint8_t* lengths, unsigned n)
    {
        std::memset(count, 0, sizeof count);
        std::memset(fast, 0, sizeof fast);
        for (unsigned i = 0; i < n; ++i)
            ++count[lengths[i]];
        count[0] = 0;
        // The free code space doubles with each length and loses the codes used there. Lengths 2,
        // 1, 3, 3 leave 1, 1, 0, a full code; three codes of length 1 leave 2 - 3 = -1 and are
        // refused. A positive remainder is accepted, and decode() answers -1 for the positions it
        // leaves open.
        int left = 1;
        for (unsigned len = 1; len < 16; ++len) {
            left = (left << 1) - count[len];
            if (left < 0)
                return 55;
        }
        // Where each length's run starts in `symbols`. For lengths 2, 1, 3, 3 the runs start at 0,
        // 1 and 2, and `symbols` becomes 1, 0, 2, 3.
        uint16_t offset[16];
        offset[1] = 0;
        for (unsigned len = 1; len < 15; ++len)
            offset[len + 1] = uint16_t(offset[len] + count[len]);
        uint16_t next[16];
        std::memcpy(next, offset, sizeof next);
        for (unsigned i = 0; i < n; ++i)
            if (lengths[i])
                symbols[next[lengths[i]]++] = uint16_t(i);
        // Fill the direct table in canonical order.
        unsigned code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned k = 0; k < count[len]; ++k, ++code, ++index) {
                // A code arrives top bit first while peek() puts the first bit lowest, so the
                // table index is the code reversed.
                unsigned rev = 0;
                for (unsigned b = 0; b < len; ++b)
                    rev |= ((code >> b) & 1u) << (len - 1 - b);
                const uint16_t entry = uint16_t(symbols[index] << 4 | len);
                // The bits after the code can have any value, so the entry is repeated for all of
                // them: code 10 of length 2 reverses to 01 and fills slots 1, 5, 9 and so on up to
                // 1021.
                for (unsigned r = rev; r < (1u << kFastBits); r += 1u << len)
                    fast[r] = entry;
            }
            // The next length's codes continue after this length's last one, with a zero bit
            // appended.
            code <<= 1;
        }
        return 0;
    }

    // The symbol, or -1 for a position the code does not reach. The caller
    // has refilled the bits.
    int decode(Bits& in) const
    {
        // The peeked bits may include padding, so callers ask overrun() before they use the
        // symbol.
        const uint16_t e = fast[in.peek(kFastBits)];
        if (e) {
            in.drop(e & 15u);
            return e >> 4;
        }
        // `first` is the lowest code of the current length and `index` the place of its symbol.
        // With one code of length 1, one of length 2 and two of length 3, the bits 1, 1, 0 arrive
        // at code = 6, first = 6, index = 2 and pick symbols[2]. The walk shifts a copy, so
        // nothing is consumed when no code matches.
        int code = 0;
        int first = 0;
        int index = 0;
        uint64_t bits = in.buf;
        for (unsigned len = 1; len < 16; ++len) {
            code |= int(bits & 1u);
            bits >>= 1;
            const int n = count[len];
            if (code - n < first) {
                in.drop(len);
                return symbols[index + (code - first)];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// Indexed by symbol - 257. Symbol 265 is entry 8: base 11 and one extra bit, so a length of 11 or
// 12.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself: symbol 4 has base 5 and one extra bit, so 5 or 6. There
// are 30 entries, which is why codes() refuses symbols 30 and 31 before indexing.
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which dynamic() receives the code lengths; positions that are not sent stay 0.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Inflates into `out` until the stream ends or `limit` bytes are there: the
// image needs no more, so a stream that promises more cannot make us hold it.
class Inflater {
public:
    // Starts with four times the input size, at least 64 KiB and at most `limit`: 100,000 input
    // bytes begin with room for 400,000.
    Inflater(Buffer& out, uint64_t limit, size_t inputSize) : out_(out), limit_(limit)
    {
        const uint64_t guess = std::max<uint64_t>(uint64_t(inputSize) * 4, 1u << 16);
        out_.resize(size_t(std::min(limit_, guess)));
    }

    // Returns 0 both when the limit is reached in mid-stream and when the stream ends early. The
    // second case shows only in the size of `out_`, which decode() compares with its need.
    int run(const uint8_t* data, size_t size)
    {
        in_.p = data;
        in_.end = data + size;
        bool last = false;
        while (!last && pos_ < limit_) {
            in_.refill();
            last = in_.take(1);
            const unsigned type = in_.take(2);
            if (in_.overrun())
                return 52;
            int err = 0;
            if (type == 0)
                err = stored();
            else if (type == 1)
                err = fixed();
            else if (type == 2)
                err = dynamic();
            else
                err = 20;
            if (err)
                return err;
        }
        // Cuts off the spare room, so that size() tells how much was really written.
        out_.resize(pos_);
        return 0;
    }

private:
    // Makes room for `n` more bytes, up to the limit; false when the
    // limit is reached first (the rest is not needed).
    bool room(uint64_t n)
    {
        // With pos_ and the buffer both at 65536 and a limit of 100000, one more byte doubles the
        // buffer to 131072, which the limit cuts to 100000. After a false return the caller has to
        // clip its copy itself.
        const uint64_t want = std::min(pos_ + n, limit_);
        if (want > out_.size())
            out_.resize(size_t(std::min(limit_, std::max<uint64_t>(want, uint64_t(out_.size()) * 2))));
        return pos_ + n <= limit_;
    }

    // Copies an uncompressed block. The refill may have read ahead into its bytes, so these are
    // drained from the bit buffer before the rest is copied straight from `p`.
    int stored()
    {
        // To the byte boundary, then LEN and NLEN from whole bytes.
        in_.drop(in_.count & 7u);
        in_.refill();
        const unsigned len = in_.take(16);
        const unsigned nlen = in_.take(16);
        if (in_.overrun())
            return 52;
        // NLEN is LEN with its 16 bits inverted: 5 goes with 0xfffa.
        if ((len ^ 0xffffu) != nlen)
            return 21;
        // Bytes still in the bit buffer come first.
        unsigned n = len;
        // Padding is not data, so a byte is taken only while eight real bits lie below it.
        while (n && in_.count >= 8 + in_.padded) {
            if (!room(1))
                return 0;
            out_[pos_++] = uint8_t(in_.take(8));
            --n;
        }
        if (n) {
            // No whole real byte is left, but `buf` may still show the start of the byte at `p`.
            // The copy skips that byte, and the old bits would be ORed into later input.
            in_.buf = 0;
            in_.count = 0;
            in_.padded = 0;
            if (size_t(in_.end - in_.p) < n)
                return 23;
            const bool whole = room(n);
            const uint64_t copy = std::min<uint64_t>(n, limit_ - pos_);
            std::memcpy(out_.data() + pos_, in_.p, size_t(copy));
            pos_ += copy;
            in_.p += n;
            if (!whole)
                return 0;
        }
        return 0;
    }

    // These lengths fill the code space exactly, so build() cannot fail here and its result is not
    // looked at. The longest is 9 bits, within the direct table.
    int fixed()
    {
        uint8_t lengths[320];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + 288, 5, 32);
        lit_.build(lengths, 288);
        dist_.build(lengths + 288, 32);
        return codes();
    }

    // Reads two stages: a small code for code lengths, then the literal and distance lengths
    // packed with it. Both sets form one sequence, so a repeat may run from the first into the
    // second.
    int dynamic()
    {
        in_.refill();
        // At most 288 + 32 = 320 lengths, the size of the array below.
        const unsigned hlit = in_.take(5) + 257;
        const unsigned hdist = in_.take(5) + 1;
        const unsigned hclen = in_.take(4) + 4;
        uint8_t clen[19] = {};
        for (unsigned i = 0; i < hclen; ++i) {
            in_.refill();
            clen[kCodeLengthOrder[i]] = uint8_t(in_.take(3));
        }
        if (in_.overrun())
            return 49;
        Huffman& cl = dist_;  // free until the distance code is built
        if (cl.build(clen, 19))
            return 55;
        uint8_t lengths[320] = {};
        const unsigned total = hlit + hdist;
        for (unsigned i = 0; i < total;) {
            in_.refill();
            const int sym = cl.decode(in_);
            if (in_.overrun())
                return 10;
            if (sym < 0)
                return 11;
            if (sym < 16) {
                lengths[i++] = uint8_t(sym);
                continue;
            }
            unsigned repeat = 0;
            uint8_t value = 0;
            int past = 0;
            if (sym == 16) {
                // A repeat copies the length before it, and at i = 0 there is none to read.
                if (i == 0)
                    return kPngRepeatWithoutLength;
                value = lengths[i - 1];
                repeat = 3 + in_.take(2);
                past = 13;
            } else if (sym == 17) {
                repeat = 3 + in_.take(3);
                past = 14;
            } else if (sym == 18) {
                repeat = 11 + in_.take(7);
                past = 15;
            } else {
                return 16;
            }
            if (in_.overrun())
                return 50;
            // Checked before the write: a repeat of 3 with 2 places left is refused, which keeps
            // the memset inside `lengths`.
            if (i + repeat > total)
                return past;
            std::memset(lengths + i, value, repeat);
            i += repeat;
        }
        // Symbol 256 ends a block. Without a code for it, codes() could stop only at an error or
        // at the limit.
        if (lengths[256] == 0)
            return 64;
        if (lit_.build(lengths, hlit) || dist_.build(lengths + hlit, hdist))
            return 55;
        return codes();
    }

    // The bit reader and the output position live in locals here: stores
    // through the output's byte pointer would otherwise make the compiler
    // reload them from the object after every byte.
    int codes()
    {
        Bits in = in_;
        uint64_t pos = pos_;
        uint8_t* out = out_.data();
        uint64_t cap = out_.size();
        // The next block goes on from in_ and pos_, so every exit stores the locals back.
        auto leave = [&](int code) {
            in_ = in;
            pos_ = pos;
            return code;
        };
        // room() works from pos_, so the local position is stored first. The buffer may move as it
        // grows, so `out` and `cap` are fetched again.
        auto grow = [&](uint64_t n) {
            pos_ = pos;
            const bool whole = room(n);
            out = out_.data();
            cap = out_.size();
            return whole;
        };
        for (;;) {
            // One refill covers a whole match: 15 + 5 + 15 + 13 = 48 bits at most, and at least 56
            // are there.
            in.refill();
            const int sym = lit_.decode(in);
            if (in.overrun())
                return leave(10);
            if (sym < 0)
                return leave(11);
            if (sym < 256) {
                if (pos >= cap && !grow(1))
                    return leave(0);
                out[pos++] = uint8_t(sym);
                if (pos == limit_)
                    return leave(0);
                continue;
            }
            if (sym == 256)
                return leave(0);
            if (sym > 285)
                continue;  // 286 and 287 stand for nothing
            const unsigned li = unsigned(sym) - 257;
            unsigned length = kLengthBase[li] + in.take(kLengthExtra[li]);
            const int ds = dist_.decode(in);
            if (in.overrun())
                return leave(ds < 0 ? 10 : 51);
            if (ds < 0)
                return leave(11);
            if (ds > 29)
                return leave(18);
            const unsigned distance = kDistBase[ds] + in.take(kDistExtra[ds]);
            if (in.overrun())
                return leave(51);
            // `pos` counts the bytes written so far, so distance 4 at position 3 would start
            // before the buffer. The copies below rely on this test.
            if (distance > pos)
                return leave(kPngBackReferenceBeforeStart);
            bool whole = true;
            if (pos + length > cap)
                whole = grow(length);
            // With 4 bytes left to the limit, a match of 10 is cut to 4 and decoding ends after
            // it.
            length = unsigned(std::min<uint64_t>(length, limit_ - pos));
            uint8_t* dst = out + pos;
            const uint8_t* src = dst - distance;
            if (distance >= 8 && pos + length + 8 <= cap) {
                // Eight bytes at a time: each chunk's source lies wholly
                // before its destination, and the slack takes the overrun.
                for (unsigned k = 0; k < length; k += 8)
                    std::memcpy(dst + k, src + k, 8);
            } else if (distance >= length) {
                std::memcpy(dst, src, length);
            } else {
                // Source and destination overlap, so bytes just written are read again: distance 1
                // with length 5 repeats the last byte five times. memcpy is not defined for this.
                for (unsigned k = 0; k < length; ++k)
                    dst[k] = src[k];
            }
            pos += length;
            if (!whole || pos == limit_)
                return leave(0);
        }
    }

    Buffer& out_;
    uint64_t limit_;
    uint64_t pos_ = 0;
    Bits in_{nullptr, nullptr};
    Huffman lit_;
    Huffman dist_;
};

int zlibInflate(Buffer& out, const std::vector<uint8_t>& z, uint64_t limit)
{
    // The two header bytes, read as one number, must divide by 31: 0x78 0x9c is 30876 = 31 × 996.
    // A stream that asks for a preset dictionary is refused, since there is none to give it.
    if (z.size() < 2)
        return 53;
    if ((z[0] * 256u + z[1]) % 31u != 0)
        return 24;
    if ((z[0] & 15u) != 8 || (z[0] >> 4) > 7)
        return 25;
    if (z[1] & 32u)
        return 26;
    Inflater inflater(out, limit, z.size());
    return inflater.run(z.data() + 2, z.size() - 2);
}

// ---- Scanlines -----------------------------------------------------------

uint8_t paeth(int a, int b, int c)
{
    // a is left, b above, c above left. For 10, 20, 12 the estimate is 18, with distances 8, 2 and
    // 6, so b wins. Ties go to a, then b, so the order of the tests matters.
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// In place; `prev` is the unfiltered row above, or null for a first row.
bool unfilter(uint8_t* row, const uint8_t* prev, size_t length, unsigned filter, size_t bytewidth)
{
    // `bytewidth` leads back to the matching byte of the pixel on the left, or is 1 when a pixel
    // is smaller than a byte. Sums wrap at 256. The loops run upward because the byte on the left
    // must already be unfiltered.
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = bytewidth; i < length; ++i)
            row[i] = uint8_t(row[i] + row[i - bytewidth]);
        return true;
    case 2:
        // A missing row above counts as zeros, so a first row stays as it is.
        if (prev)
            for (size_t i = 0; i < length; ++i)
                row[i] = uint8_t(row[i] + prev[i]);
        return true;
    case 3:
        if (prev) {
            for (size_t i = 0; i < bytewidth && i < length; ++i)
                row[i] = uint8_t(row[i] + (prev[i] >> 1));
            // The sum is formed in int: 200 and 100 average to 150 instead of wrapping first.
            for (size_t i = bytewidth; i < length; ++i)
                row[i] = uint8_t(row[i] + ((row[i - bytewidth] + prev[i]) >> 1));
        } else {
            for (size_t i = bytewidth; i < length; ++i)
                row[i] = uint8_t(row[i] + (row[i - bytewidth] >> 1));
        }
        return true;
    case 4:
        if (prev) {
            // The first pixel has nothing to its left, and paeth(0, b, 0) is b.
            for (size_t i = 0; i < bytewidth && i < length; ++i)
                row[i] = uint8_t(row[i] + prev[i]);
            for (size_t i = bytewidth; i < length; ++i)
                row[i] = uint8_t(row[i] + paeth(row[i - bytewidth], prev[i], prev[i - bytewidth]));
        } else {
            // With zeros above, paeth(a, 0, 0) is a.
            for (size_t i = bytewidth; i < length; ++i)
                row[i] = uint8_t(row[i] + row[i - bytewidth]);
        }
        return true;
    default:
        return false;
    }
}

unsigned channels(uint32_t colorType)
{
    // Samples per pixel. The default serves grey and palette images; readHeader() has refused
    // unknown types.
    switch (colorType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// One unfiltered row of `count` pixels to RGBA at `dst`, `step` bytes apart.
int convertRow(const PngImage& im, const uint8_t* row, uint32_t count, uint8_t* dst, size_t step)
{
    const unsigned depth = im.bitDepth;
    const uint32_t ct = im.colorType;
    const size_t palEntries = im.palette.size() / 4;
    if (depth < 8) {
        const unsigned mask = (1u << depth) - 1;
        for (uint32_t i = 0; i < count; ++i, dst += step) {
            // Pixels are packed from the top bit down. At depth 2, pixel 5 starts at bit 10, which
            // is byte 1 with a shift of 8 - 2 - 2 = 4.
            const size_t bit = size_t(i) * depth;
            const unsigned v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
            if (ct == 3) {
                // An image without a palette has zero entries, so it is refused here too.
                if (v >= palEntries)
                    return 47;
                std::memcpy(dst, &im.palette[v * 4], 4);
            } else {
                // Spreads the value over 0 to 255: at depth 2, 2 becomes 2 * 255 / 3 = 170. The
                // key is compared with the unscaled value.
                const uint8_t g = uint8_t(v * 255 / mask);
                dst[0] = dst[1] = dst[2] = g;
                dst[3] = im.keyDefined && v == im.keyR ? 0 : 255;
            }
        }
        return 0;
    }
    const unsigned bps = depth / 8;  // bytes per sample
    const unsigned n = channels(ct);
    // The full sample for the key test. At 16 bits the output keeps the high byte alone, but a
    // transparent pixel must match the key in both bytes.
    auto sample = [&](const uint8_t* p, unsigned c) -> unsigned {
        return bps == 1 ? p[c] : unsigned(p[2 * c]) << 8 | p[2 * c + 1];
    };
    const size_t pb = size_t(n) * bps;  // bytes per pixel
    const bool key = im.keyDefined;
    switch (ct) {
    case 0:
        for (uint32_t i = 0; i < count; ++i, dst += step, row += pb) {
            dst[0] = dst[1] = dst[2] = row[0];
            dst[3] = key && sample(row, 0) == im.keyR ? 0 : 255;
        }
        return 0;
    case 2:
        for (uint32_t i = 0; i < count; ++i, dst += step, row += pb) {
            dst[0] = row[0];
            dst[1] = row[bps];
            dst[2] = row[2 * bps];
            dst[3] = key && sample(row, 0) == im.keyR && sample(row, 1) == im.keyG && sample(row, 2) == im.keyB
                         ? 0
                         : 255;
        }
        return 0;
    case 3:
        for (uint32_t i = 0; i < count; ++i, dst += step, ++row) {
            if (row[0] >= palEntries)
                return 46;
            std::memcpy(dst, &im.palette[row[0] * 4u], 4);
        }
        return 0;
    case 4:
        for (uint32_t i = 0; i < count; ++i, dst += step, row += pb) {
            dst[0] = dst[1] = dst[2] = row[0];
            dst[3] = row[bps];
        }
        return 0;
    default:
        // The row already has the output's layout and its pixels are adjacent, so it is copied
        // whole. Passes with dx above 1 take the loop.
        if (bps == 1 && step == 4) {
            std::memcpy(dst, row, size_t(count) * 4);
            return 0;
        }
        for (uint32_t i = 0; i < count; ++i, dst += step, row += pb) {
            dst[0] = row[0];
            dst[1] = row[bps];
            dst[2] = row[2 * bps];
            dst[3] = row[3 * bps];
        }
        return 0;
    }
}

// Pixel (x, y) of a pass lands at (x0 + x * dx, y0 + y * dy) in the image.
struct Pass {
    uint32_t x0, y0, dx, dy;
};
// The seven grids do not overlap and together fill each 8 × 8 block: 1 + 1 + 2 + 4 + 8 + 16 + 32 =
// 64 pixels.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

uint32_t passExtent(uint32_t size, uint32_t origin, uint32_t spacing)
{
    // Rounds up: size 5 with origin 4 and spacing 8 gives 1. Size 4 gives 0, and the test keeps
    // the subtraction from wrapping below that.
    return size > origin ? (size - origin + spacing - 1) / spacing : 0;
}

// Bytes of filtered data the image needs, in 64 bits.
uint64_t filteredSize(const PngImage& im, unsigned bpp)
{
    // A row is one filter byte plus its pixels rounded up to whole bytes: 3 rows of 10 pixels at 1
    // bit take 3 × (1 + 2) = 9. An empty pass takes nothing. decodeScanlines() must step through
    // the same sizes.
    auto passBytes = [&](const Pass& p) -> uint64_t {
        const uint64_t w = passExtent(im.width, p.x0, p.dx);
        const uint64_t h = passExtent(im.height, p.y0, p.dy);
        return w && h ? h * (1 + (w * bpp + 7) / 8) : 0;
    };
    if (!im.interlaceMethod)
        return passBytes(kWhole);
    uint64_t total = 0;
    for (const Pass& p : kAdam7)
        total += passBytes(p);
    return total;
}

int decodeScanlines(const PngImage& im, Buffer& raw, unsigned bpp, std::vector<uint8_t>& out)
{
    // `raw` must hold at least filteredSize() bytes, since `at` is not checked against its end.
    out.resize(size_t(im.width) * im.height * 4);
    const size_t bytewidth = std::max(1u, bpp / 8);
    size_t at = 0;
    const Pass* passes = im.interlaceMethod ? kAdam7 : &kWhole;
    const int passCount = im.interlaceMethod ? 7 : 1;
    for (int pi = 0; pi < passCount; ++pi) {
        const Pass& p = passes[pi];
        const uint32_t w = passExtent(im.width, p.x0, p.dx);
        const uint32_t h = passExtent(im.height, p.y0, p.dy);
        if (!w || !h)
            continue;
        const size_t length = (size_t(w) * bpp + 7) / 8;
        // Each pass is filtered as an image of its own, so its first row has none above it.
        const uint8_t* prev = nullptr;
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = raw.data() + at + 1;
            if (!unfilter(row, prev, length, raw[at], bytewidth))
                return 36;
            // The second Adam7 pass starts at column 4 and moves 8 columns, or 32 bytes, per
            // pixel.
            uint8_t* dst = out.data() + (size_t(p.y0 + y * p.dy) * im.width + p.x0) * 4;
            if (int err = convertRow(im, row, w, dst, size_t(p.dx) * 4))
                return err;
            prev = row;
            at += 1 + length;
        }
    }
    return 0;
}

// ---- Chunks --------------------------------------------------------------

int readHeader(PngImage& im, const uint8_t* d, size_t size, uint64_t maxPixels)
{
    if (!d || size == 0)
        return 48;
    // 8 signature bytes, 4 of length, 4 of type and 13 of header make 29; the reads below end at
    // d[28].
    if (size < 29)
        return 27;
    static constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (std::memcmp(d, kSignature, 8) != 0)
        return 28;
    if (std::memcmp(d + 12, "IHDR", 4) != 0)
        return 29;
    // Stored before the checks, so a refused image still shows its header values.
    im.width = be32(d + 16);
    im.height = be32(d + 20);
    im.bitDepth = d[24];
    im.colorType = d[25];
    im.compressionMethod = d[26];
    im.filterMethod = d[27];
    im.interlaceMethod = d[28];
    if (im.compressionMethod != 0)
        return 32;
    if (im.filterMethod != 0)
        return 33;
    if (im.interlaceMethod > 1)
        return 34;
    const unsigned b = im.bitDepth;
    // convertRow() relies on these pairs: depths below 8 occur only with types 0 and 3, which have
    // one sample per pixel.
    switch (im.colorType) {
    case 0:
        if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16)
            return 37;
        break;
    case 3:
        if (b != 1 && b != 2 && b != 4 && b != 8)
            return 37;
        break;
    case 2:
    case 4:
    case 6:
        if (b != 8 && b != 16)
            return 37;
        break;
    default:
        return 31;
    }
    if (im.width == 0 || im.height == 0)
        return kPngZeroSize;
    // Multiplied in 64 bits, as 65536 × 65536 would be 0 in 32. This comes before the allocations
    // sized from the header.
    if (uint64_t(im.width) * im.height > maxPixels)
        return kPngTooManyPixels;
    return 0;
}

int readTransparency(PngImage& im, const uint8_t* c, uint32_t length)
{
    switch (im.colorType) {
    case 3:
        // The palette has to come first: while it is empty, a non-empty tRNS chunk is refused.
        // Entries past `length` keep alpha 255.
        if (length > im.palette.size() / 4)
            return 39;
        for (uint32_t i = 0; i < length; ++i)
            im.palette[i * 4 + 3] = c[i];
        return 0;
    case 0:
        if (length != 2)
            return 40;
        im.keyDefined = true;
        im.keyR = im.keyG = im.keyB = unsigned(c[0]) << 8 | c[1];
        return 0;
    case 2:
        if (length != 6)
            return 41;
        im.keyDefined = true;
        im.keyR = unsigned(c[0]) << 8 | c[1];
        im.keyG = unsigned(c[2]) << 8 | c[3];
        im.keyB = unsigned(c[4]) << 8 | c[5];
        return 0;
    // Types 4 and 6 carry their own alpha channel.
    default:
        return 42;
    }
}

// Chunk positions in 64 bits: a length near 2^31 must not wrap them.
int readChunks(PngImage& im, const uint8_t* d, size_t size, std::vector<uint8_t>& idat)
{
    // The first chunk after the signature and IHDR: 8 + 4 + 4 + 13 + 4 = 33.
    for (uint64_t at = 33;;) {
        if (at + 8 >= size)
            return 30;
        const uint32_t length = be32(d + at);
        if (length > 0x7fffffffu)
            return 63;
        // Keeps `body` plus `length` inside the input for the branches below.
        if (at + 8 + length > size)
            return 35;
        const uint8_t* type = d + at + 4;
        const uint8_t* body = type + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            // The stream may be split at any byte over several IDAT chunks, so they are joined
            // before inflating.
            idat.insert(idat.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return 0;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            const uint32_t entries = length / 3;
            if (entries > 256)
                return 38;
            im.palette.assign(size_t(entries) * 4, 255);
            for (uint32_t i = 0; i < entries; ++i)
                std::memcpy(&im.palette[i * 4], body + i * 3, 3);
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            if (int err = readTransparency(im, body, length))
                return err;
        } else if (!(type[0] & 32u)) {
            // An uppercase first letter marks a chunk that a decoder must understand, so an
            // unknown one ends the reading. Lowercase ones are skipped.
            return 69;
        }
        // 12 bytes surround the body: length, type and checksum, 4 each.
        at += 12 + uint64_t(length);
    }
}

int decode(PngImage& im, std::vector<uint8_t>& out, const uint8_t* d, size_t size, uint64_t maxPixels)
{
    if (int err = readHeader(im, d, size, maxPixels))
        return err;
    std::vector<uint8_t> idat;
    if (int err = readChunks(im, d, size, idat))
        return err;
    const unsigned bpp = im.bitDepth * channels(im.colorType);
    const uint64_t need = filteredSize(im, bpp);
    Buffer raw;
    if (int err = zlibInflate(raw, idat, need))
        return err;
    // The inflater stops at `need`, so passing this test means exactly that many bytes.
    if (raw.size() < need)
        return kPngDataShort;
    idat = {};
    return decodeScanlines(im, raw, bpp, out);
}

} // namespace

void readPng(PngImage& image, std::vector<uint8_t>& pixels, const uint8_t* data, size_t size, uint64_t maxPixels)
{
    // Clears the palette, key and error of an earlier use of the same object.
    image = PngImage{};
    try {
        image.error = decode(image, pixels, data, size, maxPixels);
    } catch (const std::bad_alloc&) {
        image.error = kPngOutOfMemory;
    }
}

} // namespace tb::gl
