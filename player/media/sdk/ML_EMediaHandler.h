// Ordinary video files (H.264, HEVC, ProRes, MPEG-2 ... in any container
// FFmpeg reads) played through the media SDK library: its reader decodes the
// file a frame at a time, its preview plays the frames' sound. The handler
// is installed last and takes any file FFmpeg opens with a video stream.
//
// A clip at rest keeps only what the reader told of the file when it was
// loaded (size, length, rate, streams): its reader, preview and texture are
// made when it plays or is prepared as the next cue, and go again once it
// neither plays, fades nor is next (SdkSession.h). A play whose opening was
// made before it (ahead, or for an earlier play) looks at the file first,
// and opens it anew when it is no longer the file that opening read.
//
// A play worker asks the reader for frames and queues them (at most 60);
// the play counts as starting, and the engine holds what it showed, until
// the queue first fills. The GL thread takes the frame that is due on the
// media clock, uploads its picture (one upload a frame) and hands it to the
// preview, whose sound is anchored to it.
//
// Threads. The worker and the GL thread share `frames` under `frames_lock`
// (a leaf: nothing else is taken while it is held); each queued frame holds
// one reference, released by whoever removes it. The opening (`sdk`) is the
// GL thread's; while a worker runs, its reader and preview are the worker's
// and its receiver is fed by the GL thread; the SDK objects lock themselves.
#pragma once
#include "gl/GLTexture.h"
#include "media/EMedia.h"
#include "media/EMediaHandler.h"
#include "media/sdk/SdkSession.h"
#include "mfx/mfx.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tb::glsl {
class Program;
}

namespace mh {

class ML_EMediaHandler;

class ML_EMedia : public orx::EMedia {
public:
    // Its picture changes only where a frame is uploaded or the prebuffer
    // fills, and it draws with shared objects alone: a cue of it costs a
    // composition a new frame, and one output may draw it itself.
    ML_EMedia()
    {
        tracksPicture = true;
        drawsOnAnyContext = true;
    }
    ~ML_EMedia() override;

    const char* logObjName() const override { return "ML_EMedia"; }

    // Takes what the SDK reader tells of the file; keeps nothing open.
    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    // Takes the frame that is due, uploads it and hands it to the preview;
    // makes the texture once the clip is wanted, and lets it and the
    // opening go once it is not.
    bool OnGLUpdate(const orx::MediaTick* tick) override;
    // Opens the clip ahead of its play (or lets the opening go).
    void prepare(bool ahead) override;
    // While it holds an opening or a texture no one wants, or is prepared
    // and has no texture yet, it takes ticks.
    bool busyAtRest() const override;
    bool OnGLFinish(const orx::MediaTick* tick) override;
    unsigned GetTexture() const override { return texture.name; }
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int drawFlags) override;
    bool OnPlay() override;
    bool OnStop() override;
    bool OnPause(bool pause) override;
    // Paused once its queue was first full, the GL step takes no frame until
    // a resume, seek or stop, which wake the engine.
    // A seek while paused shows the frame it lands on, which the GL step
    // takes once the worker queued it.
    bool needsFrames() const override { return !(paused && !prebuffering && !paused_seek.load()); }
    bool drawsPicture() const override
    {
        return play_state.load() == kPlaying && !prebuffering.load() && frames_shown.load() > 0;
    }
    void Seek(double seconds) override;
    double GetAudioLevel() const override { return audio_level; }
    double GetDuration() const override { return sdk_duration; }

    // The preview's volume value for a linear level v (0..1): -100 below
    // 0.001, else 100 x 0.2 ln v, clamped to -100..0.
    static double volumeValue(double v);

    // Queued frames; any thread.
    size_t queued() const;

    // GL thread: the opening of the play or preparation under way; null at
    // rest. Its session once open, else null.
    SdkSession* session() const { return sdk ? sdk->session() : nullptr; }
    // GL thread: the engine expects this clip to play soon.
    bool isPrepared() const { return prepared; }

    ML_EMediaHandler* owner = nullptr;
    // The handler's opener threads, held so that they outlive this clip's
    // last opening; set by OnCreate.
    std::shared_ptr<SdkOpeners> openers;
    mfx::AVProps av_props{};                // as the reader reports, with the FOURCC asked for
    std::string shader_name;                // "eMFCC_HDYC" or "eMFCC_RGB32"
    int video_width = 0;
    int video_height = 0;
    // Worker: why the last frame asked for did not come, when the file is
    // at fault (it went bad or changed since the clip was added); empty
    // at the end of the stream.
    std::string read_fault;
    std::atomic<double> sdk_duration{0};
    int audio_buffer_ms = 500;
    orx::GLTexture texture;
    int texture_unit = 0;
    tb::glsl::Program* program = nullptr; // the handler's, chosen at GL start
    int queue_limit = 60;
    std::atomic<bool> prebuffering{false};
    // A seek came while paused: the first frame queued after it shows.
    std::atomic<bool> paused_seek{false};

