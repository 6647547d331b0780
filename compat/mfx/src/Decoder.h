// The FFmpeg side of the reader: demuxing, decoding, the pixel conversion
// and the audio that goes with each picture.
#pragma once

#include "Frame.h"
#include "mfx/mfx.h"
#include "orx/AvPlainFile.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace mfx {

// What a file may make us allocate.
constexpr int kMaxSide = 16384;
constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 768000;
// A time at or past this (some 31 years) is past the end of every file; below
// it the time in ticks, and in the finest stream time base, fits 64 bits.
constexpr double kFarSeconds = 1e9;

class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // On failure `why` says what went wrong.
    HRESULT open(const char* path, std::string& why);

    const AVProps& props() const { return avProps; }
    double duration() const { return durationSec; }
    int64_t framePeriod() const { return period; } // 100-ns units

    // The next picture into `out` with its start time (100-ns units).
    // S_FALSE at the end of the file; a read error counts as the end.
    HRESULT nextPicture(AVFrame* out, int64_t& start);

    // Back to the key frame at or before `seconds`; the next pictures
    // follow from there.
    HRESULT seek(double seconds);
    // To the file's first packet: by byte where the format allows it, so
    // that a decoder which needs a stream header meets the first one.
    HRESULT seekToStart();

    // The picture at the reported size as HDYC (U,Y0,V,Y1) or RGBA.
    HRESULT convert(const AVFrame* src, bool rgb, Frame& dst);

    // Moves the audio up to `end` into dst (interleaved float at the file's
    // rate), dropping what lies before `start`.
    void takeAudio(int64_t start, int64_t end, Frame& dst);

private:
    // The decoders and queues emptied after a seek.
    void restart();
    bool readPacket();
    void decodeAudio(AVPacket* pkt);
    void clearQueues();
    int64_t toTicks(int64_t pts, int streamIndex) const;

    orx::AvPlainFile file; // what `fmt` reads; closed after it
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* audioFrame = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVProps avProps{};
    double durationSec = 0.0;
    int64_t period = 400000;
    int64_t lastStart = -1;

    std::deque<AVPacket*> videoPackets;
    bool demuxEnded = false;
    bool videoFlushed = false;

    std::vector<float> audioFifo; // interleaved
    int64_t audioFifoStart = 0;   // 100-ns units of its first sample
};

} // namespace mfx
