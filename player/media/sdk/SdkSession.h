// One opening of a clip through the SDK. The reader's decoder runs threads
// of its own and keeps the file open, some megabytes a clip: a clip cue
// holds an opening only while it plays, fades or is the next cue of its
// playlist. At rest it keeps what the reader told of the file (SdkProps).
//
// Opening reads the file's head and starts the decoder's threads; closing
// waits for them to end. Either may take longer than a frame, so neither
// runs on the GL thread: a preparation opens on one of the handler's opener
// threads, a play on its worker (or it waits for the opening a preparation
// began), and a cue that comes to rest hands its opening to an opener
// thread to close.
#pragma once
#include "media/IdleThreads.h"
#include "mfx/mfx.h"
#include "orx/PlainFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mh {

// What the reader tells of a file as it opens it.
struct SdkProps {
    mfx::AVProps av{};
    double duration = 0;
};

// The objects of one opening; releasing them closes the file and ends the
// decoder's threads.
struct SdkSession {
    SdkSession() = default;
    ~SdkSession();
    SdkSession(const SdkSession&) = delete;
    SdkSession& operator=(const SdkSession&) = delete;

    mfx::IReader* reader = nullptr;
    mfx::IPreview* preview = nullptr;
    mfx::IFrameReceiver* receiver = nullptr; // null when the query failed
    // The preview's audio buffer as it reports it after the setting.
    std::string audio_buffer;
};

// An opening on its way: made by whichever comes first of an opener thread
// and the play worker, while the other waits for it. Any thread; `lock` is
// a leaf.
class SdkOpening {
public:
    // `props` as the media asks for its frames (its FOURCC); `audioBufferMs`
    // the preview's buffer.
    SdkOpening(std::string path, const mfx::AVProps& props, int audioBufferMs);

    // Opens the file unless it is open or being opened, else waits for that.
    // The session, or null when it cannot be opened (failure() says why).
    SdkSession* open();
    // As open, for a play: an opening made before it (ahead, or for an
    // earlier play) whose file the path no longer names as it was then is
    // made again, so that the play reads the file as it is at its start.
    // The play worker.
    SdkSession* openAsItIsNow();
    // An opener thread's turn: opens it unless someone has, or no one wants
    // it any more.
    void openAhead();
    // No one waits for it now: a turn that has not begun opens nothing.
    void abandon() { abandoned = true; }
    // The session once open, without waiting; null before and on failure.
    SdkSession* session() const { return ready.load(std::memory_order_acquire); }
    // The log text of a failed opening.
    std::string failure() const;

private:
    enum State { kWaiting, kOpening, kOpen, kFailed };
    // Opens it here and now, `lk` held on `lock` and given up meanwhile.
    SdkSession* openHere(std::unique_lock<std::mutex>& lk);
    // The opening itself, outside `lock`; `file` the file it reads.
    std::unique_ptr<SdkSession> openSession(std::string& why, orx::FileIdentity& file) const;

    const std::string path;
    const mfx::AVProps props;
    const int audio_buffer_ms;
    std::atomic<bool> abandoned{false};
    std::atomic<SdkSession*> ready{nullptr};

    mutable std::mutex lock; // leaf
    std::condition_variable done;
    State state = kWaiting;                // guarded by lock
    std::unique_ptr<SdkSession> held;      // guarded by lock
    std::string why;                       // guarded by lock
    orx::FileIdentity opened_file;         // guarded by lock: what `held` reads
    // Sessions of the file as it was, made again for a play; guarded by
    // lock, closed with the opening.
    std::vector<std::unique_ptr<SdkSession>> stale;
};

// Opens what the reader tells of `path` and closes it again; false with
// the log text in `why`.
bool probeSdk(const std::string& path, SdkProps& props, std::string& why);

// The handler's opener threads: at most `limit`, each ending after
// kIdleEnd without work, so a show at rest keeps none.
class SdkOpeners {
public:
    static constexpr auto kIdleEnd = IdleThreads::kIdleEnd;
    static constexpr const char* kThreadName = "sdk-open";

    explicit SdkOpeners(size_t limit = 2);
    // The threads leave before this goes; work still waiting is dropped
    // (what it holds goes on this thread).
    SdkOpeners(const SdkOpeners&) = delete;
    SdkOpeners& operator=(const SdkOpeners&) = delete;

    // Any thread: runs `work` on an opener thread; false (the work
    // dropped) when none runs and none can be started.
    bool run(std::function<void()> work);
    // Any thread: `opening` is closed on an opener thread once no one
    // else holds it; here and now when no thread can take it.
    void close(std::shared_ptr<SdkOpening> opening);

private:
    IdleThreads threads_;
};

} // namespace mh
