// Still pictures (JPEG and PNG files) played as timed media. The file is
// decoded once, when the object is made, through the kit's in-memory image
// codec, and uploaded into one texture when the GL side starts. Playing is
// a clock: a play worker keeps the media time, reports the start and the
// end, and drives the overlay audio, for the still's duration (10 s unless
// the cue's length changes it).
#pragma once
#include "media/EMedia.h"
#include "media/EMediaHandler.h"
#include "media/GLTexture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace mh {

class Still_EMediaHandler;

class Still_EMedia : public orx::EMedia {
public:
    const char* logObjName() const override { return "Still_EMedia"; }

    // Reads and decodes the whole file.
    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    // The texture goes on the GL thread while the context is current; the
    // object itself may be freed later without it.
    bool OnGLFinish(const orx::MediaTick* tick) override;
    unsigned GetTexture() const override { return texture.name; }
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int drawFlags) override;
    bool OnPlay() override;
    // Ends the worker: waits up to a second for it to leave.
    bool OnStop() override;
    bool OnPause(bool pause) override;
    void Seek(double seconds) override;
    double GetAudioLevel() const override { return audio_level; }
    bool SetDuration(double seconds) override;
    double GetDuration() const override { return duration; }

    Still_EMediaHandler* owner = nullptr;
    orx::GLTexture texture;             // GL thread
    std::vector<uint8_t> file_bytes;    // the file as read
    // The decoded picture, top row first, tightly packed: B, G, R for 24
    // bits, B, G, R, A for 32 (deeper pictures are brought down to that),
    // one or two bytes a pixel for grey ones, which show nothing. Left
    // uninitialised before the decode writes it: clearing a 4K picture
    // first would cost as much as decoding it.
    std::unique_ptr<uint8_t[]> pixels;
    size_t pixels_size = 0;             // bytes held in `pixels`
    int pixel_bits = 0;                 // bits per pixel held in `pixels`
    int picture_width = 0;
    int picture_height = 0;
    std::atomic<double> paused_time{0}; // media time when the last pause began

private:
    void playWorker();
};

class Still_EMediaHandler : public orx::EMediaHandler {
public:
    const char* logObjName() const override { return "Still_EMediaHandler"; }
    const char* shortName() const override { return "Still"; }
    const char* displayName() const override { return "Still"; }

    bool OnCreate() override { return true; }
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int reserved) override;
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override;
    bool OnGLStart() override;
    void OnGLFinish() override;
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }

    // The program "norm"; null before the GL side started.
    tb::glsl::Program* normProgram() const;

    // The context's largest texture side, known once the GL side started
    // (0 before); a picture larger than that is refused before its pixels
    // are allocated.
    std::atomic<int> max_texture_size{0};
};

} // namespace mh
