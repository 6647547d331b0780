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

bool AudioOut::open(int bufferMs, bool again)
{
    if (output.stream)
        return true;
    openedMs = bufferMs;
    orx::audiodevice::Request request;
    request.again = again;
    request.maxChannels = 2;
    request.callback = &paCallback;
    request.user = this;
    request.who = "a clip";
    request.beforeStart = [this, bufferMs](const orx::audiodevice::Output& o) {
        channels = o.channels;
        rate = int(o.rate);
        capacity = std::max<size_t>(size_t(rate) * size_t(std::max(bufferMs, 100)) / 1000, 4096);
        ring.assign(capacity * size_t(channels), 0.0f);
        // The ring begins anew where it was: the marks of what it held
        // lead to silence, and the next frame shown sets the sound again.
        const uint64_t w = written.load(std::memory_order_relaxed);
        read.store(w, std::memory_order_relaxed);
        dropTo.store(w, std::memory_order_relaxed);
        reanchor.store(true, std::memory_order_release);
    };
    std::string why;
    if (orx::audiodevice::open(request, output, why) == paNoError)
        return true;
    // The first open's failure is told now; the producer's retries come a
    // period after it (a retry's own time is the producer's to keep).
    if (!again)
        lastReopen = std::chrono::steady_clock::now();
    return false;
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
            open(openedMs, true);
            reopening.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        reopening.store(false, std::memory_order_release);
    }
}

bool AudioOut::makeConverter(const AudioData& audio)
{
    if (swr && audio.channels == inChannels && audio.sample_rate == inRate)
        return true;
    swr_free(&swr);
    AVChannelLayout from{}, to{};
    av_channel_layout_default(&from, audio.channels);
    av_channel_layout_default(&to, channels);
    int rc = swr_alloc_set_opts2(&swr, &to, AV_SAMPLE_FMT_FLT, rate, &from, AV_SAMPLE_FMT_FLT, audio.sample_rate, 0,
                                 nullptr);
    av_channel_layout_uninit(&from);
    av_channel_layout_uninit(&to);
    if (rc < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        return false;
    }
    inChannels = audio.channels;
    inRate = audio.sample_rate;
    return true;
}