    // What a play showed, logged when it ends: frames shown, those shown
    // more than a frame period after they were due, and those dropped
    // because a newer one was due by the time the GL thread came to them.
    std::atomic<uint64_t> frames_shown{0};
    std::atomic<uint64_t> frames_late{0};
    std::atomic<uint64_t> frames_skipped{0};

private:
    // GL thread: a play, a fade or the engine's expectation wants the clip.
    bool clipWanted() const { return isRunning() || fading_out != 0 || prepared; }
    // GL thread: the opening for a play or preparation, made if none is.
    const std::shared_ptr<SdkOpening>& opening();
    void makeTexture();
    // GL thread: the texture and the opening go (the opening closes on an
    // opener thread).
    void letGo();
    void playWorker(const std::shared_ptr<SdkOpening>& opening);
    // The worker: the queue's first filling, while the play counts as
    // starting; true once it plays.
    bool fillFirst();
    // The worker: the play comes to nothing (`entered` false: it ends
    // unstarted) or ends at a frame it cannot have.
    void endPlay(bool entered);
    // One turn's frame from the reader; null ends the worker (logged, and
    // `read_fault` set when the file is at fault).
    mfx::IFrame* readFrame();
    void previewSound(bool on);
    // The worker: hands the preview the sound of the queued frames it does
    // not have yet, as far as it takes them.
    void feedSound();
    // GL thread: the picture stops (pause, stop, seek, wrap); the sound
    // stops with the frame on show.
    void holdSound();
    // The worker: a read fault goes to the system message, naming the file.
    void sayReadFault();
    void setPreviewVolume();
    // Queues the frame, waiting for room; false (the frame released) when
    // the play stops or a seek comes first.
    bool queueFrame(mfx::IFrame* frame);
    // The worker's turn: the sound starts once asked, and the upkeep runs.
    void workerTurn();
    void dropQueued();
    // GL thread: the front frame if it is due, with the ones it overtook
    // released; null when none is due yet.
    mfx::IFrame* takeDueFrame(mfx::FrameTime& due);
    // The part of it under frames_lock; `noTime` when the front frame had
    // no time and was dropped.
    mfx::IFrame* pickDueFrame(mfx::FrameTime& due, bool& noTime);
    bool showFrame(mfx::IFrame* frame, const mfx::FrameTime& time);
    // The clip's last frame went up: it loops or ends.
    void passEnded();

    std::shared_ptr<SdkOpening> sdk; // GL thread
    // The play worker's session while it runs.
    SdkSession* worker_sdk = nullptr;
    bool prepared = false;   // GL thread
    // GL thread: the play ended at the clip's last frame, which stays drawn
    // until the clip rests or plays again: the outputs go from it to the
    // next cue's first frame without a frame of neither.
    bool ended_on_last = false;
    bool unshowable = false; // GL thread: larger than the context's textures

    mutable std::mutex frames_lock; // leaf
    std::deque<mfx::IFrame*> frames; // guarded by frames_lock
    // The last `unheard` of the queue are frames whose sound the preview
    // has not taken yet; guarded by frames_lock.
    size_t unheard = 0;
    // The worker: the start of the frame whose sound went last (the reader
    // hands its last frame again at the end and while paused: its sound
    // goes once), and whether the next goes after a seek.
    int64_t heard_start = INT64_MIN;
    bool flush_sound = false;

    // The worker starts the overlay audio when the GL thread shows the first
    // frame, so that only the worker ever drives it.
    std::atomic<bool> start_audio{false};
    // GL thread: the media clock. The frame shown next after a play, a seek,
    // a wrap or a pause sets it; later frames show when it reaches them.
    bool clock_set = false;
    double clock_origin = 0; // clock seconds at media time 0
    int64_t shown_start = -1; // 100-ns units of the frame on show
};

class ML_EMediaHandler : public orx::EMediaHandler {
public:
    const char* logObjName() const override { return "ML_EMediaHandler"; }
    const char* shortName() const override { return "looks"; }
    const char* displayName() const override { return "MediaLooks"; }

    // Loads the SDK library; without it the handler is not installed.
    bool OnCreate() override;
    void OnDestroy() override;
    void OnLoadsBegin() override;
    void OnLoadsEnd() override;
    std::unique_ptr<orx::EMedia> newMedia() const override;
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int reserved) override;
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override;
    bool OnGLStart() override;
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }

    tb::glsl::Program* program(const std::string& name) const;

    // What the reader tells of `path`, or as it told it for an earlier cue
    // of the same file in this batch of loads: a show of many cues of one
    // clip opens it once as it loads, not per cue (its demuxer's probe,
    // OnGetFileInfo, too). False with the log text in `why`.
    bool probe(const std::string& path, SdkProps& props, std::string& why);

    // The threads that open and close the clips' readers; each clip holds
    // them too, so they end after the last of them.
    const std::shared_ptr<SdkOpeners> openers = std::make_shared<SdkOpeners>();

    // The context's largest texture side once the GL side started (0
    // before); larger pictures are refused before anything is allocated.
    std::atomic<int> max_texture_size{0};

    static const char* const kVertexText;
    static const char* const kHdycFragmentText;
    static const char* const kRgb32FragmentText;

private:
    std::mutex probedLock; // leaf
    bool batch = false;                                   // guarded by probedLock
    std::unordered_map<std::string, SdkProps> probed;     // guarded by probedLock
    // The demuxer's answer for each file of the batch, likewise.
    std::unordered_map<std::string, orx::MediaFileInfo> infos; // guarded by probedLock
};

} // namespace mh
