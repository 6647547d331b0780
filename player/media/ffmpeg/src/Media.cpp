/*
 * Opens a media file through FFmpeg and hands its packets, at most one per call, to the video and
 * audio streams found in it. The calls run Open, Start, then ReadPacket and Seek as often as
 * needed, Stop and Close; the opened and started flags record how far that has got, and Close
 * stops a running play itself. Start allocates a ring of packet entries, and ReadPacket fills one
 * and offers it to the stream with the packet's index. The size and frame rate getters read from
 * the first video stream.
 */
#include "tb/ffmpeg/Media.h"

#include "av_error.h"
#include "tb/ffmpeg/AudioStream.h"
#include "tb/ffmpeg/Stream.h"
#include "tb/ffmpeg/audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace tb::ffmpeg {

namespace {

// FFmpeg leaves a rate it does not know at 0/1 or 0/0, so a zero on either side counts as no rate.
bool usable(AVRational r)
{
    return r.den != 0 && r.num != 0;
}

// The picture demuxers read a file whole as its one packet: a huge file
// of a picture's signature (a few bytes, then gigabytes of anything)
// would cost its size in memory and its reading in time at each probe.
constexpr uintmax_t kLargestPicture = uintmax_t{256} << 20;

// Judged by the demuxer's name: "png_pipe" matches by its ending, "image2" as a whole. A null
// demuxer counts as an empty name and gives false.
bool readsWhole(const AVInputFormat* demuxer)
{
    const std::string_view name = demuxer ? demuxer->name : "";
    return name == "image2" || name.ends_with("_pipe");
}

} // namespace

Media::Media() = default;

Media::~Media()
{
    // An object that was never opened, or was closed already, has nothing
    // to close: that is not a failure of anybody's.
    if (has(opened))
        Close();
}

const char* Media::logObjName() const
{
    return "tb::ffmpeg::Media";
}

// streamMask chooses the kinds that are enabled, decodeMask the kinds that are decoded here; in
// both, 1 is video and 2 is audio. The opened flag is set only at the very end, so each failure on
// the way must release what was taken so far: the destructor would not.
bool Media::Open(const std::filesystem::path& file, int streamMask, int decodeMask)
{
    // The result is not looked at: a file still opens when audio cannot start.
    audio::Start();
    if (has(opened))
        return error("Already opened");
    stream_mask = streamMask;
    format = avformat_alloc_context();
    if (!format)
        return error("[ERROR] avformat_alloc_context");
    // A file swapped for a FIFO since it was added fails here at once.
    int rc = file_io.attach(file, format);
    if (rc < 0) {
        avformat_free_context(format);
        format = nullptr;
        if (rc == AVERROR(EINVAL))
            return error("Not a regular file (%s)", file.c_str());
        return avFail(*this, rc, "avformat_open_input (%s)");
    }
    // On failure the call frees the context and clears `format` itself.
    rc = avformat_open_input(&format, file.c_str(), nullptr, nullptr);
    if (rc < 0) {
        file_io.close();
        return avFail(*this, rc, "avformat_open_input (%s)");
    }
    // Must come before avformat_find_stream_info, which reads packets and would pull in the whole
    // picture. When the size cannot be had, file_size returns the largest uintmax_t and sets ec;
    // the !ec test, evaluated after the call, keeps that from passing for a huge file.
    std::error_code ec;
    if (readsWhole(format->iformat) && std::filesystem::file_size(file, ec) > kLargestPicture && !ec) {
        // The format is closed before file_io, here as in Close, because file_io was attached to
        // it.
        avformat_close_input(&format);
        file_io.close();
        return error("Picture file too large (%s)", file.c_str());
    }
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        avformat_close_input(&format);
        file_io.close();
        return avFail(*this, rc, "avformat_find_stream_info (%s)");
    }
    path = file;
    buildStreams();
    // A stream whose kind is missing from decodeMask has its packets taken undecoded: with
    // decodeMask 2, video passes through and audio goes to its Decode.
    for (auto& s : streams) {
        const bool isVideo = dynamic_cast<stream::Video*>(s.get()) != nullptr;
        if ((isVideo && !(decodeMask & 1)) || (!isVideo && !(decodeMask & 2)))
            s->pass_through = true;
    }
    flags.fetch_or(opened);
    return true;
}

