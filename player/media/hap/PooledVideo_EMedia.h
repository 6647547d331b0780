// What the GPU video kinds (HAP, NotchLC) share: the file's demuxer, which
// hands the video packets over undecoded, a pool of 20 frame slots, the play
// worker that fills them, and the GL step that brings each slot to its
// texture and shows the one whose span holds the media clock. A kind says
// how a packet becomes a slot's bytes (decodeFrame, on the worker) and how
// those reach the slot's texture (uploadFrame, on the GL thread).
//
// The clock starts once the pool is full, or once the worker has read the
// whole file when the clip is shorter than the pool. The end event waits
// until the last pooled frame's span has passed, and a loop goes on from
// where the last pass ended without emptying the pool, so the show sees
// every frame of a clip.
//
// A clip that does not play holds no frames: the pool's buffers are made
// by its play, each slot's texture by the first frame that goes up on it,
// and all of them go again, with what the kind made for its GL side, once
// the clip neither plays nor fades and its worker has gone. A show of many
// large clips then costs what its playing ones take.
//
// The frame on show stays on show until the next one is up: a late frame
// is skipped, but the picture never goes. Its slot is held out of the
// worker's reach meanwhile (seeks included), and the end waits for its span.
//
// Threads: the GL thread (creation, the GL step, drawing, stop, pause,
// seek) and the play worker. `frames.mutex` guards the slots and the held
// one; the GL step holds it for its whole pass, uploads included; the
// worker decodes outside it into a slot that is taken and in state 0, which
// the GL step skips.
#pragma once
#include "gl/GLTexture.h"
#include "media/EMedia.h"
#include "media/syo/PList.h"
#include "tb/ffmpeg/Media.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tb::ffmpeg::stream {
class Video;
}

namespace mh {

// The file-information probe of the pooled kinds: claims a file whose first
// video stream's codec tag (its four characters, byte 0 first) contains
// `needle`, and fills `info` from it. A picture larger than `maxSide` (the
// context's largest texture side, 0 while unknown) is claimed only to be
// refused (EMediaHandler::fitsTextures).
bool probePooledVideo(const std::filesystem::path& path, const char* needle, const char* decoder,
                      orx::MediaFileInfo& info, int maxSide);

// One frame slot of the pool.
struct VideoSlot {
    uint8_t state = 0;   // 0 taken, nothing decoded; 1 decoded; 2 on its texture
    double pts = 0;      // seconds on the play timeline (file time + the loops before it)
    double base = 0;     // what the loops added to pts: pts - base is the file's time
    double duration = 0; // seconds on show
    uint32_t size = 0;   // bytes in data
    uint32_t format = 0; // what the kind's decoder reported
    orx::GLTexture texture;
    uint32_t unit = 0;
    std::unique_ptr<uint8_t[]> data; // the media's `capacity` bytes
    int in_use = 0;
    bool shown = false;  // was on show at least once since it was decoded
};

class PooledVideo_EMedia : public orx::EMedia {
public:
    bool OnDestroy() override;
    bool OnGLUpdate(const orx::MediaTick* tick) override;
    unsigned GetTexture() const override { return texture_on_show; }
    bool OnPlay() override { return Method1_Play(); }
    bool OnStop() override;
    bool OnPause(bool pause) override;
    bool IsPaused() const override;
    // Paused once its first frame is up, the GL step leaves the picture as
    // it is until a resume, seek or stop, which wake the engine.
    bool needsFrames() const override;
    // Its frames are let go at the tick after its play and fade have ended.
    bool busyAtRest() const override { return pool_made; }
    bool drawsPicture() const override
    {
        return play_state.load() == kPlaying && !first_frame_pending.load() && texture_on_show.load() != 0;
    }
    // Playing, the pool fills before the first frame shows.
    bool pictureOnItsWay() const override
    {
        const uint8_t s = play_state.load();
        return s == kStarting || (s == kPlaying && first_frame_pending.load());
    }
    void Seek(double seconds) override;
    bool SetAudioLevel(double percent) override;
    double GetAudioLevel() const override { return audio_level; }
    double GetDuration() const override { return info.duration; }

    bool Method1_Play();

    uint32_t tag = 0; // the video stream's codec tag, its first character in byte 0
    std::atomic<unsigned> texture_on_show{0};
    std::unique_ptr<tb::ffmpeg::Media> media;
    tb::ffmpeg::stream::Video* video = nullptr;
    std::atomic<bool> first_frame_pending{false};
    // A seek came while paused: the GL step shows the frame at the pause
    // time once it is decoded.
    std::atomic<bool> paused_seek{false};
    // GL thread: the clock starts again from the first picture once it is
    // drawn, and the audio with it.
    bool clock_settles = false;
    tb::syo::PList<VideoSlot> frames;
    size_t capacity = 0; // bytes of each slot's data, set by the kind's OnCreate
    // GL thread: the pool's slots exist (from a play until the clip rests).
    bool pool_made = false;
    double container_seconds = 0; // the file's duration as its container says; 0 when it says none
    double video_seconds = 0;     // the video stream's duration as the file says; 0 when it says none
    std::atomic<double> clock_origin{0};
    std::atomic<double> clock{0};
    std::atomic<double> pause_clock{0};

