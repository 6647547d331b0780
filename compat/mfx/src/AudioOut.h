// The preview's sound: each frame's samples, converted to the output
// device's rate and channels, go into a ring that the audio library's
// callback plays. The frame handed over is the reference: its sound starts
// when it is handed over, so sound left over from earlier frames beyond a
// frame's worth is dropped rather than played late, and a ring that ran dry
// plays silence rather than owe it.
//
// Threads: one producer (whoever hands frames over) and the callback. The
// ring is single-producer single-consumer over atomic counters; the
// callback takes no lock and allocates nothing. The output is opened and
// closed through the process's one audio owner, on a thread that may wait
// (open, close): never on the one that hands frames over, which may be the
// player's GL thread.
#pragma once

#include "mfx/mfx.h"
#include "orx/AudioDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

struct SwrContext;

namespace mfx {

class AudioOut {
public:
    AudioOut() = default;
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Opens the output unless it is open; false (told through the audio
    // owner) when there is none. `bufferMs` sizes the ring.
    bool open(int bufferMs);
    // Plays the frame's samples from now on. False when there is no output
    // to play them on (none opened, or it went away); the frame is then
    // only counted.
    bool put(const AudioData& audio, int64_t frameTicks);
    void setGain(double g) { gain.store(float(g), std::memory_order_relaxed); }
    // Waits for a reopening under way, then closes the output.
    void close();

    // What the callback last found: the steady-clock time (ns) at which a
    // sound began after silence, for the sync checks; 0 before any.
    int64_t lastOnsetNs() const { return onsetNs.load(std::memory_order_acquire); }
    int deviceRate() const { return rate; }

    // The callback's work: `frames` frames of output, silence where the
    // ring has none.
    void render(float* out, unsigned long frames);

private:
    // How often an output that failed or went away is tried again.
    static constexpr std::chrono::seconds kReopenEvery{2};

    bool convert(const AudioData& audio);
    // The producer's thread: starts a reopening unless one was tried lately.
    void reopenLater();
    void push(const float* samples, size_t frames);

    // Changed by open, close and the reopener; the producer leaves it (and
    // the ring and converter) alone while `reopening` is set.
    orx::audiodevice::Output output;
    int openedMs = 500;
    std::atomic<bool> hadOutput{false}; // an open succeeded once
    std::thread reopener;
    std::atomic<bool> reopening{false};
    std::chrono::steady_clock::time_point lastReopen{}; // producer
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
