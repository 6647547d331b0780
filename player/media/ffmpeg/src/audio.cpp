/*
 * Starts the audio library once for the whole process, logs the host APIs and devices it finds,
 * and returns device names on request. Start and getAdapters hold the same lock throughout, so a
 * listing never overlaps the first start. Calls into PortAudio run inside withLibrary, and the
 * backend's own messages are summed up after each step.
 */
#include "tb/ffmpeg/audio.h"

#include "backend_messages.h"
#include "orx/AudioDevice.h"
#include "tb/log.h"

#include <portaudio.h>

#include <mutex>

namespace audio {

namespace {

// Serialises the first start: media open on the GL thread and on play
// workers, and the remote control lists devices on its own. The library
// itself is the audio owner's, under its lock.
std::mutex g_lock;
bool g_started = false; // guarded by g_lock

// A negative count, PortAudio's way of reporting an error, is logged and leaves the loop without a
// pass.
void logHostApis()
{
    const int count = Pa_GetHostApiCount();
    log_Print("HOST API : Count=%d Default=%d", count, Pa_GetDefaultHostApi());
    for (int i = 0; i < count; ++i) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
        log_Print("   HOST API (%d) = [%s]", i, api && api->name ? api->name : "");
    }
}

// The leading number is the host API's index, matching the list from logHostApis.
void logDevice(int index, const PaDeviceInfo& d)
{
    log_Print("%d Device %02d : %-50s / ch(in)=%d ch(out)=%d SampleRate=%.2f", d.hostApi, index,
              d.name ? d.name : "", d.maxInputChannels, d.maxOutputChannels, d.defaultSampleRate);
}

// The device count, or -1 after logging the library's refusal.
int countDevices()
{
    const int count = Pa_GetDeviceCount();
    if (count < 0) {
        // Printed as unsigned hex, so an error of -10000 shows as 0xffffd8f0.
        log_PrintError("Pa_CountDevices returned 0x%x", unsigned(count));
        return -1;
    }
    log_Print("numDevices=%d", count);
    return count;
}

} // namespace

// Later calls return true at once. After a failure g_started stays false, so the next call tries
// everything again. A caller arriving during the first start waits on the lock and then sees its
// outcome.
bool Start()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_started)
        return true;
    log_Print("[BEGIN] --------------- START AUDIO ------------------");
    backend::catchMessages();
    std::string why;
    const bool initialised = orx::audiodevice::start(&why);
    // Comes before the result is checked, so that the messages of a failed start are logged too.
    backend::summarise("starting audio");
    if (!initialised) {
        log_PrintError("Cannot initialize audio (%s)", why.c_str());
        return false;
    }
    log_Print("[OK] Audio initialized");
    // Carries the outcome out of the callback; it stays false unless the device count was
    // obtained.
    bool listed = false;
    orx::audiodevice::withLibrary([&listed] {
        const int count = countDevices();
        if (count < 0)
            return;
        listed = true;
        logHostApis();
        log_Print("OUT DEVICES:");
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
            if (d && d->maxOutputChannels > 0)
                logDevice(i, *d);
        }
        log_Print("INPUT DEVICES:");
        // A second pass over the same indexes: a device with both inputs and outputs appears in
        // both lists.
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
            if (d && d->maxInputChannels > 0)
                logDevice(i, *d);
        }
    });
    if (!listed)
        return false;
    backend::summarise("listing audio devices");
    g_started = true;
    log_Print("[END  ] --------------- START AUDIO ------------------");
    return true;
}

// Does not start audio itself. The result is empty when the devices cannot be counted.
std::vector<std::string> getAdapters()
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> names;
    log_Print("[BEGIN] --------------- audio:getAdapters ------------------");
    orx::audiodevice::withLibrary([&names] {
        const int count = countDevices();
        if (count < 0)
            return;
        logHostApis();
        log_Print("OUT DEVICES:");
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
            if (!d)
                continue;
            logDevice(i, *d);
            // A device without a name is logged but left out, so a position in the result need not
            // be the device's index.
            if (d->name && d->name[0])
                names.emplace_back(d->name);
        }
    });
    backend::summarise("listing audio devices");
    log_Print("[END  ] --------------- audio:getAdapters ------------------");
    return names;
}

} // namespace audio
