// The audio stream of a tb::ffmpeg::Media: decodes its packets, converts
// them to planar float at the source's own rate and layout, keeps two
// seconds per channel in rings, and plays the rings through one output
// stream on the default output device.
//
// Producer: the play worker (Decode), which waits in 1 ms sleeps while a
// ring is full, as long as the owner's `decode` flag is set. Consumer: the
// output's callback thread. Lock order: each ring's `lock` is a leaf.
//
// An output that could not be opened, or went away, is tried again every
// kRetryEvery on a thread of its own (an open may wait for a sound server),
// asked by the play worker's turns (retryOutput); meanwhile the packets go
// unheard. Once it opens, the sound goes on in step with the picture: see
// Media::picture_time and Media::takeReturnedAudio.
#pragma once

#include "orx/AudioDevice.h"
#include "tb/ffmpeg/Stream.h"

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

    // The play worker's turn: a stream whose output is missing tries it
    // again, on a thread of its own, unless it did lately.
    void retryOutput();
    // The producer's thread: an output that opened again since the last
    // call, whose sound waits to be set in step (its packets go unheard
    // meanwhile). Cleared by the call.
    bool takeReturned();

    std::vector<std::unique_ptr<ChannelRing>> rings; // one per converted channel
    SwrContext* resampler = nullptr;
    uint8_t** converted = nullptr; // one float plane per channel
    int converted_linesize = 0;
    int channels = 0;
    int max_samples = 0; // per channel, in the converter's planes and each ring
    Output output;
    int sample_rate = 0;

private:
    // How often a missing output is tried again.
    static constexpr std::chrono::seconds kRetryEvery{2};

    // The converter from the file's rate to `outRate`, its planes and the
    // rings, anew.
    bool convertTo(int outRate);
    bool openConverter(uint64_t layoutMask, int outRate);
    bool openOutput();
    // Opens `output` at the rate the converter makes, or, where the device
    // takes only its own, at that one with the converter made anew for it;
    // `again`: a retry, whose failure is not told again.
    PaError openAtSomeRate(bool again, std::string& why);
    // The producer: an output the retry opened counts as started.
    void noteReopened();
    // The producer: the output that opened again plays; false while the
    // owner has to set its sound in step first (takeReturned).
    bool resumeOutput(double t);
    // Pushes `seconds` of silence ahead of the next samples.
    void leadIn(double seconds);
    bool convertAndPush(const AVFrame* in, double t, double d);
    bool pushChannels(int n, double t, double d);
    // The output stopped by itself (its server went away): logged and
    // closed, and the producer gives up rather than wait for it.
    bool outputLost();
    void closeOutput();
    void freeConverter();

    int in_format = -1; // the sample format the converter reads
    int in_rate = 0;    // the rate it reads; `sample_rate` is the one it makes
    uint64_t layout_mask = 0;

    // The retry's thread changes `output`; the producer leaves it alone
    // while `reopening` is set, and reads it after the clear (acquire).
    std::thread reopener;
    std::atomic<bool> reopening{false};
    std::atomic<bool> reopened{false}; // by the retry: the producer has yet to see it
    std::atomic<bool> returned{false}; // the owner has yet to set the sound in step
    std::chrono::steady_clock::time_point last_try{}; // the producer's
};

} // namespace stream

} // namespace tb::ffmpeg
