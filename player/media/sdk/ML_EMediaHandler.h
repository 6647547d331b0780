// Ordinary video files (H.264, HEVC, ProRes, MPEG-2 ... in any container
// FFmpeg reads) played through the media SDK library: its reader decodes the
// file a frame at a time, its preview plays the frames' sound. The handler
// is installed last and takes any file FFmpeg opens with a video stream.
//
// A play worker asks the reader for frames and queues them (at most 60);
// nothing shows until the queue first fills. The GL thread takes the frame
// that is due on the media clock, uploads its picture (one upload a frame)
// and hands it to the preview, whose sound is anchored to it.
//
// Threads. The worker and the GL thread share `frames` under `frames_lock`
// (a leaf: nothing else is taken while it is held); each queued frame holds
// one reference, released by whoever removes it. The reader is the
// worker's; the preview's volume is set by the worker, its receiver is fed
// by the GL thread; the SDK objects lock themselves.
#pragma once
#include "gl/GLTexture.h"
#include "media/EMedia.h"
#include "media/EMediaHandler.h"
#include "mfx/mfx.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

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

    // Opens the file through the SDK reader and enables the preview.
    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    // Takes the frame that is due, uploads it and hands it to the preview.
    bool OnGLUpdate(const orx::MediaTick* tick) override;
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

    ML_EMediaHandler* owner = nullptr;
    mfx::IReader* reader = nullptr;         // owned
    mfx::IPreview* preview = nullptr;       // owned
    mfx::IFrameReceiver* receiver = nullptr; // owned; null when the query failed
    mfx::AVProps av_props{};                // as the reader reports, with the FOURCC asked for
    std::string shader_name;                // "eMFCC_HDYC" or "eMFCC_RGB32"
    int video_width = 0;
    int video_height = 0;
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
    void playWorker();
    // One turn's frame from the reader; null ends the worker (logged).
    mfx::IFrame* readFrame();
    void setPreviewVolume();
    // Queues the frame, waiting for room; false (the frame released) when
    // the play stops or a seek comes first.
    bool queueFrame(mfx::IFrame* frame);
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
    void releaseSdk();

    mutable std::mutex frames_lock; // leaf
    std::deque<mfx::IFrame*> frames; // guarded by frames_lock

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
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int reserved) override;
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override;
    bool OnGLStart() override;
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }

    tb::glsl::Program* program(const std::string& name) const;

    // The context's largest texture side once the GL side started (0
    // before); larger pictures are refused before anything is allocated.
    std::atomic<int> max_texture_size{0};

    static const char* const kVertexText;
    static const char* const kHdycFragmentText;
    static const char* const kRgb32FragmentText;
};

} // namespace mh
