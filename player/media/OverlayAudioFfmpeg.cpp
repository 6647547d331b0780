#include "media/OverlayAudioFfmpeg.h"

#include "media/EMediaHandler.h"
#include "tb/ffmpeg/AudioStream.h"

extern "C" {
#include <libavutil/error.h>
}

#include <memory>

namespace orx {

namespace {

// Audio streams only (stream mask bit 1), decoded (decode mask bits 0 and 1).
constexpr int kAudioStreams = 2;
constexpr int kDecodeAll = 3;

} // namespace

bool OverlayAudioFfmpeg::Open(const std::filesystem::path& path)
{
    return media.Open(path, kAudioStreams, kDecodeAll);
}

void OverlayAudioFfmpeg::Close()
{
    media.Close();
}

std::filesystem::path OverlayAudioFfmpeg::openPath() const
{
    return media.has(tb::ffmpeg::Media::opened) ? media.path : std::filesystem::path();
}

bool OverlayAudioFfmpeg::Start(int ringPackets)
{
    return media.Start(ringPackets);
}

bool OverlayAudioFfmpeg::Stop()
{
    return media.Stop();
}

bool OverlayAudioFfmpeg::isStarted() const
{
    return media.has(tb::ffmpeg::Media::started);
}

// The output's callback reads the flags on every buffer, so they change
// bit by bit and never by a plain store.
void OverlayAudioFfmpeg::setDecode(bool on)
{
    if (on)
        media.flags.fetch_or(tb::ffmpeg::Media::decode);
    else
        media.flags.fetch_and(~tb::ffmpeg::Media::decode);
}

void OverlayAudioFfmpeg::setAudible(bool on)
{
    if (on)
        media.flags.fetch_or(tb::ffmpeg::Media::audible);
    else
        media.flags.fetch_and(~tb::ffmpeg::Media::audible);
}

void OverlayAudioFfmpeg::setVolume(double factor)
{
    media.volume = factor;
}

// A file without an audio stream (or one whose output has no rings) is read
// on regardless, so that its packets are drained rather than waited for.
bool OverlayAudioFfmpeg::wantsPacket() const
{
    const tb::ffmpeg::stream::Audio* a = media.firstAudio();
    if (!a || a->rings.empty())
        return true;
    const tb::ffmpeg::ChannelRing& ring = *a->rings[0];
    return ring.filled.load() <= ring.length() / 2;
}

OverlayAudio::Read OverlayAudioFfmpeg::ReadPacket()
{
    if (!isStarted())
        return Read::nothing;
    const int rc = media.ReadPacket(nullptr);
    if (rc == AVERROR_EOF)
        return Read::endOfFile;
    return rc < 0 ? Read::failed : Read::packet;
}

bool OverlayAudioFfmpeg::Seek(double seconds, bool flush)
{
    return media.Seek(seconds, flush);
}

bool OverlayAudioFfmpeg::outputReturned()
{
    media.retryAudio();
    return media.takeReturnedAudio();
}

void installOverlayAudio(EMediaManager& manager)
{
    manager.setOverlayAudio([] { return std::make_unique<OverlayAudioFfmpeg>(); });
}

} // namespace orx
