#include "Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace mfx {
namespace {

constexpr AVRational kTicks{1, 10000000};
// Packets held for the picture while the audio catches up in a file that
// interleaves badly; beyond it the audio is left short rather than memory
// growing without end.
constexpr size_t kMaxQueuedPackets = 512;
// Decode errors in a row after which the file counts as broken.
constexpr int kMaxDecodeErrors = 64;
// The library's direct 4:2:0 to packed 4:2:2 converter writes a row in
// steps of 16 pixels: a picture whose width is not a multiple of 16 has
// each row run on by up to 28 bytes, the last one past the picture's end
// (a 4098-pixel-wide clip wrote into the heap's next block and ended the
// player). The buffer has that room after the picture.
constexpr size_t kConvertOverrun = 64;

std::string avText(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

bool isYuv(AVPixelFormat f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
}

AVCodecContext* openCodec(AVStream* st, bool threads, std::string& why)
{
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        why = "no decoder for the stream";
        return nullptr;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        why = "out of memory";
        return nullptr;
    }
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->pkt_timebase = st->time_base;
    if (threads) {
        ctx->thread_count = 0;
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    int err = avcodec_open2(ctx, codec, nullptr);
    if (err < 0) {
        why = "cannot open the decoder: " + avText(err);
        avcodec_free_context(&ctx);
    }
    return ctx;
}

} // namespace

Decoder::~Decoder()
{
    clearQueues();
    av_frame_free(&audioFrame);
    sws_freeContext(sws);
    swr_free(&swr);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&fmt);
}

HRESULT Decoder::open(const char* path, std::string& why)
{
    fmt = avformat_alloc_context();
    if (!fmt) {
        why = "out of memory";
        return MFX_E_OPEN;
    }
    // A file swapped for a FIFO since it was added fails here at once.
    int err = file.attach(path, fmt);
    if (err < 0) {
        avformat_free_context(fmt);
        fmt = nullptr;
        why = err == AVERROR(EINVAL) ? "not a regular file" : avText(err);
        return MFX_E_OPEN;
    }
    // On failure the call frees the context and clears `fmt` itself.
    err = avformat_open_input(&fmt, path, nullptr, nullptr);
    if (err < 0) {
        why = avText(err);
        return MFX_E_OPEN;
    }
    err = avformat_find_stream_info(fmt, nullptr);
    if (err < 0) {
        why = "no stream information: " + avText(err);
        return MFX_E_OPEN;
    }
    videoIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) {
        why = "no video stream";
        return MFX_E_NO_VIDEO;
    }
    AVStream* vs = fmt->streams[videoIndex];
    const AVCodecParameters* vp = vs->codecpar;
    if (vp->width <= 0 || vp->height <= 0 || vp->width > kMaxSide || vp->height > kMaxSide) {
        why = "picture size " + std::to_string(vp->width) + "x" + std::to_string(vp->height) +
              " outside 1.." + std::to_string(kMaxSide);
        return MFX_E_TOO_LARGE;
    }
    audioIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
    if (audioIndex >= 0) {
        const AVCodecParameters* ap = fmt->streams[audioIndex]->codecpar;
        int ch = ap->ch_layout.nb_channels;
        if (ch <= 0 || ch > kMaxChannels || ap->sample_rate <= 0 || ap->sample_rate > kMaxSampleRate) {
            why = "audio of " + std::to_string(ch) + " channels at " + std::to_string(ap->sample_rate) +
                  " Hz refused";
            return MFX_E_TOO_LARGE;
        }
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != videoIndex && int(i) != audioIndex)
            fmt->streams[i]->discard = AVDISCARD_ALL;

    video = openCodec(vs, true, why);
    if (!video)
        return MFX_E_OPEN;
    if (audioIndex >= 0) {
        std::string audioWhy;
        audio = openCodec(fmt->streams[audioIndex], false, audioWhy);
        if (audio) {
            AVChannelLayout layout = audio->ch_layout;
            if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, audio->sample_rate, &layout,
                                    audio->sample_fmt, audio->sample_rate, 0, nullptr) < 0 ||
                swr_init(swr) < 0) {
                swr_free(&swr);
                avcodec_free_context(&audio);
            }
        }
        if (!audio)
            audioIndex = -1; // the picture plays without its sound
    }
    audioFrame = av_frame_alloc();
    if (!audioFrame) {
        why = "out of memory";
        return E_OUTOFMEMORY;
    }

    // Variable frame rates and missing rates: FFmpeg's best guess from the
    // container and codec rates (av_guess_frame_rate), 25 when it has none.
    AVRational rate = av_guess_frame_rate(fmt, vs, nullptr);
    double fps = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 25.0;
    if (!(fps > 0.5 && fps < 1000.0))
        fps = 25.0;
    period = std::max<int64_t>(1, std::llround(1e7 / fps));

    // The clip lasts as long as its picture, which the frames follow: a
    // sound that runs on past it is cut with it. The container's length
    // (the longest of its streams) stands in where the stream has none.
    if (vs->duration > 0)
        durationSec = double(vs->duration) * av_q2d(vs->time_base);
    else if (fmt->duration > 0)
        durationSec = double(fmt->duration) / AV_TIME_BASE;

    AVPixelFormat pf = AVPixelFormat(vp->format);
    bool yuv = pf == AV_PIX_FMT_NONE || isYuv(pf);
    avProps.vid = VideoProps{(yuv && vp->width % 2 == 0) ? kFccUYVY : kFccRGB32, vp->width, vp->height, fps};
    if (audio)
        avProps.audio = AudioProps{audio->ch_layout.nb_channels, audio->sample_rate, 32};
    return S_OK;
}

