// What a media object needs of the audio file played beside its picture:
// the demuxer with its audio output, seen through the few operations the
// media's upkeep uses. The audio stream module implements it and hands the
// media manager a factory (EMediaManager::setOverlayAudio); without one
// no overlay audio opens and the pictures play silent.
//
// Threads: the flag operations (setDecode, setAudible, isStarted) may be
// called from any thread, since the GL thread silences the output while the
// play worker drives it. Everything else is called by one thread at a time:
// the GL thread before the play worker starts and after it has ended, the
// play worker while it runs.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orx {

class OverlayAudio {
public:
    virtual ~OverlayAudio() = default;

    enum class Read { packet, nothing, endOfFile, failed };

    // Audio streams only, decoded. False when the file cannot be opened.
    virtual bool Open(const std::filesystem::path& path) = 0;
    // Stops first; a never-opened object says so on its log.
    virtual void Close() = 0;
    // The path now open; empty when closed.
    virtual std::filesystem::path openPath() const = 0;
    // Empty while the path open names the file that was opened, as it was
    // then, which the reads go on with; else why not (the file must be
    // opened again to be read). Stopped, on the thread that reads.
    virtual std::string fileChange() = 0;
    virtual bool Start(int ringPackets) = 0;
    virtual bool Stop() = 0;
    virtual bool isStarted() const = 0;
    // Decoding may proceed / the output plays the samples rather than silence.
    virtual void setDecode(bool on) = 0;
    virtual void setAudible(bool on) = 0;
    virtual void setVolume(double factor) = 0;
    // True when the file has no audio stream, or the first channel ring of
    // its first audio stream is at most half full: one more packet is due.
    virtual bool wantsPacket() const = 0;
    virtual Read ReadPacket() = 0;
    virtual bool Seek(double seconds, bool flush) = 0;
    // The play worker's turn: an output that could not be opened, or went
    // away, is tried again now and then. True when one opened since the
    // last call: its sound waits, unheard, for a seek to the picture's time.
    virtual bool outputReturned() { return false; }
};

using OverlayAudioFactory = std::function<std::unique_ptr<OverlayAudio>()>;

} // namespace orx
