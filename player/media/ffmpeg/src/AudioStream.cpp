#include "tb/ffmpeg/AudioStream.h"

#include "backend_messages.h"
#include "av_error.h"
#include "plat/thread.h"
#include "tb/ffmpeg/Media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tb::ffmpeg {

namespace {

// The layout of a stream that declares none, by channel count.
uint64_t defaultChannelMask(int channels)
{
    switch (channels) {
    case 1: return AV_CH_LAYOUT_MONO;      // 0x4
    case 2: return AV_CH_LAYOUT_STEREO;    // 0x3
    case 3: return AV_CH_LAYOUT_2POINT1;   // 0xB
    case 4: return AV_CH_LAYOUT_QUAD;      // 0x33
    case 5: return AV_CH_LAYOUT_4POINT1;   // 0x10F
    case 6: return AV_CH_LAYOUT_5POINT1;   // 0x60F
    case 7: return AV_CH_LAYOUT_7POINT0;   // 0x637
    case 8: return AV_CH_LAYOUT_7POINT1;   // 0x63F
    default: return 0;
    }
}

// Only a layout in the native order is a channel mask; the others count as
// undeclared.
uint64_t layoutMask(const AVChannelLayout& layout)
{
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

} // namespace

ChannelRing::ChannelRing(uint64_t length) : samples(length), times(length) {}

bool ChannelRing::push(const float* data, uint64_t n, double t, double d)
{
    std::lock_guard<std::mutex> guard(lock);
    const uint64_t len = length();
    const uint64_t used = filled.load(std::memory_order_relaxed);
    if (len == 0 || !data || n == 0 || used + n > len)
        return false;
    uint64_t pos = (read_index.load(std::memory_order_relaxed) + used) % len;
    const double step = d / double(n);
    for (uint64_t k = 0; k < n; ++k) {
        samples[pos].store(data[k], std::memory_order_relaxed);
        times[pos].store(float(t + double(k) * step), std::memory_order_relaxed);
        if (++pos == len)
            pos = 0;
    }
    // Publishes the samples to the callback, which reads `filled` unlocked.
    filled.store(used + n, std::memory_order_release);
    return true;
}

void ChannelRing::advance(uint64_t n)
{
    std::lock_guard<std::mutex> guard(lock);
    const uint64_t len = length();
    const uint64_t used = filled.load(std::memory_order_relaxed);
    const uint64_t consumed = std::min(n, used);
    if (len == 0 || consumed == 0)
        return;
    read_index.store((read_index.load(std::memory_order_relaxed) + consumed) % len, std::memory_order_relaxed);
    filled.store(used - consumed, std::memory_order_release);
}

void ChannelRing::clear()
{
    read_index.store(0);
    filled.store(0);
    for (auto& s : samples)
        s.store(0.0f, std::memory_order_relaxed);
    for (auto& s : times)
        s.store(0.0f, std::memory_order_relaxed);
}

namespace stream {

Audio::Audio(Media* owner, int index, AVStream* stream) : BaseClass(owner, index, stream)
{
    if (!codecpar) {
        error("codecParameters is NULL");
        return;
    }
    if (!openDecoder())
        return;
    const char* fmtName = av_get_sample_fmt_name(AVSampleFormat(codecpar->format));
    log("Audio(%s,%d,%s,%d,%d,%d,%d,%d)", codec->long_name ? codec->long_name : "", codecpar->format,
        fmtName ? fmtName : "", codecpar->ch_layout.nb_channels, int(layoutMask(codecpar->ch_layout)),
        codecpar->sample_rate, codecpar->frame_size, codecpar->block_align);
    state |= created;
}

Audio::~Audio()
{
    closeOutput();
    freeConverter();
}

const char* Audio::logObjName() const
{
    return "tb::ffmpeg::Audio";
}

bool Audio::Start()
{
    if (!frame)
        frame = av_frame_alloc();
    if (!frame)
        return error("Alloc Frame");

    uint64_t layout = layoutMask(codecpar->ch_layout);
    log("Audio> codecPars->channel_layout=%d chcount=%d codecPars->format=%d", int(layout),
        codecpar->ch_layout.nb_channels, codecpar->format);
    if (layout == 0) {
        layout = defaultChannelMask(codecpar->ch_layout.nb_channels);
        log("Choosing src_layout=%d", int(layout));
    }
    layout_mask = layout;
    if (!convertTo(codecpar->sample_rate))
        return false;
    return openOutput();
}

bool Audio::convertTo(int rate)
{
    if (!openConverter(layout_mask, rate))
        return false;
    max_samples = 2 * sample_rate;
    log(" Dest Ch Count .... %d", channels);
    log(" Dest Max Samples . %d", max_samples);
    if (av_samples_alloc_array_and_samples(&converted, &converted_linesize, channels, max_samples,
                                           AV_SAMPLE_FMT_FLTP, 0) < 0) {
        converted = nullptr;
        return error("Cannot allocate destination buffers");
    }

    rings.clear();
    for (int i = 0; i < channels; ++i)
        rings.push_back(std::make_unique<ChannelRing>(uint64_t(max_samples)));
    return true;
}

bool Audio::openConverter(uint64_t mask, int outRate)
{
    freeConverter();
    // An empty layout (a count without a default) is what makes the
    // converter refuse the stream.
    AVChannelLayout layout{};
    if (mask != 0)
        av_channel_layout_from_mask(&layout, mask);
    const int rate = codecpar->sample_rate;
    if (layout.nb_channels > kMaxChannels || rate <= 0 || rate > kMaxSampleRate || outRate <= 0 ||
        outRate > kMaxSampleRate)
        return avFail(*this, AVERROR(EINVAL), "Failed to initialize the resampling context (%s)");

    in_format = codecpar->format;
    int rc = swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLTP, outRate, &layout,
                                 AVSampleFormat(in_format), rate, 0, nullptr);
    if (rc >= 0)
        rc = swr_init(resampler);
    if (rc < 0) {
        av_channel_layout_uninit(&layout);
        swr_free(&resampler);
        return avFail(*this, rc, "Failed to initialize the resampling context (%s)");
    }
    channels = layout.nb_channels;
    in_rate = rate;
    sample_rate = outRate;
    av_channel_layout_uninit(&layout);
    return true;
}

bool Audio::openOutput()
{
    // A retry of the last play may be under way, or have opened an output.
    closeOutput();
    last_try = std::chrono::steady_clock::now();
    std::string why;
    const PaError rc = openAtSomeRate(false, why);
    audio::backend::summarise("opening the audio output");
    if (rc == paInvalidDevice)
        return error("Error: No default output device");
    if (rc != paNoError)
        return error("Pa_OpenStream (err=%s)", why.c_str());
    return true;
}

PaError Audio::openAtSomeRate(bool again, std::string& why)
{
    orx::audiodevice::Request request;
    request.rate = sample_rate;
    request.callback = &Audio::outputCallback;
    request.user = this;
    request.who = owner->path.empty() ? "" : owner->path.c_str();
    request.again = again;
    const PaError rc = orx::audiodevice::open(request, output, why);
    if (rc != paInvalidSampleRate)
        return rc;
    // A device that takes only its own rate (a sound server's): the
    // converter turns the file's rate into it before the stream starts,
    // while nothing else converts (the producer waits for the open).
    request.rate = 0;
    bool converts = true;
    request.beforeStart = [this, &converts](const Output& o) {
        if (int(o.rate) != sample_rate)
            converts = convertTo(int(o.rate));
    };
    const PaError atOwn = orx::audiodevice::open(request, output, why);
    if (atOwn == paNoError && !converts) {
        orx::audiodevice::close(output);
        why = "cannot convert the sound to the output's rate";
        return paInternalError;
    }
    if (atOwn == paNoError)
        log("The sound of (%s) is converted from %d Hz to the output's %d Hz", owner->path.c_str(), in_rate,
            sample_rate);
    return atOwn;
}

bool Audio::Stop()
{
    closeOutput();
    av_frame_free(&frame);
    return true;
}

void Audio::closeOutput()
{
    if (reopener.joinable())
        reopener.join();
    reopened = false;
    returned = false;
    orx::audiodevice::close(output);
}

void Audio::retryOutput()
{
    // Only a stream whose start made its converter and rings has a sound
    // to play once the output opens.
    if (!is(created) || !resampler || !converted || rings.empty() || reopening.load(std::memory_order_acquire) ||
        reopened.load(std::memory_order_acquire))
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_try < kRetryEvery)
        return;
    last_try = now;
    if (output.stream && !orx::audiodevice::lost(output))
        return;
    if (reopener.joinable())
        reopener.join(); // it has ended: `reopening` is clear
    reopening.store(true, std::memory_order_release);
    try {
        reopener = std::thread([this] {
            orx::audiodevice::close(output);
            // What the rings held is of the time before the output went.
            for (auto& r : rings)
                r->clear();
            // Its failure was told at the play; the success is told.
            std::string why;
            if (openAtSomeRate(true, why) == paNoError)
                reopened.store(true, std::memory_order_release);
            reopening.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        reopening.store(false, std::memory_order_release);
    }
}

void Audio::noteReopened()
{
    if (!reopened.exchange(false, std::memory_order_acq_rel))
        return;
    log("The audio output of (%s) plays again", owner->path.c_str());
    // A stream whose start found no output starts now: its stop closes the
    // output.
    state |= started;
    returned = true;
}

bool Audio::takeReturned()
{
    if (reopening.load(std::memory_order_acquire))
        return false;
    noteReopened();
    return returned.exchange(false);
}

bool Audio::resumeOutput(double t)
{
    noteReopened();
    if (!returned.load())
        return true;
    // The owner sets the sound in step itself (a seek).
    if (!owner->picture_time)
        return false;
    returned = false;
    const double lead = t - owner->picture_time();
    log("Its sound waits %.3f s for its picture", lead);
    leadIn(lead);
    return true;
}

void Audio::leadIn(double seconds)
{
    // The read runs ahead of the picture by what it holds ready: as far
    // as the rings can take with room for the sound.
    const double most = double(max_samples / 2) / double(std::max(sample_rate, 1));
    const uint64_t n = uint64_t(std::clamp(seconds, 0.0, most) * sample_rate);
    if (n == 0)
        return;
    const std::vector<float> silence(n, 0.0f);
    for (auto& r : rings)
        r->push(silence.data(), n, 0.0, 0.0);
}

bool Audio::outputLost()
{
    if (!orx::audiodevice::lost(output))
        return false;
    error("The audio output stopped by itself");
    // The next start opens a new one.
    closeOutput();
    return true;
}

void Audio::freeConverter()
{
    swr_free(&resampler);
    if (converted) {
        av_freep(&converted[0]);
        av_freep(&converted);
    }
}

bool Audio::Seek(double, bool flush)
{
    if (!is(created) || !is(started))
        return false;
    if (flush)
        for (auto& r : rings)
            r->clear();
    return true;
}

bool Audio::Decode(PacketEntry& entry)
{
    // Without a running output nothing drains the rings, and the producer
    // would wait on a full ring for ever.
    if (reopening.load(std::memory_order_acquire))
        return false;
    const AVPacket* pkt = entry.packet;
    const double timeBase = av_q2d(stream->time_base);
    if (!resumeOutput(timeBase * double(pkt->pts)) || !is(started) || !resampler || !output.stream)
        return false;
    int rc = avcodec_send_packet(codec_context, pkt);
    if (rc < 0) {
        avFail(*this, rc, "avcodec_send_packet / err=(%s)");
        if (rc == AVERROR_EOF)
            log("--------------- EOF ---------------");
        return false;
    }
    ++decoded;
    while (owner->has(Media::decode)) {
        rc = avcodec_receive_frame(codec_context, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return avFail(*this, rc, "avcodec_receive_frame / err=(%s)");
        const double t = timeBase * double(pkt->pts);
        const double d = timeBase * double(pkt->duration);
        decode_times.Add(timeBase * double(pkt->dts), 0.0);
        const bool pushed = convertAndPush(frame, t, d);
        av_frame_unref(frame);
        if (!pushed)
            return false;
    }
    return false;
}

// A frame may hold more than the rings do (a long packet): it goes through
// the converter in pieces that each fit the converter's planes and a ring,
// and each piece waits for room on its own.
bool Audio::convertAndPush(const AVFrame* in, double t, double d)
{
    const int total = in->nb_samples;
    if (in->ch_layout.nb_channels != channels || in->format != in_format)
        return avFail(*this, AVERROR(EINVAL), "Cannot convert (%s) nsamp=%d nb_samples=%d", 0, total);

    const AVSampleFormat fmt = AVSampleFormat(in_format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int planes = planar ? channels : 1;
    const int stride = av_get_bytes_per_sample(fmt) * (planar ? 1 : channels);
    const uint8_t* piecePlanes[kMaxChannels];

    int done = 0;
    while (done < total) {
        // In the file's samples: what the converter holds back, and what
        // fits the planes once converted to the output's rate.
        const int64_t delay = swr_get_delay(resampler, in_rate);
        const int64_t room = av_rescale_rnd(max_samples, in_rate, sample_rate, AV_ROUND_DOWN) - delay;
        const int piece = int(std::min<int64_t>(total - done, std::max<int64_t>(1, room)));
        const int ask = int(std::min<int64_t>(
            av_rescale_rnd(delay + piece, sample_rate, in_rate, AV_ROUND_UP), max_samples));
        for (int p = 0; p < planes; ++p)
            piecePlanes[p] = in->extended_data[p] + size_t(done) * size_t(stride);
        const int got = swr_convert(resampler, converted, ask, piecePlanes, piece);
        if (got < 0)
            return avFail(*this, got, "Cannot convert (%s) nsamp=%d nb_samples=%d", ask, total);
        const double pieceT = t + d * double(done) / double(total);
        const double pieceD = d * double(piece) / double(total);
        if (!pushChannels(got, pieceT, pieceD))
            return false;
        done += piece;
    }
    return true;
}

bool Audio::pushChannels(int n, double t, double d)
{
    if (n <= 0)
        return true;
    for (int i = 0; i < channels; ++i) {
        const float* plane = reinterpret_cast<const float*>(converted[i]);
        for (int waits = 0; !rings[size_t(i)]->push(plane, uint64_t(n), t, d); ++waits) {
            // A full ring that does not drain may be an output that stopped.
            if (!owner->has(Media::decode) || (waits % 100 == 99 && outputLost()))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

int Audio::outputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags, void* user)
{
    // The host's thread would otherwise carry the name of the play worker
    // that started it; named once, on its first call.
    [[maybe_unused]] static thread_local const bool named = (plat::setCurrentThreadName("audio-out"), true);
    auto* self = static_cast<Audio*>(user);
    float* out = static_cast<float*>(output);
    const size_t c = size_t(std::max(self->output.channels, 0));
    const size_t n = std::min(c, self->rings.size());
    if (n == 0 || frames == 0)
        return paContinue;
    if (!self->owner->has(Media::audible)) {
        std::fill(out, out + frames * c, 0.0f);
        return paContinue;
    }

    const float volume = float(self->owner->volume.load(std::memory_order_relaxed));
    bool lastHadEnough = false;
    for (size_t i = 0; i < n; ++i) {
        const ChannelRing& ring = *self->rings[i];
        const uint64_t len = ring.length();
        const uint64_t start = ring.read_index.load(std::memory_order_relaxed);
        lastHadEnough = len > 0 && ring.filled.load(std::memory_order_acquire) >= frames;
        if (!lastHadEnough) {
            for (unsigned long k = 0; k < frames; ++k)
                out[k * c + i] = 0.0f;
            continue;
        }
        // Two runs instead of a modulo per sample: the buffer wraps at most once.
        const uint64_t first = std::min<uint64_t>(frames, len - start);
        for (uint64_t k = 0; k < first; ++k)
            out[k * c + i] = ring.samples[start + k].load(std::memory_order_relaxed) * volume;
        for (uint64_t k = first; k < frames; ++k)
            out[k * c + i] = ring.samples[k - first].load(std::memory_order_relaxed) * volume;
        self->last_time.store(ring.times[start].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    for (size_t i = n; i < c; ++i)
        for (unsigned long k = 0; k < frames; ++k)
            out[k * c + i] = 0.0f;

    if (lastHadEnough)
        for (auto& ring : self->rings)
            ring->advance(frames);
    return paContinue;
}

} // namespace stream
} // namespace tb::ffmpeg
