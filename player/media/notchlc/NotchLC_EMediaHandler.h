// NotchLC video on the GPU, on the frame pool of the HAP media. The play
// worker decompresses each frame's payload into a slot and checks every
// table of it against the picture's size; the GL thread decodes the slot
// with two compute passes and copies the picture into the slot's texture.
// The passes' programs are the handler's, shared by all its clips; a clip's
// decoder holds only the textures of its size, while it plays.
#pragma once
#include "media/EMediaHandler.h"
#include "media/hap/PooledVideo_EMedia.h"
#include "orx/notchlc/NotchLCGPU.h"
#include "orx/notchlc/notchlc.h"

#include <array>
#include <memory>
#include <string>

namespace mh {

class NotchLC_EMediaHandler;

class NotchLC_EMedia : public PooledVideo_EMedia {
public:
    using e_frame = VideoSlot;

    const char* logObjName() const override { return "NotchLC_EMedia"; }

    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    bool OnGLFinish(const orx::MediaTick* tick) override;
    bool OnPlay() override;
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags) override;

    NotchLC_EMediaHandler* notchlc_handler = nullptr;
    // GL thread: made by the first frame a play uploads, gone once the clip
    // rests.
    std::unique_ptr<notchlc::NotchLCDecompressorGPU_OpenGL> decoder;

protected:
    bool decodeFrame(VideoSlot& slot, const uint8_t* data, int size) override;
    bool uploadFrame(VideoSlot& slot) override;
    void releaseGL() override;

private:
    // GL thread: false when the decoder cannot be made (said once a play).
    bool makeDecoder();
    bool decoder_fault = false;
    // The checked tables of each slot's payload, by slot index; written by
    // the worker with the slot's bytes and published with its state.
    std::array<notchlc::Layout, tb::syo::PList<VideoSlot>::kSlots> layouts{};
};

class NotchLC_EMediaHandler : public orx::EMediaHandler {
public:
    const char* logObjName() const override { return "NotchLC_EMediaHandler"; }
    const char* shortName() const override { return "notchlc"; }
    const char* displayName() const override { return "NotchLC"; }

    bool OnCreate() override { return true; }
    void OnDestroy() override {}
    std::unique_ptr<orx::EMedia> newMedia() const override;
    bool logsProbe() const override { return false; }
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int reserved) override;
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override;
    bool OnGLStart() override;
    void OnGLFinish() override;
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }

    // The program "norm"; null before the GL side started.
    tb::glsl::Program* normProgram() const;
    // GL thread: the decoder's programs every clip shares, built as the GL
    // side starts (before any show plays) and kept while it runs; null
    // before, or when they cannot be built.
    std::shared_ptr<const notchlc::NotchLCPrograms> gpuPrograms() const { return gpu_programs; }

    // The context's largest texture side, known once the GL side started
    // (0 before); a clip larger than that is refused at its probe.
    std::atomic<int> max_texture_size{0};

private:
    std::shared_ptr<const notchlc::NotchLCPrograms> gpu_programs;
};

} // namespace mh
