// The yardstick decoder: FFmpeg's own, in this process, so that it is timed
// like our side (no process start, the same frames from memory or the same
// file), with the thread setting a plain program would use (0: as many as
// it likes).
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace bench {

class AvDecoder {
public:
    AvDecoder() = default;
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;
    ~AvDecoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    // A decoder of `parameters` (a stream's, or made up for raw packets).
    bool open(const AVCodecParameters& parameters, int threads = 0)
    {
        const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
        context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context || avcodec_parameters_to_context(context, &parameters) < 0)
            return false;
        context->thread_count = threads;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        return frame && packet && avcodec_open2(context, codec, nullptr) >= 0;
    }

    // One packet in, the frames it completes out (each to `use`).
    template <class Use>
    bool decode(const void* data, size_t size, Use&& use)
    {
        av_packet_unref(packet);
        packet->data = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
        packet->size = int(size);
        return send(packet, use);
    }
    // A demuxed packet, with its times.
    template <class Use>
    bool decode(AVPacket* demuxed, Use&& use)
    {
        return send(demuxed, use);
    }
    // The frames still held by frame threads.
    template <class Use>
    bool flush(Use&& use)
    {
        const bool ok = send(nullptr, use);
        avcodec_flush_buffers(context);
        return ok;
    }

    AVCodecContext* context = nullptr;
    int frames = 0;

private:
    template <class Use>
    bool send(AVPacket* p, Use& use)
    {
        if (avcodec_send_packet(context, p) < 0)
            return false;
        for (;;) {
            const int r = avcodec_receive_frame(context, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            ++frames;
            use(frame);
            av_frame_unref(frame);
        }
    }

    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

// Every frame of the file's video decoded and, unless `to` is
// AV_PIX_FMT_NONE, converted to `to` once at the same size with the
// cheapest filter (the least a plain program does): the frames, or -1.
inline int decodeFile(const std::string& path, AVPixelFormat to, int threads = 0)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int frames = -1;
    const int video = avformat_find_stream_info(in, nullptr) >= 0
                          ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    AvDecoder decoder;
    if (video >= 0 && decoder.open(*in->streams[video]->codecpar, threads)) {
        SwsContext* sws = nullptr;
        AVFrame* out = av_frame_alloc();
        bool ok = out != nullptr;
        auto convert = [&](AVFrame* f) {
            if (to == AV_PIX_FMT_NONE || !ok)
                return;
            if (!out->data[0]) {
                out->format = to;
                out->width = f->width;
                out->height = f->height;
                sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height, to,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
                ok = sws && av_frame_get_buffer(out, 0) >= 0;
            }
            if (ok)
                sws_scale(sws, f->data, f->linesize, 0, f->height, out->data, out->linesize);
        };
        AVPacket* p = av_packet_alloc();
        while (ok && p && av_read_frame(in, p) >= 0) {
            if (p->stream_index == video)
                ok = decoder.decode(p, convert);
            av_packet_unref(p);
        }
        ok = ok && decoder.flush(convert);
        av_packet_free(&p);
        av_frame_free(&out);
        sws_freeContext(sws);
        if (ok)
            frames = decoder.frames;
    }
    avformat_close_input(&in);
    return frames;
}

} // namespace bench
