// The snappy stage of the HAP decoder against raw libsnappy on the same
// chunks: 1080p Hap1 in 4 chunks and 4K HapQ in 8, textures of the ffmpeg
// encoder's test pattern. Single-threaded on both sides, so the figure is
// the decoder's own overhead (goal: at least 80 % of raw libsnappy).
#include "orx/hap/hap.h"

#include "HapWriter.h"
#include "orx/test/TempFolder.h"

#include <benchmark/benchmark.h>
#include <snappy-c.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace gen = orx::hapgen;

// One frame in three forms: the uncompressed texture, whose size sets the output buffers; the same
// bytes as compressed chunks for raw snappy; and those chunks wrapped as a packet for the decoder.
struct Clip {
    std::string texture;
    std::vector<gen::Chunk> chunks;
    std::string packet;
};

// The stored texture of one ffmpeg-encoded frame, split and compressed
// into `chunks` snappy chunks as the encoder would.
const Clip& clip(const std::string& size, const std::string& format, int chunks)
{
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count; the cache keeps ffmpeg from running each time. Map elements don't move on later
    // inserts, so the returned references stay valid.
    static std::map<std::string, Clip> clips;
    const std::string key = size + format + std::to_string(chunks);
    if (auto it = clips.find(key); it != clips.end())
        return it->second;
    orx::test::TempFolder dir("hapbench");
    const auto file = dir / "frame.hap";
    // With no compressor the section holds the texture bytes themselves, and rawvideo writes the
    // packet without a container, so the file can be parsed from its first byte.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                            ":rate=1 -frames:v 1 -c:v hap -format " + format + " -compressor none -f rawvideo '" +
                            file.string() + "'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed: " + cmd);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string packet = s.str();
    const void* section = nullptr;
    std::size_t length = 0;
    unsigned type = 0;
    // The section found here points into packet, so the texture is copied out of it before packet
    // goes away.
    if (mh::hapGetTextureSection(packet.data(), packet.size(), &section, &length, &type) != mh::hapResultOk)
        throw std::runtime_error("no texture section");
    Clip c;
    c.texture.assign(static_cast<const char*>(section), length);
    c.chunks = gen::split(c.texture, chunks);
    // Only the low four bits of the type, the texture format, are kept, and the chunked marker
    // replaces the rest: 0xAB leaves 0x0B before the marker is added.
    c.packet = gen::section(gen::chunked | (type & 0x0F), gen::chunkedBody(c.chunks));
    return clips[key] = std::move(c);
}

void decoder(benchmark::State& state, const std::string& size, const std::string& format, int chunks)
{
    const Clip& c = clip(size, format, chunks);
    std::vector<char> out(c.texture.size());
    for (auto _ : state) {
        const void* section = nullptr;
        std::size_t length = 0, used = 0;
        unsigned type = 0, glFormat = 0;
        // Finding the section is timed too, as it is part of what the decoder does beyond snappy.
        mh::hapGetTextureSection(c.packet.data(), c.packet.size(), &section, &length, &type);
        if (mh::hapDecodeTexture(section, length, type, nullptr, out.data(), out.size(), &used, &glFormat) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts uncompressed bytes, as rawSnappy does, so the two rates can be divided directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.texture.size()));
}

void rawSnappy(benchmark::State& state, const std::string& size, const std::string& format, int chunks)
{
    const Clip& c = clip(size, format, chunks);
    std::vector<char> out(c.texture.size());
    for (auto _ : state) {
        char* at = out.data();
        for (const gen::Chunk& chunk : c.chunks) {
            // Goes in as the room left and comes back as the bytes written, which moves the write
            // position. Four chunks of 250 bytes would see 1000, 750, 500 and 250.
            std::size_t n = out.data() + out.size() - at;
            snappy_uncompress(chunk.stored.data(), chunk.stored.size(), at, &n);
            at += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.texture.size()));
}

// Each pair must keep the same size, format and chunk count, since these form the cache key that
// gives both sides the same clip.
BENCHMARK_CAPTURE(decoder, hap1_1080p_4chunks, "1920x1080", "hap", 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawSnappy, hap1_1080p_4chunks, "1920x1080", "hap", 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decoder, hapq_4k_8chunks, "3840x2160", "hap_q", 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawSnappy, hapq_4k_8chunks, "3840x2160", "hap_q", 8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
