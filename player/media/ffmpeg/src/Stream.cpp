/*
 * Holds what the stream kinds share, and the video stream that decodes packets on the CPU. The
 * constructor of Video marks it created and then tries to open a decoder; Media afterwards offers
 * it packets through Decode. The stream and its codec parameters belong to the format context and
 * are only borrowed, while the codec context and the frame are owned here.
 */
#include "tb/ffmpeg/Stream.h"

#include "av_error.h"
#include "plat/thread.h"
#include "tb/ffmpeg/Media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace tb::ffmpeg::stream {

BaseClass::BaseClass(Media* owner, int index, AVStream* stream)
    : owner(owner), index(index), codecpar(stream ? stream->codecpar : nullptr), stream(stream)
{
}

// Both calls accept a pointer that is still null, so a stream whose decoder never opened is
// destroyed the same way.
BaseClass::~BaseClass()
{
    av_frame_free(&frame);
    avcodec_free_context(&codec_context);
}

// Refuses the packet, so a kind without its own Decode takes packets only when it is passed
// through.
bool BaseClass::Decode(PacketEntry&)
{
    return false;
}

bool BaseClass::Start()
{
    return true;
}

bool BaseClass::Stop()
{
    return true;
}

bool BaseClass::Seek(double, bool)
{
    return true;
}

// Needs codecpar to be non-null. The parameters must be copied in before avcodec_open2, which sets
// the decoder up from them. A failure may leave codec_context allocated; the destructor frees it.
bool BaseClass::openDecoder()
{
    codec = avcodec_find_decoder(codecpar->codec_id);
    if (!codec)
        return error("avcodec_find_decoder(%d)", int(codecpar->codec_id));
    codec_context = avcodec_alloc_context3(codec);
    if (!codec_context)
        return error("avcodec_alloc_context3(%p)", static_cast<const void*>(codec));
    int rc = avcodec_parameters_to_context(codec_context, codecpar);
    if (rc < 0)
        return avFail(*this, rc, "avcodec_parameters_to_context (%s)");
    // The decoder's frame and slice threads start here, whatever thread
    // opens the media (the GL thread, a probe).
    {
        const plat::NameForStartedThreads decoder("av-decode");
        rc = avcodec_open2(codec_context, codec, nullptr);
    }
    if (rc < 0)
        return avFail(*this, rc, "avcodec_open2 (%s)");
    return true;
}

Video::Video(Media* owner, int index, AVStream* stream) : BaseClass(owner, index, stream)
{
    if (!codecpar) {
        error("codecParameters is NULL");
        return;
    }
    const uint32_t tag = codecpar->codec_tag;
    // The tag holds its characters lowest byte first: 0x31637661 reads "avc1".
    const char fourcc[5] = {char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF),
                            char((tag >> 24) & 0xFF), '\0'};
    const char* pixName = av_get_pix_fmt_name(AVPixelFormat(codecpar->format));
    log("Video(%s,0x%04X,%d (%s),%dx%d", fourcc, tag, codecpar->format, pixName ? pixName : "",
        codecpar->width, codecpar->height);
    // Usable from here on: the GPU kinds take the packets without a decoder.
    state |= created;

    if (!openDecoder())
        return;
    // Allocated only once the decoder is open, so a non-null frame also tells Decode that opening
    // succeeded.
    frame = av_frame_alloc();
    if (!frame)
        error("av_frame_alloc()");
}

const char* Video::logObjName() const
{
    return "tb::ffmpeg::Video";
}

// Sends one packet and then takes out every frame the decoder has ready, so that the next packet
// finds room. The pictures are not kept, only their count and time. True means the packet was
// accepted, even if no frame came out yet.
bool Video::Decode(PacketEntry& entry)
{
    decode_times.Add(0.0, 0.0);
    if (!codec_context || !frame)
        return false;
    const AVPacket* pkt = entry.packet;
    int rc = avcodec_send_packet(codec_context, pkt);
    if (rc < 0)
        return avFail(*this, rc, "avcodec_send_packet / err=(%s)");
    const double timeBase = av_q2d(stream->time_base);
    for (;;) {
        rc = avcodec_receive_frame(codec_context, frame);
        if (rc < 0)
            break;
        // The time comes from the packet: a dts of 180000 at a time base of 1/90000 is 2.0 s.
        last_time = double(float(timeBase * double(pkt->dts)));
        ++decoded;
        decode_times.Add(last_time, 0.0);
        av_frame_unref(frame);
    }
    // EAGAIN means the decoder wants more input and EOF that it is drained; both are the normal
    // end of the loop.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
        return true;
    return avFail(*this, rc, "avcodec_receive_frame / err=(%s)");
}

} // namespace tb::ffmpeg::stream
