// The audio output callback's cost per buffer, called directly with rings
// that never run dry: the work of every buffer the device asks for, without
// a device. Arguments: frames per buffer, device channels (the stream has
// two).
#include "tb/ffmpeg/AudioStream.h"
#include "tb/ffmpeg/Media.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <memory>
#include <vector>

namespace {

void BM_AudioCallback(benchmark::State& state)
{
    const auto frames = static_cast<unsigned long>(state.range(0));
    const int device = static_cast<int>(state.range(1));
    constexpr int kRate = 48000;

    // A stereo float stream described in memory; no file, no device.
    AVFormatContext* format = avformat_alloc_context();
    AVStream* st = avformat_new_stream(format, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_PCM_F32LE;
    st->codecpar->format = AV_SAMPLE_FMT_FLT;
    st->codecpar->sample_rate = kRate;
    av_channel_layout_from_mask(&st->codecpar->ch_layout, AV_CH_LAYOUT_STEREO);
    st->time_base = AVRational{1, kRate};

    tb::ffmpeg::Media media;
    {
        tb::ffmpeg::stream::Audio audio(&media, 0, st);
        std::vector<float> samples(2 * kRate, 0.25f);
        for (int i = 0; i < 2; ++i) {
            audio.rings.push_back(std::make_unique<tb::ffmpeg::ChannelRing>(samples.size()));
            audio.rings.back()->push(samples.data(), samples.size(), 0.0, 2.0);
        }
        audio.output.channels = device;
        media.flags.fetch_or(tb::ffmpeg::Media::audible);
        media.volume = 0.8;

        std::vector<float> out(frames * size_t(device));
        for (auto _ : state) {
            tb::ffmpeg::stream::Audio::outputCallback(nullptr, out.data(), frames, nullptr, 0, &audio);
            benchmark::DoNotOptimize(out.data());
            // Keeps the rings full: the read index walks on, nothing is refilled.
            for (auto& ring : audio.rings)
                ring->filled.store(ring->length());
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
    }
    avformat_free_context(format);
}

} // namespace

BENCHMARK(BM_AudioCallback)->ArgsProduct({{64, 256, 1024, 4096}, {2, 8}});
BENCHMARK_MAIN();
