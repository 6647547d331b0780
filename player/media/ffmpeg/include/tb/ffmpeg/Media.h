// The demuxer of one media file: FFmpeg's libavformat turns the file into
// packets, and one stream object per audio or video stream either decodes
// them (audio, played through the audio output) or hands them to the caller
// undecoded (the GPU video kinds decode their frames themselves).
//
// One thread drives an object (a media object's play worker, or the GL
// thread while probing). Only `flags` and `volume` are shared with other
// threads: the audio output's callback reads them on every buffer.
#pragma once

#include "orx/AvPlainFile.h"
#include "tb/log.h"
#include "tb/syo/Stopwatch.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace tb::ffmpeg {

namespace stream {
class BaseClass;
class Video;
class Audio;
} // namespace stream

// One reusable slot of the packet ring.
struct PacketEntry {
    AVPacket* packet = nullptr;
    double read_seconds = 0.0; // how long the read of this packet took
};

class Media : public tb::log::Obj {
public:
    // Bits of `flags`. The owning media object sets and clears `decode` and
    // `audible`; the demuxer only reads them.
    static constexpr uint32_t opened = 1u << 0;
    static constexpr uint32_t started = 1u << 1;
    static constexpr uint32_t decode = 1u << 2;  // audio decoding may proceed
    static constexpr uint32_t audible = 1u << 3; // the output plays the samples, not silence

    static constexpr int kMaxRingSize = 1024;

    Media();
    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    const char* logObjName() const override;

    // Stream mask: bit 0 enables the video streams, bit 1 the audio streams.
    // Decode mask: a kind whose bit is clear passes its packets through
    // undecoded.
    bool Open(const std::filesystem::path& file, int streamMask, int decodeMask);
    // Stops a started object first. Closing an object that is not open is
    // refused and logged; the destructor closes only an open one.
    void Close();
    // Allocates the packet ring (ringSize clamped to 1..1024) and starts the
    // stream objects. The object counts as started even when a stream
    // refused to start; the result says whether every enabled stream did.
    bool Start(int ringSize);
    bool Stop();
    // Gives back the file's descriptor until the next read or seek, which
    // opens the path again, and reads only the file Open read, unchanged
    // (see orx::AvPlainFile::rest): an object kept open between plays
    // holds none.
    void rest() { file_io.rest(); }
    // Empty while the path names the file Open read, unchanged, which the
    // reads then go on with; else why not (see
    // orx::AvPlainFile::changeSinceAttach). The thread that reads.
    std::string fileChange() { return file_io.changeSinceAttach(); }
    // Reads one packet and offers it to its stream. A packet that a stream
    // took is handed to the caller through `out` when asked for, and stays
    // valid in its ring entry (`out`'s `current`) until the ring comes round
    // to that entry again. Returns the read's non-negative result when a
    // packet was handed out, 0 when nothing was read or the packet went
    // nowhere (a successful read is 0 as well: `out` tells them apart), else
    // FFmpeg's negative error (AVERROR_EOF at the end).
    int ReadPacket(stream::BaseClass** out);
    // Seeks to the key frame at or before `seconds`; `flush` empties the
    // audio rings. Always true.
    bool Seek(double seconds, bool flush);

    // The play worker's turn: an audio stream without an output tries it
    // again now and then, on a thread of its own (see stream::Audio).
    void retryAudio();
    // The play worker: whether an output opened again since the last call
    // for a sound the owner sets in step itself (no `picture_time`): its
    // packets go unheard until then, and a seek to the picture's time
    // starts it there.
    bool takeReturnedAudio();
    // The owner's, called on the play worker: where the picture on show
    // is, in the file time of the packets read now. An output that opens
    // again during the play starts its sound when the picture reaches it.
    std::function<double()> picture_time;

    // Of the first video stream; 0 without one.
    unsigned getWidth() const;
    unsigned getHeight() const;
    float getFrameRate() const;

    stream::Video* firstVideo() const;
    stream::Audio* firstAudio() const;

    bool has(uint32_t bit) const { return (flags.load() & bit) != 0; }

    // Packets read since Open. How long each read took is the packet's
    // (PacketEntry::read_seconds): a series kept here would weigh on every
    // clip of a show, played or not.
    uint64_t packets_read = 0;
    std::atomic<uint32_t> flags{0};  // changed with fetch_or / fetch_and only
    AVFormatContext* format = nullptr;
    std::vector<PacketEntry> packets;
    uint64_t ring_index = 0;
    std::vector<std::unique_ptr<stream::BaseClass>> streams; // the file's stream order
    stream::BaseClass* main_stream = nullptr;                 // what Seek positions
    std::filesystem::path path;
    int stream_mask = 3;
    std::atomic<double> volume{1.0}; // factor on every output sample

private:
    void buildStreams();

    orx::AvPlainFile file_io; // what `format` reads; closed after it
    void freePackets();
};

} // namespace tb::ffmpeg
