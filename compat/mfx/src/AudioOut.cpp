#include "AudioOut.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "orx/AudioDevice.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

namespace mfx {
namespace {

// Bounds on what a frame may make us convert.
constexpr int kMaxPutChannels = 64;
constexpr int kMaxPutRate = 768000;
// A sound counts as begun after this much silence, and as silence below
// this level.
constexpr double kOnsetSilenceSeconds = 0.02;
constexpr float kSilence = 0.01f;

int paCallback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
               void* self)
{
    static_cast<AudioOut*>(self)->render(static_cast<float*>(out), frames);
    return paContinue;
}

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AudioOut::~AudioOut()
{
    close();
}

void AudioOut::close()
{
    if (reopener.joinable())
        reopener.join();
    orx::audiodevice::close(output);
    swr_free(&swr);
}

bool AudioOut::open(int bufferMs)
{
    if (output.stream)
        return true;
    openedMs = bufferMs;
    orx::audiodevice::Request request;
    request.maxChannels = 2;
    request.callback = &paCallback;
    request.user = this;
    request.who = "a clip";
    request.beforeStart = [this, bufferMs](const orx::audiodevice::Output& o) {
        channels = o.channels;
        rate = int(o.rate);
        capacity = std::max<size_t>(size_t(rate) * size_t(std::max(bufferMs, 100)) / 1000, 4096);
        ring.assign(capacity * size_t(channels), 0.0f);
        written = 0;
        read = 0;
        dropTo = 0;
    };
    std::string why;
    if (orx::audiodevice::open(request, output, why) != paNoError)
        return false;
    hadOutput = true;
    return true;
}

void AudioOut::reopenLater()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReopen < kReopenEvery)
        return;
    lastReopen = now;
    if (reopener.joinable())
        reopener.join(); // it has ended: `reopening` is clear
    reopening.store(true, std::memory_order_release);
    try {
        reopener = std::thread([this] {
            orx::audiodevice::close(output);
            // The output's rate may differ: the converter is made anew.
            swr_free(&swr);
            open(openedMs);
            reopening.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        reopening.store(false, std::memory_order_release);
    }
}

bool AudioOut::convert(const AudioData& audio)
{
    if (!swr || audio.channels != inChannels || audio.sample_rate != inRate) {
        swr_free(&swr);
        AVChannelLayout from{}, to{};
        av_channel_layout_default(&from, audio.channels);
        av_channel_layout_default(&to, channels);
        int rc = swr_alloc_set_opts2(&swr, &to, AV_SAMPLE_FMT_FLT, rate, &from, AV_SAMPLE_FMT_FLT, audio.sample_rate,
                                     0, nullptr);
        av_channel_layout_uninit(&from);
        av_channel_layout_uninit(&to);
        if (rc < 0 || swr_init(swr) < 0) {
            swr_free(&swr);
            return false;
        }
        inChannels = audio.channels;
        inRate = audio.sample_rate;
    }
    const int most = swr_get_out_samples(swr, audio.count);
    if (most <= 0)
        return false;
    scratch.resize(size_t(most) * size_t(channels));
    uint8_t* outs[1] = {reinterpret_cast<uint8_t*>(scratch.data())};
    const uint8_t* ins[1] = {reinterpret_cast<const uint8_t*>(audio.samples)};
    const int got = swr_convert(swr, outs, most, ins, audio.count);
    if (got < 0)
        return false;
    scratch.resize(size_t(got) * size_t(channels));
    return true;
}

bool AudioOut::put(const AudioData& audio, int64_t)
{
    if (!audio.samples || audio.count <= 0 || audio.channels < 1 || audio.channels > kMaxPutChannels ||
        audio.sample_rate < 1 || audio.sample_rate > kMaxPutRate || audio.count > audio.sample_rate * 10)
        return output.stream != nullptr;
    // The output is opened beforehand (open), never here: frames are handed
    // over on the thread that shows them. One that went away is opened
    // again on a thread of its own now and then, so that a sound server
    // that comes back is heard again; meanwhile frames go unheard. One that
    // never opened is tried again by the next preview.
    if (reopening.load(std::memory_order_acquire))
        return false;
    if (!output.stream || orx::audiodevice::lost(output)) {
        if (hadOutput)
            reopenLater();
        return false;
    }
    if (!convert(audio))
        return true;

    // What is still unplayed belongs to frames already shown. Up to a
    // frame's worth (plus the callback's own step) is the normal overlap;
    // beyond that the sound lags the picture and is dropped.
    const uint64_t w = written.load(std::memory_order_relaxed);
    const uint64_t unplayed = w - std::min(w, read.load(std::memory_order_acquire));
    const uint64_t frameFrames = uint64_t(audio.count) * uint64_t(rate) / uint64_t(audio.sample_rate);
    if (unplayed > frameFrames + chunk.load(std::memory_order_relaxed))
        dropTo.store(w, std::memory_order_release);
    push(scratch.data(), scratch.size() / size_t(channels));
    return true;
}

void AudioOut::push(const float* samples, size_t frames)
{
    const uint64_t w = written.load(std::memory_order_relaxed);
    const uint64_t r = std::max(read.load(std::memory_order_acquire), dropTo.load(std::memory_order_relaxed));
    const uint64_t room = capacity - std::min<uint64_t>(capacity, w - std::min(w, r));
    frames = std::min<size_t>(frames, room);
    for (size_t i = 0; i < frames; ++i) {
        const size_t at = size_t((w + i) % capacity) * size_t(channels);
        std::copy_n(samples + i * size_t(channels), channels, ring.begin() + std::ptrdiff_t(at));
    }
    written.store(w + frames, std::memory_order_release);
}

void AudioOut::render(float* out, unsigned long frames)
{
    const int64_t now = steadyNs();
    const uint64_t w = written.load(std::memory_order_acquire);
    uint64_t r = read.load(std::memory_order_relaxed);
    r = std::max(r, std::min(dropTo.load(std::memory_order_acquire), w));
    const uint64_t avail = w - std::min(w, r);
    const float g = gain.load(std::memory_order_relaxed);
    const uint64_t onsetAfter = uint64_t(kOnsetSilenceSeconds * rate);
    for (unsigned long i = 0; i < frames; ++i) {
        float loudest = 0;
        for (int c = 0; c < channels; ++c) {
            float v = 0;
            if (i < avail)
                v = ring[size_t((r + i) % capacity) * size_t(channels) + size_t(c)] * g;
            out[size_t(i) * size_t(channels) + size_t(c)] = v;
            loudest = std::max(loudest, std::fabs(v));
        }
        if (loudest < kSilence) {
            ++silentRun;
        } else {
            if (silentRun >= onsetAfter)
                onsetNs.store(now + int64_t(i) * 1000000000 / rate, std::memory_order_release);
            silentRun = 0;
        }
    }
    read.store(r + std::min<uint64_t>(avail, frames), std::memory_order_release);
    chunk.store(frames, std::memory_order_relaxed);
}

} // namespace mfx
