// PIV "ippLZO" frames through the reader against the bare read and
// decompression of the same bytes; the audio cycle of 16 sounds on 8
// outputs against a plain loop adding the same floats.
#include "orx/test/TempFolder.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/stxAudio.h"
#include "tbxMM/tbxPIV.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times two media paths, each next to a hand-written equivalent, so that the cost of the library
// layer shows as a difference within one run. The two frame benchmarks share a file that is built
// on first use and hold their buffers outside the loop, so file creation and allocation stay out
// of the timing. The two audio benchmarks generate the same sine samples in memory before the
// clock runs, and one iteration fills every output with one buffer.
constexpr int kW = 1920, kH = 1080, kFrames = 8;

struct PivFixture {
    PivFixture() : dir("pivbench")
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4);
        // Each pixel holds the low byte of x ^ y in all four channels: x = 5, y = 3 gives 6 four
        // times.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>((i / 4 % kW) ^ (i / 4 / kW));
        // LZO can grow data it cannot compress, by up to a sixteenth plus 67 bytes; for the
        // 8294400 bytes here that makes 8812867.
        std::vector<uint8_t> packed(pixels.size() + pixels.size() / 16 + 67);
        unsigned long size = 0;
        tbx_iProc_FF_EncodeEntireImageFromBuffer(pixels.data(), packed.data(), &size, kW, kH, 32, 4, 8, "ippLZO", 0);
        frame.assign(packed.begin(), packed.begin() + static_cast<long>(size));
        CtbxVProc_PIVSimple w;
        char comp[] = "ippLZO";
        w.Create(kFrames, kW, kH, 32, 25, comp);
        // Frames lie back to back straight after the header, info and table blocks. The table has
        // to be filled before SaveHeaders writes it, and the frames written in the same order, or
        // the offsets point at the wrong bytes.
        uint64_t at = w.headerAlloc + w.infoAlloc + w.tableAlloc;
        offsets.clear();
        for (int i = 0; i < kFrames; ++i) {
            w.GetTable()[i].offset = at;
            w.GetTable()[i].size = static_cast<uint32_t>(frame.size());
            offsets.push_back(at);
            at += frame.size();
        }
        path = (dir / "bench.piv").string();
        CstFile f;
        f.Create(path.c_str());
        w.SaveHeaders(f);
        for (int i = 0; i < kFrames; ++i)
            f.Write(frame.data(), frame.size());
    }
    orx::test::TempFolder dir;
    std::vector<uint8_t> frame;
    std::vector<uint64_t> offsets;
    std::string path;
};

PivFixture& piv()
{
    // Built once, by whichever benchmark asks first, and kept to the end of the process, so the
    // file stays readable for both.
    static PivFixture f;
    return f;
}