int64_t Decoder::toTicks(int64_t pts, int streamIndex) const
{
    const AVStream* st = fmt->streams[streamIndex];
    int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    return av_rescale_q(pts - origin, st->time_base, kTicks);
}

void Decoder::clearQueues()
{
    for (AVPacket* p : videoPackets)
        av_packet_free(&p);
    videoPackets.clear();
    audioFifo.clear();
}

bool Decoder::readPacket()
{
    if (demuxEnded)
        return false;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_read_frame(fmt, pkt) < 0) {
        // End of file and read errors alike end the file: never wait on it.
        av_packet_free(&pkt);
        demuxEnded = true;
        return false;
    }
    if (pkt->stream_index == videoIndex) {
        videoPackets.push_back(pkt);
        return true;
    }
    if (pkt->stream_index == audioIndex)
        decodeAudio(pkt);
    av_packet_free(&pkt);
    return true;
}

void Decoder::decodeAudio(AVPacket* pkt)
{
    if (avcodec_send_packet(audio, pkt) < 0)
        return; // a damaged audio packet costs its samples only
    int ch = avProps.audio.channels;
    while (avcodec_receive_frame(audio, audioFrame) == 0) {
        int n = audioFrame->nb_samples;
        if (n > 0 && audioFrame->ch_layout.nb_channels == ch) {
            if (audioFifo.empty() && audioFrame->best_effort_timestamp != AV_NOPTS_VALUE)
                audioFifoStart = toTicks(audioFrame->best_effort_timestamp, audioIndex);
            size_t old = audioFifo.size();
            audioFifo.resize(old + size_t(n) * size_t(ch));
            uint8_t* outs[1] = {reinterpret_cast<uint8_t*>(audioFifo.data() + old)};
            int got = swr_convert(swr, outs, n, const_cast<const uint8_t**>(audioFrame->extended_data), n);
            audioFifo.resize(old + size_t(std::max(got, 0)) * size_t(ch));
        }
        av_frame_unref(audioFrame);
    }
}

HRESULT Decoder::nextPicture(AVFrame* out, int64_t& start)
{
    int errors = 0;
    for (;;) {
        int err = avcodec_receive_frame(video, out);
        if (err == 0) {
            if (out->width > kMaxSide || out->height > kMaxSide) {
                av_frame_unref(out);
                return MFX_E_TOO_LARGE;
            }
            int64_t pts = out->best_effort_timestamp;
            start = pts != AV_NOPTS_VALUE ? toTicks(pts, videoIndex) : lastStart + period;
            if (lastStart >= 0 && start <= lastStart)
                start = lastStart + period; // keep times rising when the file's do not
            lastStart = start;
            return S_OK;
        }
        if (err == AVERROR_EOF)
            return S_FALSE;
        if (err != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors)
            return MFX_E_DECODE;
        while (videoPackets.empty() && readPacket()) {
        }
        if (!videoPackets.empty()) {
            AVPacket* pkt = videoPackets.front();
            videoPackets.pop_front();
            if (avcodec_send_packet(video, pkt) < 0 && ++errors > kMaxDecodeErrors) {
                av_packet_free(&pkt);
                return MFX_E_DECODE;
            }
            av_packet_free(&pkt);
        } else if (!videoFlushed) {
            videoFlushed = true;
            avcodec_send_packet(video, nullptr);
        } else {
            return S_FALSE;
        }
    }
}