// Needs stream_mask set and the format open. Other kinds, such as subtitles, get no entry, so a
// position in streams is not a stream index: video 0, subtitles 1 and audio 2 give two entries
// with indexes 0 and 2. A kind outside the mask still gets its entry, but disabled.
void Media::buildStreams()
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* st = format->streams[i];
        if (!st->codecpar)
            continue;
        const int index = int(i);
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            streams.push_back(std::make_unique<stream::Video>(this, index, st));
            streams.back()->enabled = (stream_mask & 1) != 0;
            break;
        case AVMEDIA_TYPE_AUDIO:
            streams.push_back(std::make_unique<stream::Audio>(this, index, st));
            streams.back()->enabled = (stream_mask & 2) != 0;
            break;
        default:
            break;
        }
    }

    // Seek positions the file by this stream. With mask 3 the first video leads and audio steps in
    // only when there is no video; with nothing enabled it stays null.
    main_stream = nullptr;
    auto firstEnabled = [this](bool video) -> stream::BaseClass* {
        for (auto& s : streams) {
            const bool isVideo = dynamic_cast<stream::Video*>(s.get()) != nullptr;
            if (isVideo == video && s->enabled)
                return s.get();
        }
        return nullptr;
    };
    if (stream_mask & 1)
        main_stream = firstEnabled(true);
    if (!main_stream && (stream_mask & 2))
        main_stream = firstEnabled(false);
    if (main_stream)
        log("mainStream=%p (%d)", static_cast<void*>(main_stream), main_stream->index);
}

void Media::Close()
{
    if (!has(opened)) {
        error("Not opened");
        return;
    }
    // A file only probed was never started: nothing to stop then.
    if (has(started))
        Stop();
    // main_stream points at one of the streams, and the streams keep pointers into the format
    // context, so they go in this order before the context is freed.
    main_stream = nullptr;
    streams.clear();
    avformat_close_input(&format);
    file_io.close();
    flags.fetch_and(~opened);
    path.clear();
}

// Returns false when an enabled stream did not start, yet sets the started flag all the same: the
// other streams can still be read, and a later Stop frees the ring.
bool Media::Start(int ringSize)
{
    tb::log::Obj::ScopeLog scope(this, "Start(%d)", ringSize);
    if (has(started))
        return error("Already started");

    freePackets();
    // At least one entry, so the modulo in ReadPacket never divides by zero: a ringSize of 0 or -5
    // becomes 1.
    packets.resize(size_t(std::clamp(ringSize, 1, kMaxRingSize)));
    for (auto& e : packets)
        e.packet = av_packet_alloc();
    ring_index = 0;

    bool result = true;
    for (auto& s : streams) {
        bool ok = false;
        if (!s->is(stream::BaseClass::created))
            log_PrintError("STREAM cannot start >  Not Created");
        else if (s->is(stream::BaseClass::started))
            log_PrintError("STREAM cannot start > Already Started");
        else if (s->Start()) {
            s->state |= stream::BaseClass::started;
            ok = true;
        } else
            log_PrintError("STREAM cannot start > Derived class rejected start");
        if (!ok && s->enabled)
            result = error("Stream %d cannot start", s->index);
    }
    flags.fetch_or(started);
    return result;
}

// An enabled stream that never started also makes the result false. The ring is freed and the
// started flag cleared either way.
bool Media::Stop()
{
    if (!has(started))
        return error("Not started");
    bool result = true;
    for (auto& s : streams) {
        bool ok = false;
        if (s->is(stream::BaseClass::created) && s->is(stream::BaseClass::started) && s->Stop()) {
            s->state &= uint8_t(~stream::BaseClass::started);
            ok = true;
        } else if (auto* a = dynamic_cast<stream::Audio*>(s.get());
                   a && a->is(stream::BaseClass::created) && !a->is(stream::BaseClass::started)) {
            // One whose start found no output may have a retry of it under
            // way: the play's end ends that too.
            a->Stop();
        }
        if (!ok && s->enabled)
            result = false;
    }
    freePackets();
    flags.fetch_and(~started);
    return result;
}

// Each stream's current points into packets, so it is reset together with them; otherwise it would
// dangle.
void Media::freePackets()
{
    for (auto& e : packets)
        av_packet_free(&e.packet);
    packets.clear();
    for (auto& s : streams)
        s->current = nullptr;
}

