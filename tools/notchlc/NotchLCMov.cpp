/*
 * Muxes ready-made NotchLC packets into a .mov through libavformat, taking their bytes as they
 * come. writeMov describes one video stream, opens the file, then writes header, packets and
 * trailer in that order. A libavformat error ends the run with false and a text in `error`, which
 * stays untouched on success.
 */
#include "NotchLCMov.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orx::notchlcgen {

namespace {

std::string avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

bool writeMov(const std::string& path, int width, int height, const std::vector<std::string>& packets, int fps,
              std::string* error)
{
    AVFormatContext* out = nullptr;
    int rc = avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str());
    if (rc < 0) {
        *error = "avformat_alloc_output_context2: " + avText(rc);
        return false;
    }
    // Usable only once `out` exists. The file is closed before the context is freed, since `out`
    // holds the pointer to it; before avio_open, pb is still null and is skipped.
    auto fail = [&](const char* call, int code) {
        *error = std::string(call) + ": " + avText(code);
        if (!(out->oformat->flags & AVFMT_NOFILE) && out->pb)
            avio_closep(&out->pb);
        avformat_free_context(out);
        return false;
    };
    AVStream* st = avformat_new_stream(out, nullptr);
    if (!st)
        return fail("avformat_new_stream", AVERROR(ENOMEM));
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_NOTCHLC;
    st->codecpar->codec_tag = MKTAG('n', 'c', 'l', 'c');
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->time_base = AVRational{1, fps};
    if ((rc = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return fail("avio_open", rc);
    if ((rc = avformat_write_header(out, nullptr)) < 0)
        return fail("avformat_write_header", rc);
    AVPacket* pkt = av_packet_alloc();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if ((rc = av_new_packet(pkt, static_cast<int>(packets[i].size()))) < 0)
            break;
        std::copy(packets[i].begin(), packets[i].end(), pkt->data);
        // The muxer may have replaced the requested 1/fps time base while writing the header, so
        // frame numbers are rescaled to the one the stream has now.
        pkt->pts = pkt->dts = av_rescale_q(static_cast<int64_t>(i), AVRational{1, fps}, st->time_base);
        pkt->duration = av_rescale_q(1, AVRational{1, fps}, st->time_base);
        pkt->flags |= AV_PKT_FLAG_KEY;
        pkt->stream_index = st->index;
        // Takes over the packet's data and leaves pkt blank, so one AVPacket serves the whole loop
        // and its fields are set anew for each frame.
        if ((rc = av_interleaved_write_frame(out, pkt)) < 0)
            break;
    }
    av_packet_free(&pkt);
    if (rc < 0)
        return fail("av_interleaved_write_frame", rc);
    if ((rc = av_write_trailer(out)) < 0)
        return fail("av_write_trailer", rc);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return true;
}

} // namespace orx::notchlcgen