HRESULT Decoder::seek(double seconds)
{
    const AVStream* vs = fmt->streams[videoIndex];
    int64_t origin = vs->start_time != AV_NOPTS_VALUE ? vs->start_time : 0;
    int64_t ts = origin + av_rescale_q(std::llround(std::min(seconds, kFarSeconds) * 1e7), kTicks, vs->time_base);
    if (av_seek_frame(fmt, videoIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(fmt, videoIndex, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
        return MFX_E_SEEK;
    restart();
    return S_OK;
}

HRESULT Decoder::seekToStart()
{
    const bool byBytes = !(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK);
    if (!(byBytes && av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE) >= 0) &&
        avformat_seek_file(fmt, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0)
        return MFX_E_SEEK;
    restart();
    return S_OK;
}

void Decoder::restart()
{
    avcodec_flush_buffers(video);
    if (audio)
        avcodec_flush_buffers(audio);
    clearQueues();
    demuxEnded = false;
    videoFlushed = false;
    lastStart = -1;
}

HRESULT Decoder::convert(const AVFrame* src, bool rgb, Frame& dst)
{
    int w = avProps.vid.width, h = avProps.vid.height;
    AVPixelFormat to = rgb ? AV_PIX_FMT_RGBA : AV_PIX_FMT_UYVY422;
    // 4:2:0 to packed 4:2:2 at the same size takes the library's direct
    // converter (each chroma row serves its two picture rows) only without
    // a vertical chroma filter; bicubic would run the general scaler, some
    // fifteen times slower, for a difference no one sees.
    const bool direct = !rgb && src->width == w && src->height == h &&
                        (src->format == AV_PIX_FMT_YUV420P || src->format == AV_PIX_FMT_YUVJ420P);
    const int flags = direct ? SWS_FAST_BILINEAR : SWS_BICUBIC;
    sws = sws_getCachedContext(sws, src->width, src->height, AVPixelFormat(src->format), w, h, to, flags, nullptr,
                               nullptr, nullptr);
    if (!sws)
        return MFX_E_DECODE;
    int stride = rgb ? w * 4 : w * 2;
    dst.picture_bytes = size_t(stride) * size_t(h);
    dst.pixels.resize(dst.picture_bytes + kConvertOverrun);
    uint8_t* planes[4] = {dst.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(sws, src->data, src->linesize, 0, src->height, planes, strides) != h)
        return MFX_E_DECODE;
    dst.width = w;
    dst.height = h;
    dst.stride = stride;
    dst.fcc = rgb ? kFccRGB32 : kFccHDYC;
    return S_OK;
}

void Decoder::takeAudio(int64_t start, int64_t end, Frame& dst)
{
    if (!audio)
        return;
    int ch = avProps.audio.channels;
    int rate = avProps.audio.sample_rate;
    auto fifoEnd = [&] { return audioFifoStart + int64_t(audioFifo.size() / size_t(ch)) * 10000000 / rate; };
    while ((audioFifo.empty() || fifoEnd() < end) && videoPackets.size() < kMaxQueuedPackets && readPacket()) {
    }
    dst.channels = ch;
    dst.sample_rate = rate;
    if (audioFifo.empty())
        return;
    auto samplesTo = [&](int64_t t) {
        int64_t n = (t - audioFifoStart) * rate / 10000000;
        return size_t(std::clamp<int64_t>(n, 0, int64_t(audioFifo.size() / size_t(ch)))) * size_t(ch);
    };
    size_t skip = samplesTo(start);
    size_t take = samplesTo(end);
    dst.audio.assign(audioFifo.begin() + std::ptrdiff_t(skip), audioFifo.begin() + std::ptrdiff_t(take));
    audioFifo.erase(audioFifo.begin(), audioFifo.begin() + std::ptrdiff_t(take));
    audioFifoStart += int64_t(take / size_t(ch)) * 10000000 / rate;
}

} // namespace mfx