void BM_PivLzoFrameThroughReader(benchmark::State& state)
{
    CtbxVProc_PIVSimple r;
    r.Open(const_cast<char*>(piv().path.c_str()));
    std::vector<uint8_t> raw(r.maxFrameSize), out(static_cast<size_t>(r.decodedSize));
    int i = 0;
    for (auto _ : state) {
        int size = 0, outLen = 0;
        r.LoadRawFrame(raw.data(), i++ % kFrames, &size);
        r.DecodeFrame(out.data(), raw.data(), size, &outLen);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decoded bytes, not packed ones, as the bare benchmark does, so the two rates compare
    // directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_PivLzoFrameThroughReader)->Unit(benchmark::kMillisecond);

void BM_PivLzoFrameBare(benchmark::State& state)
{
    lzo_init();
    const int fd = ::open(piv().path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> raw(piv().frame.size()), out(static_cast<size_t>(kW) * kH * 4);
    int i = 0;
    for (auto _ : state) {
        ::pread(fd, raw.data(), raw.size(), static_cast<off_t>(piv().offsets[static_cast<size_t>(i++ % kFrames)]));
        // In and out: the room in the buffer going in, the decoded length coming back, hence set
        // again for each frame.
        lzo_uint n = out.size();
        lzo1x_decompress_safe(raw.data(), raw.size(), out.data(), &n, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_PivLzoFrameBare)->Unit(benchmark::kMillisecond);

constexpr int kSounds = 16, kOutputs = 8, kBuffer = 512;

// A device built without a plug-in: 8 outputs and the 16 buses, driven the
// way a plug-in drives it.
void BM_AudioCycle16Sounds8Outputs(benchmark::State& state)
{
    CstxAudioDevice device(nullptr, 0);
    for (int c = 0; c < kOutputs; ++c)
        device.AddPhysicalChannel(c, 0, 0, 0, nullptr);
    for (int k = 0; k < kstxAudioLogicalChannels; ++k) {
        device.AddLogicalChannel(k, 0);
        device.AddLogicalChannel(k, 1);
    }
    device.created = 1;
    std::vector<std::unique_ptr<CstxAudioFile>> files;
    std::vector<std::unique_ptr<CstxAudio>> sounds;
    for (int s = 0; s < kSounds; ++s) {
        auto f = std::make_unique<CstxAudioFile>(nullptr, nullptr);
        f->sampleRate = 44100;
        f->channels = 1;
        // 44100 samples at 44100 Hz agree with the duration of 1.0 second.
        f->sampleCount = 44100;
        f->duration = 1.0f;
        f->mem = CstxAudioInstance::AllocMem(1, 44100);
        for (int j = 0; j < 44100; ++j)
            f->mem->ch[0][j] = 0.01f * std::sin(j * 0.01f * (s + 1));
        auto a = std::make_unique<CstxAudio>(nullptr);
        a->AttachToFile(f.get());
        a->AttachToDevice(&device);
        a->Play(1);
        // The sounds were given raw pointers, so the files must outlive them: declared earlier,
        // the vector of files is destroyed later.
        files.push_back(std::move(f));
        sounds.push_back(std::move(a));
    }
    std::vector<std::vector<float>> out(kOutputs, std::vector<float>(kBuffer));
    for (auto _ : state)
        for (int c = 0; c < kOutputs; ++c)
            CstxAudioDevice::_AudioPlugInCallBack(&device, 0, c, out[static_cast<size_t>(c)].data(), kBuffer);
    // Detached while both device and sounds still exist.
    for (auto& a : sounds)
        device.DetachAudio(a.get());
    device.created = 0;
    for (auto& f : files) {
        CstxAudioInstance::FreeMem(f->mem);
        // Cleared so that the file is not left pointing at freed samples.
        f->mem = nullptr;
    }
}
BENCHMARK(BM_AudioCycle16Sounds8Outputs);

void BM_AudioPlainAdd16Sounds8Outputs(benchmark::State& state)
{
    std::vector<std::vector<float>> src(kSounds, std::vector<float>(44100));
    for (int s = 0; s < kSounds; ++s)
        for (int j = 0; j < 44100; ++j)
            src[static_cast<size_t>(s)][static_cast<size_t>(j)] = 0.01f * std::sin(j * 0.01f * (s + 1));
    std::vector<std::vector<float>> out(kOutputs, std::vector<float>(kBuffer));
    size_t pos = 0;
    for (auto _ : state) {
        for (auto& o : out) {
            std::fill(o.begin(), o.end(), 0.0f);
            for (const auto& s : src)
                for (int j = 0; j < kBuffer; ++j)
                    o[static_cast<size_t>(j)] += s[(pos + static_cast<size_t>(j)) % s.size()];
        }
        // Moves on only after all outputs are filled, so each gets the same stretch. The index
        // wraps within a buffer: at pos 44032, j = 68 reads sample 0.
        pos += kBuffer;
        benchmark::DoNotOptimize(out[0].data());
    }
}
BENCHMARK(BM_AudioPlainAdd16Sounds8Outputs);

} // namespace

BENCHMARK_MAIN();
