// hap_relayout IN OUT.mov LAYOUT
// Rewrites every frame of a HAP clip (as the ffmpeg encoder writes them)
// into a section layout that encoder does not make, keeping the texture:
//   header8      one snappy section with an 8-byte header
//   hapm         0x0D container: the colour section (YCoCg for HapY input)
//                and an opaque RGTC1 alpha section; tag HapM
//   offsets N    N snappy chunks stored last to first, with an offset table
//   mixed N      N chunks, every other one stored without compression
//   zero         a chunked section of 0 chunks (an empty frame)
//   badcomp N    N chunks, one with compressor byte 0x0C
//   outside N    N chunks whose offset table sends the last one past the
//                end of the frame (a hostile file)
//   bptc, rgtc   the texture relabelled as BPTC or RGTC1 (not a picture;
//                for decoder paths only)
#include "HapWriter.h"
#include "orx/hap/hap.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace gen = orx::hapgen;

namespace {

struct Layout {
    std::string name;
    int chunks = 4;
};

// An RGTC1 texture of alpha 1 for width x height: every block's two
// end points 255, indices 0.
std::string opaqueRgtc1(int width, int height)
{
    const std::size_t blocks = std::size_t((width + 3) / 4) * ((height + 3) / 4);
    std::string block("\xFF\xFF\0\0\0\0\0\0", 8);
    std::string s;
    s.reserve(blocks * 8);
    for (std::size_t i = 0; i < blocks; ++i)
        s += block;
    return s;
}

bool relayout(const std::string& texture, unsigned nibble, const Layout& l, int width, int height, std::string* out)
{
    if (l.name == "header8") {
        *out = gen::section(gen::snappyBlock | nibble, gen::snappy(texture), true);
    } else if (l.name == "hapm") {
        *out = gen::container({gen::section(gen::snappyBlock | gen::ycocg, gen::snappy(texture)),
                               gen::section(gen::snappyBlock | gen::rgtc1, gen::snappy(opaqueRgtc1(width, height)))});
    } else if (l.name == "offsets") {
        *out = gen::section(gen::chunked | nibble, gen::chunkedBody(gen::split(texture, l.chunks), {true, true}));
    } else if (l.name == "mixed") {
        auto chunks = gen::split(texture, l.chunks);
        for (std::size_t i = 1; i < chunks.size(); i += 2) {
            const std::size_t from = texture.size() * i / chunks.size();
            const std::size_t to = texture.size() * (i + 1) / chunks.size();
            chunks[i] = {0x0A, texture.substr(from, to - from)};
        }
        *out = gen::section(gen::chunked | nibble, gen::chunkedBody(chunks));
    } else if (l.name == "zero") {
        *out = gen::section(gen::chunked | nibble, gen::chunkedBody({}));
    } else if (l.name == "badcomp") {
        auto chunks = gen::split(texture, l.chunks);
        chunks[chunks.size() / 2].compressor = 0x0C;
        *out = gen::section(gen::chunked | nibble, gen::chunkedBody(chunks));
    } else if (l.name == "outside") {
        std::string body = gen::chunkedBody(gen::split(texture, l.chunks), {true, false});
        // The instructions' container has a 4-byte header; its last table
        // is the offset table, and its last entry the last chunk's offset.
        const std::size_t end = 4 + (std::size_t(std::uint8_t(body[0])) | std::size_t(std::uint8_t(body[1])) << 8 |
                                     std::size_t(std::uint8_t(body[2])) << 16);
        body.replace(end - 4, 4, "\xF0\xFF\xFF\xFF", 4);
        *out = gen::section(gen::chunked | nibble, body);
    } else if (l.name == "bptc" || l.name == "rgtc") {
        *out = gen::section(gen::snappyBlock | (l.name == "bptc" ? gen::bptc : gen::rgtc1), gen::snappy(texture));
    } else {
        return false;
    }
    return true;
}

int fail(const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::fprintf(stderr, "%s: %s\n", what, text);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IN OUT.mov header8|hapm|offsets N|mixed N|zero|badcomp N|outside N|bptc|rgtc\n",
                     argv[0]);
        return 2;
    }
    Layout layout{argv[3], argc > 4 ? std::atoi(argv[4]) : 4};
    if (layout.chunks < 1)
        layout.chunks = 1;

    AVFormatContext* in = nullptr;
    int rc = avformat_open_input(&in, argv[1], nullptr, nullptr);
    if (rc < 0)
        return fail("avformat_open_input", rc);
    if ((rc = avformat_find_stream_info(in, nullptr)) < 0)
        return fail("avformat_find_stream_info", rc);
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0 || in->streams[video]->codecpar->codec_id != AV_CODEC_ID_HAP) {
        std::fprintf(stderr, "%s has no HAP video stream\n", argv[1]);
        return 1;
    }
    const AVStream* src = in->streams[video];
    const int width = src->codecpar->width, height = src->codecpar->height;

    AVFormatContext* out = nullptr;
    if ((rc = avformat_alloc_output_context2(&out, nullptr, "mov", argv[2])) < 0)
        return fail("avformat_alloc_output_context2", rc);
    AVStream* dst = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(dst->codecpar, src->codecpar);
    if (layout.name == "hapm")
        dst->codecpar->codec_tag = MKTAG('H', 'a', 'p', 'M');
    dst->time_base = src->time_base;
    if ((rc = avio_open(&out->pb, argv[2], AVIO_FLAG_WRITE)) < 0)
        return fail("avio_open", rc);
    if ((rc = avformat_write_header(out, nullptr)) < 0)
        return fail("avformat_write_header", rc);

    std::vector<char> texture(std::size_t(width) * height * 4);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index != video) {
            av_packet_unref(pkt);
            continue;
        }
        const void* section = nullptr;
        std::size_t length = 0, used = 0;
        unsigned type = 0, format = 0;
        if (mh::hapGetTextureSection(pkt->data, pkt->size, &section, &length, &type) != 0 ||
            mh::hapDecodeTexture(section, length, type, nullptr, texture.data(), texture.size(), &used, &format) != 0) {
            std::fprintf(stderr, "frame at %lld does not decode\n", static_cast<long long>(pkt->pts));
            return 1;
        }
        std::string bytes;
        if (!relayout(std::string(texture.data(), used), type & 0x0F, layout, width, height, &bytes)) {
            std::fprintf(stderr, "unknown layout %s\n", layout.name.c_str());
            return 2;
        }
        AVPacket* o = av_packet_alloc();
        av_new_packet(o, static_cast<int>(bytes.size()));
        std::memcpy(o->data, bytes.data(), bytes.size());
        o->pts = av_rescale_q(pkt->pts, src->time_base, dst->time_base);
        o->dts = av_rescale_q(pkt->dts, src->time_base, dst->time_base);
        o->duration = av_rescale_q(pkt->duration, src->time_base, dst->time_base);
        o->flags = pkt->flags;
        o->stream_index = 0;
        rc = av_interleaved_write_frame(out, o);
        av_packet_free(&o);
        av_packet_unref(pkt);
        if (rc < 0)
            return fail("av_interleaved_write_frame", rc);
    }
    av_packet_free(&pkt);
    if ((rc = av_write_trailer(out)) < 0)
        return fail("av_write_trailer", rc);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return 0;
}