bool AudioOut::convert(const AudioData& audio)
{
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

bool AudioOut::queue(const AudioData& audio, int64_t frameStart, bool flush)
{
    if (!audio.samples || audio.count <= 0 || audio.channels < 1 || audio.channels > kMaxPutChannels ||
        audio.sample_rate < 1 || audio.sample_rate > kMaxPutRate || audio.count > audio.sample_rate * 10)
        return true;
    // The output is opened beforehand (open), never here. One that went
    // away, or could not be opened, is opened again on a thread of its own
    // now and then, so that a sound server that comes back is heard again;
    // meanwhile frames go unheard.
    if (reopening.load(std::memory_order_acquire))
        return true;
    if (!output.stream || orx::audiodevice::lost(output)) {
        reopenLater();
        return true;
    }
    if (!makeConverter(audio))
        return true;
    const int most = swr_get_out_samples(swr, audio.count);
    if (most <= 0 || size_t(most) > capacity / 2)
        return true; // nothing to hear, or more than the ring is meant for
    const uint64_t w = written.load(std::memory_order_relaxed);
    if (flush)
        dropTo.store(w, std::memory_order_release);
    // Checked before converting: a refused frame comes again, and the
    // converter must not have taken it.
    const uint64_t used = w - std::min(w, read.load(std::memory_order_acquire));
    if (used + uint64_t(most) > capacity)
        return false;
    if (!convert(audio))
        return true;
    const size_t frames = scratch.size() / size_t(channels);
    push(scratch.data(), frames);

    const uint64_t i = marksWritten.load(std::memory_order_relaxed);
    // Whoever reads this mark's slot and finds one of these values also
    // finds the count that says the slot was reused (each store releases).
    Mark& mark = marks[i % kMarks];
    mark.start.store(frameStart, std::memory_order_release);
    mark.at.store(w, std::memory_order_release);
    mark.end.store(w + frames, std::memory_order_release);
    marksWritten.store(i + 1, std::memory_order_release);
    return true;
}

void AudioOut::push(const float* samples, size_t frames)
{
    const uint64_t w = written.load(std::memory_order_relaxed);
    for (size_t i = 0; i < frames; ++i) {
        const size_t at = size_t((w + i) % capacity) * size_t(channels);
        std::copy_n(samples + i * size_t(channels), channels, ring.begin() + std::ptrdiff_t(at));
    }
    written.store(w + frames, std::memory_order_release);
}

void AudioOut::shown(int64_t frameStart)
{
    if (reanchor.exchange(false, std::memory_order_acq_rel))
        anchorNext = true;
    const uint64_t count = marksWritten.load(std::memory_order_acquire);
    if (marksRead > count || count - marksRead > kMarks)
        marksRead = count > kMarks ? count - kMarks : 0;
    // Frames the showing thread skipped, and those a seek discarded, are
    // passed over.
    for (uint64_t i = marksRead; i < count; ++i) {
        const Mark& mark = marks[i % kMarks];
        const int64_t start = mark.start.load(std::memory_order_acquire);
        const uint64_t at = mark.at.load(std::memory_order_acquire);
        const uint64_t end = mark.end.load(std::memory_order_acquire);
        if (marksWritten.load(std::memory_order_relaxed) - i >= kMarks)
            continue; // its slot was being reused meanwhile
        if (start != frameStart)
            continue;
        marksRead = i + 1;
        Reference ref;
        ref.gen = last.gen + 1;
        ref.at = at;
        ref.end = end;
        ref.ns = steadyNs();
        ref.anchor = anchorNext;
        anchorNext = false;
        publish(ref);
        last = ref;
        return;
    }
}

void AudioOut::hold()
{
    anchorNext = true;
    if (last.gen == 0 || last.held)
        return; // nothing plays before a frame is shown
    Reference ref = last;
    ++ref.gen;
    ref.held = true;
    ref.anchor = false;
    publish(ref);
    last = ref;
}

void AudioOut::publish(const Reference& ref)
{
    const uint64_t seq = refSeq.load(std::memory_order_relaxed);
    refSeq.store(seq + 1, std::memory_order_relaxed);
    // Each store releases: a reader that finds one of these values finds
    // the odd count before them too.
    refGen.store(ref.gen, std::memory_order_release);
    refAt.store(ref.at, std::memory_order_release);
    refEnd.store(ref.end, std::memory_order_release);
    refNs.store(ref.ns, std::memory_order_release);
    refFlags.store((ref.held ? 1u : 0u) | (ref.anchor ? 2u : 0u), std::memory_order_release);
    refSeq.store(seq + 2, std::memory_order_release);
}

bool AudioOut::readReference(Reference& ref) const
{
    for (int tries = 0; tries < 4; ++tries) {
        const uint64_t seq = refSeq.load(std::memory_order_acquire);
        if (seq & 1)
            continue;
        // Acquiring loads: the count's second look comes after them.
        ref.gen = refGen.load(std::memory_order_acquire);
        ref.at = refAt.load(std::memory_order_acquire);
        ref.end = refEnd.load(std::memory_order_acquire);
        ref.ns = refNs.load(std::memory_order_acquire);
        const uint32_t flags = refFlags.load(std::memory_order_acquire);
        ref.held = flags & 1u;
        ref.anchor = flags & 2u;
        if (refSeq.load(std::memory_order_relaxed) == seq)
            return true;
    }
    return false; // being written: the callback goes on with what it had
}

void AudioOut::render(float* out, unsigned long frames)
{
    const int64_t now = steadyNs();
    const uint64_t w = written.load(std::memory_order_acquire);
    uint64_t r = read.load(std::memory_order_relaxed);
    Reference ref;
    if (readReference(ref) && ref.gen != playing.gen) {
        if (ref.anchor)
            r = ref.at;
        playing = ref;
    }
    const uint64_t dropped = std::min(dropTo.load(std::memory_order_acquire), w);
    uint64_t limit = w;
    bool sounds = playing.gen != 0; // nothing before the first frame shown
    if (sounds && playing.held) {
        // The frame on show plays out; what a seek discarded goes then.
        if (r >= playing.end) {
            r = std::max(r, dropped);
            sounds = false;
        } else {
            limit = std::min(w, playing.end);
        }
    } else if (sounds) {
        r = std::max(r, dropped);
        const uint64_t since = uint64_t(std::max<int64_t>(now - playing.ns, 0)) * uint64_t(rate) / 1000000000u;
        const uint64_t target = playing.at + since;
        const uint64_t tolerance = uint64_t(kDriftSeconds * rate);
        if (r + tolerance < target)
            r = std::min(target, w); // fallen behind the picture
        else if (r > target + tolerance)
            sounds = false; // ahead of it: wait
    }
    r = std::min(r, w);
    if (w - r > capacity)
        r = w - capacity; // what the ring no longer holds
    const uint64_t avail = sounds && limit > r ? limit - r : 0;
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
}

} // namespace mfx
