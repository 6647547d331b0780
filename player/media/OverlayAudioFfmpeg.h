// The overlay audio of the media objects on the FFmpeg demuxer and its
// PortAudio output: the file's audio streams are decoded and played, its
// other streams ignored.
//
// installOverlayAudio is the one place the start-up hands the media manager
// this kind of overlay audio; without the call the pictures play silent.
#pragma once
#include "media/OverlayAudio.h"
#include "tb/ffmpeg/Media.h"

namespace orx {

class EMediaManager;

class OverlayAudioFfmpeg : public OverlayAudio {
public:
    bool Open(const std::filesystem::path& path) override;
    void Close() override;
    std::filesystem::path openPath() const override;
    std::string fileChange() override { return media.fileChange(); }
    bool Start(int ringPackets) override;
    bool Stop() override;
    bool isStarted() const override;
    void setDecode(bool on) override;
    void setAudible(bool on) override;
    void setVolume(double factor) override;
    bool wantsPacket() const override;
    Read ReadPacket() override;
    bool Seek(double seconds, bool flush) override;
    bool outputReturned() override;

    tb::ffmpeg::Media media;
};

// Main thread, before the GL thread starts.
void installOverlayAudio(EMediaManager& manager);

} // namespace orx