    // Counted for the performance report: frames on show at least once, and
    // frames that never were (dropped as late, or their span passed before
    // a frame of the GL thread came).
    std::atomic<uint64_t> shown_frames{0};
    std::atomic<uint64_t> late_frames{0};
    // Frames the kind's decoder refused.
    std::atomic<uint64_t> bad_frames{0};

protected:
    // OnCreate's common part: opens the file and logs what it holds; `tag`
    // and `video` are set on success.
    bool openDemuxer(bool plainOpenError);
    // GL thread: the frames of a play, kept until the clip comes to rest;
    // false when they cannot be made (said in the log).
    bool makePool();
    // GL thread, once the clip rests: the slots, their data and textures go.
    void releasePool();
    // GL thread, from releasePool: what the kind made for the clip's GL side
    // beside the slots' textures goes too.
    virtual void releaseGL() {}
    // Play worker: decodes one packet into the slot's data and sets its
    // `size` (and `format`); false drops the frame (the kind has logged why,
    // and may say it in `frame_fault` for the operator).
    virtual bool decodeFrame(VideoSlot& slot, const uint8_t* data, int size) = 0;
    // Play worker: what is wrong with the frame decodeFrame last refused,
    // as a phrase about "the frame" ("its sections do not fit its data");
    // null when the kind does not say.
    const char* frame_fault = nullptr;
    // GL thread, under the pool's lock: brings a decoded slot to its
    // texture. False drops the frame.
    virtual bool uploadFrame(VideoSlot& slot) = 0;
    // Index of a slot in the pool.
    size_t slotIndex(const VideoSlot& slot) const { return size_t(&slot - frames.items.data()); }

private:
    void playWorker();
    // Logs the streams a start left unstarted.
    void logUnstartedStreams();
    // Ends a play whose file cannot be read as it was added (`why`),
    // before any frame of it: the operator is told which file and why.
    void endUnstarted(const std::string& why);
    // The worker's turns until the file ends, a read fails or a stop comes.
    void readLoop();
    // Takes a free slot and decodes the packet into it: false when dropped.
    bool decodePacket(const uint8_t* data, int size, double t, double d);
    // Waits until every pooled frame's span has passed (false) or a seek
    // comes (true); a stop ends the wait too (false).
    bool drainPool();
    // Whether every slot is free but a held one whose span has passed.
    bool poolDrained();
    // Frees every slot but the held one (a seek).
    void releaseAllButHeld();
    // GL thread, under the pool's lock: `show` goes on show and is held;
    // the slot held before is let go. True when one was.
    bool holdOnShow(VideoSlot& show);
    // A turn of the overlay audio, started first when the GL step asked.
    void workerTick();
    void applySeek();
    void startClock(double at);
    // Play worker: the first fault of a play goes to the engine, which tells
    // the operator; the later ones of the same play are only counted.
    void reportFault(const std::string& what);
    // A read that failed before the end of the file ends the play: said in
    // the log and to the operator. `at` is the file time read up to.
    void readFailed(int code, double at);
    // At the end of the file: a file whose frames stop well before the
    // video stream says it lasts has lost the rest. `at` is the file time
    // read up to.
    void checkEndsEarly(double at);
    void setDemuxFlags(uint32_t bits, bool on);
    // GL thread: tells the engine the picture changed when the frame on
    // show is another than at the last step.
    void notePictureOnShow(const VideoSlot* show);
    // GL thread, paused: shows the frame a seek landed on once it is
    // decoded, making room in the pool for it meanwhile.
    void showPausedSeek();

    // Play timeline seconds the loops so far add to the file's time; the
    // worker's.
    double loop_base = 0;
    // The worker reached the end of the file (no loop): the clock starts
    // even when the pool is not full.
    std::atomic<bool> eof_reached{false};
    // The GL step asks the worker to start the overlay audio, which only the
    // worker drives.
    std::atomic<bool> audio_start_pending{false};
    // This play's fault has been reported.
    std::atomic<bool> fault_reported{false};
    // The slot whose texture is on show, kept taken until another is up,
    // and whether its span has passed. Guarded by frames.mutex.
    VideoSlot* held = nullptr;
    bool held_spent = false;
    // GL thread: the frame on show at the last step, by its texture and
    // time (a slot's texture takes other frames once the slot is reused).
    unsigned noted_texture = 0;
    double noted_pts = -1;
};

} // namespace mh
