// Stream objects of a tb::ffmpeg::Media: one per audio or video stream of
// the file, in the file's order. A stream takes the packets of its FFmpeg
// stream index, decoding them or, when `pass_through` is set, leaving them
// for the caller of Media::ReadPacket.
#pragma once

#include "tb/log.h"
#include "tb/syo/Stopwatch.h"

#include <atomic>
#include <cstdint>

struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVStream;

namespace tb::ffmpeg {

class Media;
struct PacketEntry;

namespace stream {

class BaseClass : public tb::log::Obj {
public:
    // Bits of `state`.
    static constexpr uint8_t created = 1u << 0; // usable
    static constexpr uint8_t started = 1u << 1;

    BaseClass(Media* owner, int index, AVStream* stream);
    virtual ~BaseClass();
    BaseClass(const BaseClass&) = delete;
    BaseClass& operator=(const BaseClass&) = delete;

    // Takes the packet of `entry`: true when it was decoded.
    virtual bool Decode(PacketEntry& entry);
    virtual bool Start();
    virtual bool Stop();
    virtual bool Seek(double seconds, bool flush);

    bool is(uint8_t bit) const { return (state & bit) != 0; }

    Media* owner;
    int index;                   // FFmpeg's stream index
    AVCodecParameters* codecpar; // the stream's; may be null
    AVStream* stream;
    bool enabled = false;        // a disabled stream's packets are dropped
    bool pass_through = false;
    const AVCodec* codec = nullptr;
    AVCodecContext* codec_context = nullptr;
    AVFrame* frame = nullptr;
    uint8_t state = 0;
    // Video: the time of the last decoded frame. Audio: the media time of the
    // first sample of the buffer last played, written by the output callback.
    std::atomic<double> last_time{0.0};
    uint64_t decoded = 0;            // frames (video) or packets (audio)
    PacketEntry* current = nullptr;  // the entry of the packet being handed out
    tb::syo::TimeSeries decode_times;

protected:
    // Finds and opens the decoder of `codecpar`; false (logged) when any
    // step fails, leaving what was made for the destructor.
    bool openDecoder();
};

// Video packets are mostly passed through: the GPU video kinds decode their
// frames themselves. Decoding here only keeps the decode times.
class Video : public BaseClass {
public:
    Video(Media* owner, int index, AVStream* stream);
    const char* logObjName() const override;
    bool Decode(PacketEntry& entry) override;
};

} // namespace stream
} // namespace tb::ffmpeg
