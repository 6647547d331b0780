// The preview's sound: each frame's samples, converted to the output
// device's rate and channels, go into a ring that the audio library's
// callback plays. The frame handed over is the reference: its sound starts
// when it is handed over, so sound left over from earlier frames beyond a
// frame's worth is dropped rather than played late, and a ring that ran dry
// plays silence rather than owe it.
//
// Threads: one producer (whoever hands frames over) and the callback. The
// ring is single-producer single-consumer over atomic counters; the
// callback takes no lock and allocates nothing.
#pragma once

#include "mfx/mfx.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct SwrContext;
typedef void PaStream;

namespace mfx {

class AudioOut {
public:
    AudioOut() = default;
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Plays the frame's samples from now on. False when there is no output
    // to play them on (no device); the frame is then only counted.
    bool put(const AudioData& audio, int64_t frameTicks, int bufferMs);
    void setGain(double g) { gain.store(float(g), std::memory_order_relaxed); }
    void close();

    // What the callback last found: the steady-clock time (ns) at which a
    // sound began after silence, for the sync checks; 0 before any.
    int64_t lastOnsetNs() const { return onsetNs.load(std::memory_order_acquire); }
    int deviceRate() const { return rate; }

    // The callback's work: `frames` frames of output, silence where the
    // ring has none.
    void render(float* out, unsigned long frames);

private:
    bool open(int inChannels, int inRate, int bufferMs);
    bool convert(const AudioData& audio);
    void push(const float* samples, size_t frames);

    bool paStarted = false;
    PaStream* stream = nullptr;
    SwrContext* swr = nullptr;
    int inChannels = 0, inRate = 0;
    int channels = 0, rate = 0;
    std::vector<float> scratch; // producer: converted samples

    std::vector<float> ring; // interleaved, capacity frames x channels
    size_t capacity = 0;     // frames
    std::atomic<uint64_t> written{0}; // frames, producer
    std::atomic<uint64_t> read{0};    // frames, callback
    std::atomic<uint64_t> dropTo{0};  // producer asks the callback to skip to here
    std::atomic<float> gain{1.0f};
    std::atomic<unsigned long> chunk{0}; // frames of the callback's last buffer

    uint64_t silentRun = 0; // callback
    std::atomic<int64_t> onsetNs{0};
};

} // namespace mfx
