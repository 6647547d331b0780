// The rings between the decoding thread and the output callback, both
// running at once: no device, no file, nothing but the two threads.
#include "tb/ffmpeg/AudioStream.h"
#include "tb/ffmpeg/Media.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using tb::ffmpeg::ChannelRing;
using tb::ffmpeg::Media;
using tb::ffmpeg::stream::Audio;

TEST(AudioRing, TheCallbackPlaysWhatTheProducerPushedInOrderAcrossWraps)
{
    AVFormatContext* format = avformat_alloc_context();
    AVStream* st = avformat_new_stream(format, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_PCM_F32LE;
    st->codecpar->format = AV_SAMPLE_FMT_FLT;
    st->codecpar->sample_rate = 48000;
    av_channel_layout_from_mask(&st->codecpar->ch_layout, AV_CH_LAYOUT_STEREO);

    Media media;
    {
        Audio audio(&media, 0, st);
        // Small rings, so the indexes wrap hundreds of times.
        for (int i = 0; i < 2; ++i)
            audio.rings.push_back(std::make_unique<ChannelRing>(1000));
        audio.output.channels = 2;
        media.flags.fetch_or(Media::audible);

        // Sample k is k + 1 on channel 0 and -(k + 1) on channel 1; 0 is
        // silence. Whole blocks and whole buffers, so everything is played.
        constexpr size_t kBlock = 97;
        constexpr unsigned long kFrames = 64;
        constexpr int kTotal = int(kBlock * kFrames) * 32;
        std::atomic<bool> stop{false};
        std::thread producer([&] {
            std::vector<float> block(kBlock);
            for (int k = 0; k < kTotal && !stop; k += int(kBlock)) {
                for (int ch = 0; ch < 2; ++ch) {
                    for (size_t j = 0; j < kBlock; ++j)
                        block[j] = float(k + int(j) + 1) * (ch == 0 ? 1.0f : -1.0f);
                    while (!stop && !audio.rings[size_t(ch)]->push(block.data(), kBlock, k / 48000.0, 0.002))
                        std::this_thread::yield();
                }
            }
        });

        // A channel either plays the next F samples or is silent; the rings
        // advance exactly when the last channel played. Which channels find
        // enough samples depends on the producer's timing: a channel read a
        // moment before the producer's push is silent while a later one
        // plays.
        std::vector<float> out(kFrames * 2);
        float next = 1.0f; // value of the oldest unplayed sample
        int bothPlayed = 0;
        bool inOrder = true;
        while (inOrder && next <= float(kTotal)) {
            Audio::outputCallback(nullptr, out.data(), kFrames, nullptr, 0, &audio);
            const bool played[2] = {out[0] != 0.0f, out[1] != 0.0f};
            for (unsigned long f = 0; f < kFrames && inOrder; ++f)
                for (int ch = 0; ch < 2 && inOrder; ++ch) {
                    const float want = played[ch] ? (next + float(f)) * (ch == 0 ? 1.0f : -1.0f) : 0.0f;
                    inOrder = out[2 * f + size_t(ch)] == want;
                    EXPECT_TRUE(inOrder) << "frame " << f << " channel " << ch << ": "
                                         << out[2 * f + size_t(ch)] << " instead of " << want;
                }
            if (played[1])
                next += float(kFrames);
            bothPlayed += played[0] && played[1];
            if (!played[1])
                std::this_thread::yield();
        }
        stop = true;
        producer.join();
        EXPECT_EQ(audio.rings[0]->filled.load(), 0u);
        EXPECT_GT(bothPlayed, kTotal / int(kFrames) / 2);
    }
    avformat_free_context(format);
}
