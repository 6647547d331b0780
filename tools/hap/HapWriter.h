// Writes HAP packets in the section layouts the ffmpeg encoder does not:
// 8-byte headers everywhere, 0x0D containers (HapM: YCoCg colour plus an
// RGTC1 alpha section), chunk offset tables, chunks in any order, chunk
// counts of 0 and any compressor byte. The texture bytes are taken as they
// come; nothing here encodes pictures.
#pragma once

#include <snappy-c.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orx::hapgen {

inline void putLE32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// A section: a 4-byte header when the body is shorter than 2^24 bytes and
// `longHeader` is false, else the 8-byte form (length24 0, then length32).
inline std::string section(unsigned type, const std::string& body, bool longHeader = false)
{
    std::string s;
    const std::size_t n = body.size();
    if (longHeader || n == 0 || n >= (1u << 24)) {
        s.append(3, '\0');
        s.push_back(static_cast<char>(type));
        putLE32(s, static_cast<std::uint32_t>(n));
    } else {
        s.push_back(static_cast<char>(n & 0xFF));
        s.push_back(static_cast<char>(n >> 8 & 0xFF));
        s.push_back(static_cast<char>(n >> 16 & 0xFF));
        s.push_back(static_cast<char>(type));
    }
    return s + body;
}

inline std::string snappy(const std::string& raw)
{
    std::string out(snappy_max_compressed_length(raw.size()), '\0');
    std::size_t n = out.size();
    if (snappy_compress(raw.data(), raw.size(), out.data(), &n) != SNAPPY_OK)
        throw std::runtime_error("snappy_compress failed");
    out.resize(n);
    return out;
}

struct Chunk {
    std::uint8_t compressor = 0x0B;  // the byte written to the compressor table
    std::string stored;              // the chunk's bytes as stored in the frame data
};

// Splits `texture` into `count` near-equal chunks, each snappy (0x0B) or
// stored (0x0A).
inline std::vector<Chunk> split(const std::string& texture, std::size_t count, std::uint8_t compressor = 0x0B)
{
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = texture.size() * i / count;
        const std::size_t to = texture.size() * (i + 1) / count;
        const std::string part = texture.substr(from, to - from);
        chunks.push_back({compressor, compressor == 0x0B ? snappy(part) : part});
    }
    return chunks;
}

struct ChunkedLayout {
    bool offsets = false;    // write an offset table
    bool reversed = false;   // store the chunks last to first (needs offsets)
    bool longHeaders = false;
};

// The body of a chunked (0xC?) texture section: decode instructions, then
// the frame data.
inline std::string chunkedBody(const std::vector<Chunk>& chunks, ChunkedLayout layout = {})
{
    std::string compressors, sizes, offsets, data;
    std::vector<std::uint32_t> at(chunks.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const std::size_t i = layout.reversed ? chunks.size() - 1 - k : k;
        at[i] = static_cast<std::uint32_t>(data.size());
        data += chunks[i].stored;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        compressors.push_back(static_cast<char>(chunks[i].compressor));
        putLE32(sizes, static_cast<std::uint32_t>(chunks[i].stored.size()));
        putLE32(offsets, at[i]);
    }
    std::string tables = section(0x02, compressors, layout.longHeaders) + section(0x03, sizes, layout.longHeaders);
    if (layout.offsets)
        tables += section(0x04, offsets, layout.longHeaders);
    return section(0x01, tables, layout.longHeaders) + data;
}

// Texture format nibbles.
inline constexpr unsigned rgtc1 = 0x1, dxt1 = 0xB, bptc = 0xC, dxt5 = 0xE, ycocg = 0xF;
// Compressor nibbles, already shifted.
inline constexpr unsigned none = 0xA0, snappyBlock = 0xB0, chunked = 0xC0;

// A 0x0D container of several texture sections.
inline std::string container(const std::vector<std::string>& sections, bool longHeader = false)
{
    std::string body;
    for (const std::string& s : sections)
        body += s;
    return section(0x0D, body, longHeader);
}

} // namespace orx::hapgen