// Returns a negative FFmpeg code at the end of the file or on a read error, otherwise 0. Since
// av_read_frame itself gives 0 on success, a delivered packet shows only in *out being set; it is
// then found through that stream's current.
int Media::ReadPacket(stream::BaseClass** out)
{
    if (out)
        *out = nullptr;
    if (!has(started) || !format || packets.empty())
        return 0;
    // With a ring of 3, a packet handed out from entry 0 survives while entries 1 and 2 are handed
    // out; the read after that clears it.
    PacketEntry& entry = packets[ring_index % packets.size()];
    if (!entry.packet)
        return 0;

    // The entry may still hold the packet a caller was handed a ring ago.
    av_packet_unref(entry.packet);
    tb::syo::Stopwatch clock;
    clock.Start();
    const int rc = av_read_frame(format, entry.packet);
    const double seconds = clock.Elapsed();
    if (rc < 0)
        return rc;
    entry.read_seconds = seconds;
    ++packets_read;

    stream::BaseClass* taker = nullptr;
    for (auto& s : streams) {
        // Set for every stream, not just the taker, which is why the loop runs on after one is
        // found.
        s->current = &entry;
        if (taker || s->index != entry.packet->stream_index)
            continue;
        // The order of the tests matters: a pass-through stream takes the packet without Decode
        // being called.
        if (s->is(stream::BaseClass::created) && s->enabled && (s->pass_through || s->Decode(entry)))
            taker = s.get();
    }
    if (taker) {
        // Only a taken packet uses up its entry; after a refused one the next read fills the same
        // entry again.
        ring_index = (ring_index + 1) % packets.size();
        if (out) {
            *out = taker;
            return rc;
        }
    }
    av_packet_unref(entry.packet);
    return 0;
}

bool Media::Seek(double seconds, bool flush)
{
    if (!format)
        return true;
    // Some 31 years, past the end of every file: a time beyond it would
    // overflow as microseconds and land anywhere, the start included.
    constexpr double kFarSeconds = 1e9;
    const int64_t ts = int64_t(std::clamp(seconds, 0.0, kFarSeconds) * 1000000.0);
    if (main_stream) {
        // FFmpeg wants the time in the stream's own units: 2.5 s is 2500000 microseconds, or
        // 225000 at a time base of 1/90000. The backward flag asks for a key frame at or before
        // it.
        const int64_t target = av_rescale_q(ts, AVRational{1, 1000000}, main_stream->stream->time_base);
        av_seek_frame(format, main_stream->index, target, AVSEEK_FLAG_BACKWARD);
        for (auto& s : streams)
            s->Seek(seconds, flush);
    } else {
        // With stream -1 the time is taken in microseconds, so it needs no rescaling.
        av_seek_frame(format, -1, ts, 0);
    }
    return true;
}

void Media::retryAudio()
{
    if (!has(started))
        return;
    for (auto& s : streams)
        if (auto* a = dynamic_cast<stream::Audio*>(s.get()))
            a->retryOutput();
}

bool Media::takeReturnedAudio()
{
    bool any = false;
    // takeReturned stands first so that every audio stream is asked; after any, it would be
    // skipped once one had said yes.
    for (auto& s : streams)
        if (auto* a = dynamic_cast<stream::Audio*>(s.get()))
            any = a->takeReturned() || any;
    return any;
}

// The first in file order, enabled or not, so the size is known even when the stream mask leaves
// video out.
stream::Video* Media::firstVideo() const
{
    for (auto& s : streams)
        if (auto* v = dynamic_cast<stream::Video*>(s.get()))
            return v;
    return nullptr;
}

stream::Audio* Media::firstAudio() const
{
    for (auto& s : streams)
        if (auto* a = dynamic_cast<stream::Audio*>(s.get()))
            return a;
    return nullptr;
}

unsigned Media::getWidth() const
{
    const stream::Video* v = firstVideo();
    return v && v->codecpar ? unsigned(v->codecpar->width) : 0;
}

unsigned Media::getHeight() const
{
    const stream::Video* v = firstVideo();
    return v && v->codecpar ? unsigned(v->codecpar->height) : 0;
}

// Tries r_frame_rate, then avg_frame_rate, then the inverse of the time base: 30000/1001 gives
// about 29.97, and a time base of 1/25 alone gives 25. Without a video stream it is 0.
float Media::getFrameRate() const
{
    const stream::Video* v = firstVideo();
    if (!v || !v->stream)
        return 0.0f;
    const AVStream* st = v->stream;
    if (usable(st->r_frame_rate))
        return float(av_q2d(st->r_frame_rate));
    if (usable(st->avg_frame_rate))
        return float(av_q2d(st->avg_frame_rate));
    if (st->time_base.num == 0)
        return 0.0f;
    return float(1.0 / av_q2d(st->time_base));
}

} // namespace tb::ffmpeg
