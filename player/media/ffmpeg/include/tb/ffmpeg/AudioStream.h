// The audio stream of a tb::ffmpeg::Media: decodes its packets, converts
// them to planar float at the source's own rate and layout, keeps two
// seconds per channel in rings, and plays the rings through one output
// stream on the default output device.
//
// Producer: the play worker (Decode), which waits in 1 ms sleeps while a
// ring is full, as long as the owner's `decode` flag is set. Consumer: the
// output's callback thread. Lock order: each ring's `lock` is a leaf.
#pragma once

#include "orx/AudioDevice.h"
#include "tb/ffmpeg/Stream.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct SwrContext;

namespace tb::ffmpeg {

// Samples of one channel with the media time of each. The producer writes
// only behind the unplayed samples; the callback reads contents and indexes
// without the lock and takes it only to advance. Samples and times are
// relaxed atomics so those unlocked reads are defined (plain loads and
// stores on the machine).
class ChannelRing {
public:
    explicit ChannelRing(uint64_t length);

    // Appends n samples starting at media time t and lasting d seconds; false
    // (nothing written) when they do not all fit.
    bool push(const float* data, uint64_t n, double t, double d);
    // Drops up to n of the oldest samples.
    void advance(uint64_t n);
    // Forgets every sample. Not locked: the producer's thread calls it.
    void clear();
    uint64_t length() const { return samples.size(); }

    std::vector<std::atomic<float>> samples;
    std::vector<std::atomic<float>> times;
    std::mutex lock;                    // guards the indexes' changes
    std::atomic<uint64_t> read_index{0}; // oldest unplayed sample
    std::atomic<uint64_t> filled{0};     // unplayed samples
};

namespace stream {

class Audio : public BaseClass {
public:
    // The converter is refused beyond these: they bound what a file can make
    // us allocate (channels × 2 s of samples, three times over).
    static constexpr int kMaxChannels = 16;
    static constexpr int kMaxSampleRate = 384000;

    Audio(Media* owner, int index, AVStream* stream);
    ~Audio() override;
    const char* logObjName() const override;

    bool Decode(PacketEntry& entry) override;
    bool Start() override;
    bool Stop() override;
    bool Seek(double seconds, bool flush) override;

    // The output's callback; `user` is the Audio. Public so it can be driven
    // without a device.
    static int outputCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* user);

    // Opened and closed through the process's one audio owner.
    using Output = orx::audiodevice::Output;

    std::vector<std::unique_ptr<ChannelRing>> rings; // one per converted channel
    SwrContext* resampler = nullptr;
    uint8_t** converted = nullptr; // one float plane per channel
    int converted_linesize = 0;
    int channels = 0;
    int max_samples = 0; // per channel, in the converter's planes and each ring
    Output output;
    int sample_rate = 0;

private:
    bool openConverter(uint64_t layoutMask);
    bool openOutput();
    bool convertAndPush(const AVFrame* in, double t, double d);
    bool pushChannels(int n, double t, double d);
    // The output stopped by itself (its server went away): logged and
    // closed, and the producer gives up rather than wait for it.
    bool outputLost();
    void closeOutput();
    void freeConverter();

    int in_format = -1; // the sample format the converter reads
};

} // namespace stream

} // namespace tb::ffmpeg
