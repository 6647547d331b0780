// HAP video on the GPU. The file's demuxer hands the video packets over
// undecoded; a play worker undoes only their snappy compression, into a
// pool of 20 frame slots, and the GL thread uploads each slot's DXT/RGTC/
// BPTC blocks as they are and samples them while drawing. The handler keeps
// the draw programs and the table from codec tag to block format.
//
// Threads: the GL thread (creation, the GL step, drawing, stop, pause,
// seek), the play worker, and the chunk pool's workers, which only run
// inside hapCB while the play worker waits for them.
#pragma once
#include "gl/GLTexture.h"
#include "media/EMedia.h"
#include "media/EMediaHandler.h"
#include "media/syo/PList.h"
#include "orx/hap/hap.h"
#include "tb/ffmpeg/Media.h"
#include "tb/syo/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tb::ffmpeg::stream {
class Video;
}
namespace tb::glsl {
class Program;
}

namespace mh {

class HAP_EMediaHandler;

class HAP_EMedia : public orx::EMedia, public HapChunkRunner {
public:
    // One frame slot of the pool.
    struct e_frame {
        uint8_t state = 0;   // 0 taken, nothing decoded; 1 decoded; 2 uploaded
        double pts = 0;      // seconds on the play timeline (file time + the loops before it)
        double base = 0;     // what the loops added to pts: pts - base is the file's time
        double duration = 0; // seconds on show
        uint32_t size = 0;   // texture bytes in data
        uint32_t format = 0; // as the frame decoder reported it
        orx::GLTexture texture;
        uint32_t unit = 0;
        std::unique_ptr<uint8_t[]> data; // `capacity` bytes
        int in_use = 0;
        bool shown = false;  // was on show at least once since it was decoded
    };
    // One chunk job of the chunk pool.
    struct e_tp {
        hapChunkJob job = nullptr;
        hapChunk* table = nullptr;
        uint32_t index = 0;
    };

    HAP_EMedia() = default;
    ~HAP_EMedia() override;

    const char* logObjName() const override { return "HAP_EMedia"; }

    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    bool OnGLUpdate(const orx::MediaTick* tick) override;
    bool OnGLFinish(const orx::MediaTick* tick) override;
    unsigned GetTexture() const override { return texture_on_show; }
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags) override;
    bool OnPlay() override { return Method1_Play(); }
    bool OnStop() override;
    bool OnPause(bool pause) override;
    bool IsPaused() const override;
    void Seek(double seconds) override;
    bool SetAudioLevel(double percent) override;
    double GetAudioLevel() const override { return audio_level; }
    double GetDuration() const override { return info.duration; }

    bool Method1_Play();
    // Runs the chunk jobs of one frame on the chunk pool, in rounds of its
    // worker count, and returns when all have run.
    void hapCB(hapChunkJob job, hapChunk* table, unsigned count) override;

    // Bytes one frame's texture takes for the handler's format of `tag`; 0
    // when the tag has no format.
    size_t textureBytes() const;

    HAP_EMediaHandler* hap_handler = nullptr;
    uint32_t tag = 0;
    std::atomic<unsigned> texture_on_show{0};
    std::unique_ptr<tb::ffmpeg::Media> media;
    tb::ffmpeg::stream::Video* video = nullptr;
    std::atomic<bool> first_frame_pending{false};
    tb::syo::win::QThreadPool<e_tp> chunk_pool; // made on the first chunked frame
    tb::syo::PList<e_frame> frames;
    size_t capacity = 0; // bytes of each slot's data
    std::atomic<double> clock_origin{0};
    std::atomic<double> clock{0};
    std::atomic<double> pause_clock{0};

    // Counted for the performance report: frames on show at least once, and
    // frames that never were (dropped as late, or their span passed before
    // a frame of the GL thread came).
    std::atomic<uint64_t> shown_frames{0};
    std::atomic<uint64_t> late_frames{0};
    // Frames the decoder refused.
    std::atomic<uint64_t> bad_frames{0};

private:
    void playWorker();
    // The worker's turns until the file ends, a read fails or a stop comes.
    void readLoop();
    // Decodes the packet into a free slot: false when it was dropped.
    bool decodePacket(const uint8_t* data, int size, double t, double d);
    // Waits until every pooled frame's span has passed (false) or a seek
    // comes (true); a stop ends the wait too (false).
    bool drainPool();
    // A turn of the overlay audio, started first when the GL step asked.
    void workerTick();
    void applySeek();
    void startClock(double at);
    void uploadSlot(e_frame& slot, unsigned glFormat);
    void setDemuxFlags(uint32_t bits, bool on);

    // Play timeline seconds the loops so far add to the file's time; the
    // worker's.
    double loop_base = 0;
    // The worker reached the end of the file (no loop): the clock starts
    // even when the pool is not full.
    std::atomic<bool> eof_reached{false};
    // The GL step asks the worker to start the overlay audio, which only the
    // worker drives.
    std::atomic<bool> audio_start_pending{false};
    // Written once the textures exist (GL thread).
    unsigned gl_format = 0;
    // The play worker's: the chunk pool could not be made.
    bool chunk_pool_failed = false;
};

class HAP_EMediaHandler : public orx::EMediaHandler {
public:
    struct TagEntry {
        tb::glsl::Program* program = nullptr; // null when it failed to build
        unsigned format = 0;                  // GL compressed internal format
        unsigned block_bytes = 0;             // bytes of one 4x4 block
    };

    const char* logObjName() const override { return "HAP_EMediaHandler"; }
    const char* shortName() const override { return "hap"; }
    const char* displayName() const override { return "HAP"; }

    bool OnCreate() override { return true; }
    void OnDestroy() override {}
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int reserved) override;
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override;
    bool OnGLStart() override;
    void OnGLFinish() override;
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }

    // The row of `tag`; null when the tag has none. Filled by OnGLStart.
    const TagEntry* lookup(uint32_t tag) const;
    // The format and block size a tag's frames have, known without GL.
    static const TagEntry* formatOf(uint32_t tag);

    std::unordered_map<uint32_t, TagEntry> tag_table; // GL thread
};

// The codec tag of four characters, the first in byte 0.
constexpr uint32_t hapTag(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The fragment stage of the program "YCoCg": scaled YCoCg in DXT5 blocks to
// RGB, tinted and faded as "norm" is.
extern const char* const kYCoCgFragmentText;

} // namespace mh
