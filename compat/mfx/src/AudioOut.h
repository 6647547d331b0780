// The preview's sound: each frame's samples, converted to the output
// device's rate and channels, go into a ring ahead of their frame's
// showing, in the order the frames will show; the audio library's callback
// plays them on the picture's clock. The frames shown are the reference: the
// first shown after a start or a hold sets where the sound plays from, and
// from then on the sound runs on by itself, so that a thread that shows
// frames late or in bursts is not heard. Only when the sound and the
// picture part by more than kDriftSeconds (the output lost periods, a clock
// jumped) does the callback skip or wait to meet the picture again.
//
// Threads: one producer (queue: the thread that reads the frames ahead),
// the thread that shows frames (shown, hold: under the preview's lock) and
// the callback. The ring and the marks of where each frame's sound begins
// are single-producer over atomic counters; the reference goes to the
// callback through a sequence counter. The callback takes no lock and
// allocates nothing. The output is opened and closed through the process's
// one audio owner, on a thread that may wait (open, close): never on the
// one that shows frames, which may be the player's GL thread.
#pragma once

#include "mfx/mfx.h"
#include "orx/AudioDevice.h"

#include <array>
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
    // owner) when there is none. `bufferMs` sizes the ring: how far ahead
    // of the picture the sound may be queued. `again`: a retry of an
    // output that went away, whose loss was told already.
    bool open(int bufferMs, bool again = false);

    // Producer: the sound of the frame starting at `frameStart` goes after
    // what is queued. False when the ring has no room for it yet (hand it
    // again later); true when it went in, or cannot be heard (no output,
    // or it went away). `flush`: what was queued before it belongs to
    // frames that will not show (a seek), and is not played past the frame
    // on show.
    bool queue(const AudioData& audio, int64_t frameStart, bool flush);
    // The frame starting at `frameStart` is on show now. A frame whose
    // sound was not queued changes nothing.
    void shown(int64_t frameStart);
    // The picture stops (pause, stop, seek): the sound stops at the end of
    // the frame on show, and the next frame shown starts it again.
    void hold();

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
    // How often an output that could not be opened or went away is tried
    // again.
    static constexpr std::chrono::seconds kReopenEvery{2};
    // How far the sound may be from the picture before it is brought back
    // to it: more than the showing thread's and the callback's lateness on
    // a busy machine, so that neither is heard.
    static constexpr double kDriftSeconds = 0.1;
    static constexpr size_t kMarks = 1024;

    // Where the sound of one frame lies in the ring.
    struct Mark {
        std::atomic<int64_t> start{0}; // the frame's start, 100-ns units
        std::atomic<uint64_t> at{0};   // ring position of its first sample
        std::atomic<uint64_t> end{0};  // and past its last
    };
    // The sound at ring position `at` goes with the picture from steady
    // time `ns`; `held`: no further than `end`; `anchor`: play from `at`
    // whatever was playing.
    struct Reference {
        uint64_t gen = 0; // 0: none yet
        uint64_t at = 0, end = 0;
        int64_t ns = 0;
        bool held = false, anchor = false;
    };

    bool convert(const AudioData& audio);
    bool makeConverter(const AudioData& audio);
    // The producer's thread: starts a reopening unless one was tried lately.
    void reopenLater();
    void push(const float* samples, size_t frames);
    void publish(const Reference& ref);
    bool readReference(Reference& ref) const;

    // Changed by open, close and the reopener; the producer leaves it (and
    // the ring and converter) alone while `reopening` is set.
    orx::audiodevice::Output output;
    int openedMs = 500;
    std::thread reopener;
    std::atomic<bool> reopening{false};
    std::chrono::steady_clock::time_point lastReopen{}; // producer (a first open before it)
    SwrContext* swr = nullptr;
    int inChannels = 0, inRate = 0;
    int channels = 0, rate = 0;
    std::vector<float> scratch; // producer: converted samples

    std::vector<float> ring; // interleaved, capacity frames x channels
    size_t capacity = 0;     // frames
    std::atomic<uint64_t> written{0}; // frames, producer
    std::atomic<uint64_t> read{0};    // frames, callback
    std::atomic<uint64_t> dropTo{0};  // producer: what is before is not played past the frame on show
    std::atomic<float> gain{1.0f};

    std::array<Mark, kMarks> marks;
    std::atomic<uint64_t> marksWritten{0}; // producer

    // The showing side, under the preview's lock.
    uint64_t marksRead = 0;
    Reference last;
    bool anchorNext = true;
    std::atomic<bool> reanchor{false}; // set by an opening: the ring began anew

    std::atomic<uint64_t> refSeq{0}; // odd while the reference is written
    std::atomic<uint64_t> refGen{0}, refAt{0}, refEnd{0};
    std::atomic<int64_t> refNs{0};
    std::atomic<uint32_t> refFlags{0};

    // The callback's own.
    Reference playing;
    uint64_t silentRun = 0;
    std::atomic<int64_t> onsetNs{0};
};

} // namespace mfx
