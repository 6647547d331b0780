// The overlay audio of a media object: started, fed, kept at the picture's
// fade and switched to a new file by the object's play worker.
#include "media/EMedia.h"
#include "media/EMediaHandler.h"
#include "orx/PathCompare.h"

#include <filesystem>
#include <system_error>

namespace orx {

namespace {

// The packets the overlay audio's ring holds ahead.
constexpr int kOverlayRingPackets = 30;

} // namespace

bool EMedia::OnWorkerEvent(int event)
{
    switch (event) {
    case kWorkerOpenAudio:
        reopenChangedAudio();
        // The output opens, silent, while the picture is on its way: a
        // sound server takes a while to take a new client, and opened at
        // the picture the sound would start that long after it.
        if (audio_open && !audio->isStarted())
            audio->Start(kOverlayRingPackets);
        break;
    case kWorkerStarted:
        worker_state = kWorkerRunning;
        silenceAudio();
        break;
    case kWorkerStartAudio:
        worker_state = kWorkerWithAudio;
        if (audio_open)
            startAudio(kOverlayRingPackets);
        break;
    case kWorkerTick:
        if (worker_state != kWorkerWithAudio)
            break;
        if (audio_open)
            feedAudio();
        followAudioPath();
        break;
    case kWorkerEnded:
        // Its output closes with the play (its server's ports go), and the
        // next play starts it afresh.
        silenceAudio();
        if (audio_open && audio->isStarted())
            audio->Stop();
        worker_state = kNoWorker;
        break;
    default:
        break;
    }
    return true;
}

void EMedia::startAudio(int ringPackets)
{
    if (!audio->isStarted())
        audio->Start(ringPackets);
    audio->Seek(0, true);
    if (audio->isStarted()) {
        audio->setDecode(true);
        audio->setAudible(true);
    }
}

void EMedia::silenceAudio()
{
    if (audio_open && audio->isStarted()) {
        audio->setAudible(false);
        audio->setDecode(false);
    }
}

void EMedia::feedAudio()
{
    // The volume follows the fade, so fade-in and fade-out ramp the sound
    // with the picture.
    audio->setVolume(fadeValue(1) * audio_level / 100);
    // Its output back, the sound goes on from where the picture is: it
    // began with the picture, and was read on unheard meanwhile.
    if (audio->outputReturned())
        audio->Seek(GetTime(), true);
    if (audio->wantsPacket() && audio->ReadPacket() == OverlayAudio::Read::endOfFile && loop)
        audio->Seek(0, false);
    if (seek_pending) {
        if (!seek_skip_audio)
            audio->Seek(seek_time, true);
        seek_skip_audio = false;
    }
}

// A path is acted on once: a file that is missing is reported once and then
// watched for silently (it may still be copied in), and one that cannot be
// opened is reported once and left until the path changes; retrying either
// on every tick would flood the log and keep the worker busy opening files.
void EMedia::followAudioPath()
{
    bool changed;
    {
        std::lock_guard lk(mtx);
        changed = audio_path != audio_seen;
        if (changed)
            audio_seen = audio_path;
    }
    if (!changed && !audio_missing)
        return;

    if (changed) {
        const std::filesystem::path opened = audio_open ? audio->openPath() : std::filesystem::path();
        if (pathsEqual(audio_seen, opened)) {
            audio_missing = false;
            return;
        }
        log("Audio has changed to (%s)", audio_seen.c_str());
        if (audio_open) {
            silenceAudio();
            audio->Stop();
            audio->Close();
            audio_open = false;
        }
    }

    // Anything that keeps the file from being seen (absent, no access, a
    // malformed name) means no overlay audio.
    std::error_code ec;
    if (audio_seen.empty() || !std::filesystem::is_regular_file(audio_seen, ec)) {
        if (changed)
            log("Erasing audio....");
        audio_missing = !audio_seen.empty();
        return;
    }
    audio_missing = false;
    log("Opening Audio file (%s)...", audio_seen.c_str());
    if (!overlayAudio() || !audio->Open(audio_seen)) {
        error("Cannot open audio file");
        return;
    }
    ok("Got audio file");
    audio_open = true;
    audio->Start(10);
    if (audio->isStarted()) {
        audio->setDecode(true);
        audio->setAudible(true);
    }
}

void EMedia::reopenChangedAudio()
{
    if (!audio_open || audio->isStarted())
        return;
    const std::string change = audio->fileChange();
    if (change.empty())
        return;
    log("Audio file (%s) changed since it was opened (%s): opening it again", audio_seen.c_str(), change.c_str());
    audio->Close();
    audio_open = false;
    if (!audio->Open(audio_seen)) {
        error("Cannot open audio file");
        // One that is gone is looked for at the ticks, as a file still to
        // come.
        std::error_code ec;
        audio_missing = !std::filesystem::is_regular_file(audio_seen, ec);
        return;
    }
    audio_open = true;
}

OverlayAudio* EMedia::overlayAudio()
{
    if (!audio && handler && handler->manager)
        audio = handler->manager->newOverlayAudio();
    return audio.get();
}

void EMedia::closeOverlayAudio()
{
    if (audio)
        audio->Close();
    audio_open = false;
}

} // namespace orx
