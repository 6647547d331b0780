// HAP video on the GPU. The play worker undoes only the frames' snappy
// compression, into the slots of the frame pool, and the GL thread uploads
// each slot's DXT/RGTC/BPTC blocks as they are and samples them while
// drawing. The handler keeps the draw programs and the table from codec tag
// to block format.
//
// Threads: as the pooled kinds' (PooledVideo_EMedia.h), and the chunk
// pool's workers, which only run inside hapCB while a play worker waits
// for them. The handler's clips share one chunk pool: a show of a hundred
// clips holds the threads of one.
#pragma once
#include "media/EMediaHandler.h"
#include "media/hap/PooledVideo_EMedia.h"
#include "orx/hap/hap.h"
#include "tb/syo/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tb::glsl {
class Program;
}

namespace mh {

class HAP_EMediaHandler;
class HapChunkPool;

class HAP_EMedia : public PooledVideo_EMedia, public HapChunkRunner {
public:
    using e_frame = VideoSlot;
    // One chunk job of the chunk pool.
    struct e_tp {
        hapChunkJob job = nullptr;
        hapChunk* table = nullptr;
        uint32_t index = 0;
    };

    // The GL step reports each frame it puts on show, and the draw uses
    // shared objects alone: a clip costs a composition a new frame, and one
    // output may draw it itself.
    HAP_EMedia()
    {
        tracksPicture = true;
        drawsOnAnyContext = true;
    }
    ~HAP_EMedia() override;

    const char* logObjName() const override { return "HAP_EMedia"; }

    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    bool OnGLFinish(const orx::MediaTick* tick) override;
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags) override;

    // Runs the chunk jobs of one frame on the chunk pool, in rounds of its
    // worker count, and returns when all have run.
    void hapCB(hapChunkJob job, hapChunk* table, unsigned count) override;

    // Bytes one frame's texture takes in the handler's format for `tag`; 0
    // when the tag has no format.
    size_t textureBytes() const;

    HAP_EMediaHandler* hap_handler = nullptr;
    // The handler's chunk pool, held so that it outlives this object's
    // last frame; a clip without a handler makes one of its own on its
    // first chunked frame. Used by the play worker only.
    std::shared_ptr<HapChunkPool> chunk_pool;

protected:
    bool decodeFrame(VideoSlot& slot, const uint8_t* data, int size) override;
    bool uploadFrame(VideoSlot& slot) override;
    void releaseGL() override;

private:
    // Binds `texture` to unit 0, filtered unless `exact` (drawn a texel onto
    // each pixel).
    static void sampleExactly(unsigned texture, bool exact);
    // GL thread: the slot's texture in the block format; false when it
    // cannot be made (said once a play).
    bool makeTexture(VideoSlot& slot);

    // GL thread: the block format of the tag, known once the GL side
    // started; 0 for none.
    unsigned gl_format = 0;
    // GL thread: a texture of this play could not be made; cleared as the
    // clip comes to rest.
    bool texture_fault = false;
};

// The chunk workers every clip of a handler shares: made on the first
// chunked frame of any of them, with as many workers as the machine has
// processors (at most the pool's limit), and ended once the handler and
// all its clips have gone. A frame's chunks run as one gated batch, one
// frame at a time, each batch on all the workers.
class HapChunkPool {
public:
    // Runs every chunk job of one frame and returns when all have run: on
    // the calling thread when the workers cannot be made. `who` logs the
    // making of the workers, and their failure.
    void run(const tb::log::Obj& who, hapChunkJob job, hapChunk* table, unsigned count);

private:
    std::mutex batch; // one frame at a time; guards the pool's making and `failed`
    tb::syo::win::QThreadPool<HAP_EMedia::e_tp> pool;
    bool failed = false; // the workers could not be made: chunks run on their caller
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
    std::unique_ptr<orx::EMedia> newMedia() const override;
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
    // The context's largest texture side, known once the GL side started
    // (0 before); a clip larger than that is refused at its probe.
    std::atomic<int> max_texture_size{0};
    // Shared by every clip of this handler; each clip holds it too, so the
    // workers end after the last of them.
    const std::shared_ptr<HapChunkPool> chunk_pool = std::make_shared<HapChunkPool>();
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
