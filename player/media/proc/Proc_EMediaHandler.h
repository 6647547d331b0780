// Procedural media: virtual paths under the root "$[proc]" that show
// nothing and play no sound of their own. Such a media object is a clock
// with a duration that starts, ends and reports like any other media; the
// playlist's pause cues play "$[proc]/blank" for the cue's length. There is
// no play worker: the GL update advances the clock and detects the end.
#pragma once
#include "media/EMedia.h"
#include "media/EMediaHandler.h"

#include <atomic>
#include <string>

namespace mh {

class Proc_EMediaHandler;

class Proc_EMedia : public orx::EMedia {
public:
    const char* logObjName() const override { return "Proc_EMedia"; }

    bool OnCreate() override;
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    bool OnGLUpdate(const orx::MediaTick* tick) override;
    bool OnGLFinish(const orx::MediaTick* tick) override;
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags) override;
    bool OnPlay() override;
    bool OnStop() override;
    bool OnPause(bool pause) override;
    // It draws nothing; its end, which the tick finds, comes when its clock
    // says (secondsToOwnChange).
    bool needsFrames() const override { return false; }
    void Seek(double seconds) override;
    bool SetAudioLevel(double percent) override;
    double GetAudioLevel() const override { return 100; }
    bool SetDuration(double seconds) override;
    double GetDuration() const override { return duration; }

    Proc_EMediaHandler* owner = nullptr;
    std::string proc_name;                 // the second path element
    std::atomic<double> paused_time{0};    // media time when the last pause began
};

class Proc_EMediaHandler : public orx::EMediaHandler {
public:
    const char* logObjName() const override { return "Proc_EMediaHandler"; }
    const char* shortName() const override { return "Proc"; }
    const char* displayName() const override { return "Proc"; }

    bool OnCreate() override { return true; }
    std::unique_ptr<orx::EMedia> newMedia() const override;
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int reserved) override;
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override;
    bool OnGLStart() override;
    void OnGLFinish() override;
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }
};

} // namespace mh
