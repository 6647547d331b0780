/*
 * Decoding starts with hapGetTextureSection, which walks the section headers and hands back a
 * pointer into the packet. The caller passes that body, its length and its type to
 * hapDecodeTexture. The low four bits of the type choose the texture format, and the high four
 * choose a plain copy, one Snappy block or a chunked frame. A chunked frame is first laid out
 * completely in a table, then its entries are decoded by hapDecodeChunk, and last their results
 * are gathered. Nothing is shared between calls, and parsed sections point into the packet, so it
 * must outlive the decode.
 */
#include "orx/hap/hap.h"

#include <snappy-c.h>

#include <cstring>
#include <new>
#include <vector>

namespace mh {

namespace {

struct Section {
    const std::uint8_t* body;
    std::size_t length;
    unsigned type;
    std::size_t total;  // header and body
};

// Bytes are combined one at a time, so neither the host's byte order nor the alignment of p
// matters.
std::uint32_t readLE24(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}

std::uint32_t readLE32(const std::uint8_t* p)
{
    return readLE24(p) | std::uint32_t(p[3]) << 24;
}

// Reads the section at p of which `avail` bytes are present. A section that
// claims more than is there is a bad frame.
int readSection(const std::uint8_t* p, std::size_t avail, Section* s)
{
    if (avail < 4)
        return hapResultBadFrame;
    std::size_t header = 4;
    std::size_t length = readLE24(p);
    // A zero 24-bit length means that the real length follows in four more bytes. For example, 10
    // 00 00 AB is a 4-byte header with a 16-byte body, type 0xAB and total 20.
    if (length == 0) {
        if (avail < 8)
            return hapResultBadFrame;
        length = readLE32(p + 4);
        header = 8;
    }
    // The checks above guarantee avail >= header, so this subtraction cannot wrap, whereas header
    // + length could where size_t has 32 bits.
    if (avail - header < length)
        return hapResultBadFrame;
    *s = {p + header, length, p[3], header + length};
    return hapResultOk;
}

// Ignores the high four bits: 0xAB and 0xCB both give hapFormatDXT1. Zero marks an unknown format,
// as no real format value is zero.
unsigned formatOf(unsigned type)
{
    switch (type & 0x0F) {
    case 0x1: return hapFormatRGTC1;
    case 0xB: return hapFormatDXT1;
    case 0xC: return hapFormatBPTC;
    case 0xE: return hapFormatDXT5;
    case 0xF: return hapFormatYCoCgDXT5;
    default: return 0;
    }
}

struct ChunkTables {
    const std::uint8_t* compressors = nullptr;
    const std::uint8_t* sizes = nullptr;
    const std::uint8_t* offsets = nullptr;
    std::size_t count = 0;
};

// The first table fixes the chunk count and later ones must agree, because decodeChunked indexes
// them all with that one count. Sixteen compressor bytes, for instance, need a size table of 64
// bytes, 64 / 4 = 16.
int readTable(const Section& s, std::size_t count, const std::uint8_t** table, ChunkTables* t)
{
    if (t->compressors || t->sizes || t->offsets) {
        if (count != t->count)
            return hapResultBadFrame;
    }
    t->count = count;
    *table = s.body;
    return hapResultOk;
}

int readDecodeInstructions(const std::uint8_t* p, std::size_t avail, ChunkTables* t, std::size_t* consumed)
{
    Section container;
    if (readSection(p, avail, &container) != hapResultOk || container.type != 0x01 || container.length == 0)
        return hapResultBadFrame;
    const std::uint8_t* at = container.body;
    std::size_t left = container.length;
    while (left > 0) {
        Section s;
        if (readSection(at, left, &s) != hapResultOk)
            return hapResultBadFrame;
        int r = hapResultOk;
        switch (s.type) {
        case 0x02: r = readTable(s, s.length, &t->compressors, t); break;
        case 0x03: r = readTable(s, s.length / 4, &t->sizes, t); break;
        case 0x04: r = readTable(s, s.length / 4, &t->offsets, t); break;
        // Unknown section types are stepped over, not refused.
        default: break;
        }
        if (r != hapResultOk)
            return r;
        // readSection ensures that total is at least 4 and at most left, so the loop advances each
        // turn and left cannot wrap.
        at += s.total;
        left -= s.total;
    }
    // The offset table is optional; decodeChunked then takes the chunks as lying back to back.
    if (!t->compressors || !t->sizes)
        return hapResultBadFrame;
    *consumed = container.total;
    return hapResultOk;
}

void runChunks(HapChunkRunner* owner, hapChunk* table, unsigned count)
{
    // A single chunk stays in this thread even when there is an owner, so hapCB sees counts of two
    // or more.
    if (count == 1 || !owner) {
        for (unsigned i = 0; i < count; ++i)
            hapDecodeChunk(table, i);
        return;
    }
    owner->hapCB(hapDecodeChunk, table, count);
}

// Every offset and size comes from the file: sums are taken in 64 bits and
// each chunk must lie inside the frame data, so a hostile table can neither
// wrap a sum nor point a job outside the packet or the output buffer.
int decodeChunked(const std::uint8_t* section, std::size_t length, HapChunkRunner* owner, std::uint8_t* out,
                  std::size_t capacity, std::size_t* used)
{
    ChunkTables t;
    std::size_t instructions = 0;
    if (int r = readDecodeInstructions(section, length, &t, &instructions); r != hapResultOk)
        return r;
    if (t.count == 0) {
        *used = 0;
        return hapResultOk;
    }
    if (t.count > hapMaxChunks)
        return hapResultBadFrame;

    const std::uint8_t* frame = section + instructions;
    const std::uint64_t frameLength = length - instructions;
    // The jobs hold pointers into this vector, so it is sized once and hapCB must not return
    // before the last job is done.
    std::vector<hapChunk> table;
    try {
        table.resize(t.count);
    } catch (const std::bad_alloc&) {
        return hapResultInternalError;
    }
    std::uint64_t srcAt = 0;
    std::uint64_t dstAt = 0;
    for (std::size_t i = 0; i < t.count; ++i) {
        hapChunk& c = table[i];
        c.compressor = t.compressors[i];
        const std::uint64_t size = readLE32(t.sizes + 4 * i);
        // Without offsets, each chunk starts where the previous one ended: sizes 100 and 50 give
        // offsets 0 and 100.
        const std::uint64_t offset = t.offsets ? readLE32(t.offsets + 4 * i) : srcAt;
        // The offset is tested first so that frameLength - offset cannot wrap.
        if (offset > frameLength || size > frameLength - offset)
            return hapResultBadFrame;
        srcAt = offset + size;
        c.src = frame + offset;
        c.src_size = static_cast<std::size_t>(size);
        c.dst_size = c.src_size;
        if (c.compressor == 0x0B) {
            size_t n = 0;
            if (snappy_uncompressed_length(reinterpret_cast<const char*>(c.src), c.src_size, &n) != SNAPPY_OK)
                return hapResultBadFrame;
            c.dst_size = n;
        }
        dstAt += c.dst_size;
        // Checking on each turn keeps the sum within capacity before the next size is added.
        // Output positions are assigned only after the whole table has passed.
        if (dstAt > capacity)
            return hapResultBufferTooSmall;
    }
    std::uint8_t* dst = out;
    for (hapChunk& c : table) {
        c.dst = dst;
        dst += c.dst_size;
    }

    runChunks(owner, table.data(), static_cast<unsigned>(table.size()));
    // With several failures, the first in table order is returned, whatever order the jobs
    // finished in.
    for (const hapChunk& c : table)
        if (c.result != hapResultOk)
            return c.result;
    *used = static_cast<std::size_t>(dstAt);
    return hapResultOk;
}

} // namespace

int hapGetTextureSection(const void* data, std::size_t length, const void** section, std::size_t* sectionLength,
                         unsigned* type)
{
    if (!data || !section || !sectionLength || !type)
        return hapResultBadArguments;
    Section outer;
    if (int r = readSection(static_cast<const std::uint8_t*>(data), length, &outer); r != hapResultOk)
        return r;
    // A packet that is not a 0x0D container is itself the texture section.
    Section found = outer;
    if (outer.type == 0x0D) {
        if (outer.length == 0)
            return hapResultBadArguments;
        // The inner section is bounded by the container's body, not by the whole packet.
        if (int r = readSection(outer.body, outer.length, &found); r != hapResultOk)
            return r;
    }
    *section = found.body;
    *sectionLength = found.length;
    *type = found.type;
    return hapResultOk;
}

int hapDecodeTexture(const void* section, std::size_t sectionLength, unsigned type, HapChunkRunner* owner, void* out,
                     std::size_t capacity, std::size_t* used, unsigned* format)
{
    // A null out is accepted with zero capacity, which lets an empty section succeed.
    if (!section || !used || !format || (!out && capacity > 0))
        return hapResultBadArguments;
    *format = formatOf(type);
    if (*format == 0)
        return hapResultBadFrame;
    const auto* in = static_cast<const std::uint8_t*>(section);
    auto* dst = static_cast<std::uint8_t*>(out);
    switch (type >> 4 & 0x0F) {
    case 0xA:
        if (sectionLength > capacity)
            return hapResultBufferTooSmall;
        // memcpy needs valid pointers even for zero bytes, and dst may be null here.
        if (sectionLength > 0)
            std::memcpy(dst, in, sectionLength);
        *used = sectionLength;
        return hapResultOk;
    case 0xB: {
        size_t n = 0;
        if (snappy_uncompressed_length(reinterpret_cast<const char*>(in), sectionLength, &n) != SNAPPY_OK)
            return hapResultInternalError;
        if (n > capacity)
            return hapResultBufferTooSmall;
        // Snappy reads this as the room available and overwrites it with the bytes produced.
        size_t written = n;
        if (snappy_uncompress(reinterpret_cast<const char*>(in), sectionLength, reinterpret_cast<char*>(dst),
                              &written) != SNAPPY_OK ||
            written != n)
            return hapResultInternalError;
        *used = n;
        return hapResultOk;
    }
    case 0xC:
        return decodeChunked(in, sectionLength, owner, dst, capacity, used);
    default:
        return hapResultBadFrame;
    }
}

// Touches only its own entry and that entry's output range, so jobs for different indexes can run
// at the same time without locking.
void hapDecodeChunk(hapChunk* table, unsigned index)
{
    hapChunk& c = table[index];
    switch (c.compressor) {
    case 0x0B: {
        size_t written = c.dst_size;
        const snappy_status s = snappy_uncompress(reinterpret_cast<const char*>(c.src), c.src_size,
                                                  reinterpret_cast<char*>(c.dst), &written);
        if (s == SNAPPY_OK)
            c.result = written == c.dst_size ? hapResultOk : hapResultBadFrame;
        else
            c.result = s == SNAPPY_INVALID_INPUT ? hapResultBadFrame : hapResultInternalError;
        break;
    }
    case 0x0A:
        if (c.src_size > 0)
            std::memcpy(c.dst, c.src, c.src_size);
        c.result = hapResultOk;
        break;
    // An unknown compressor is refused only here; the layout pass has already counted its stored
    // size as its output size.
    default:
        c.result = hapResultBadFrame;
        break;
    }
}

} // namespace mh
