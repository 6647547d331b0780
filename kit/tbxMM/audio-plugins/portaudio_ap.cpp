// Device plug-in of the audio engine over PortAudio: every output device
// of the system, run with non-interleaved float buffers. Per buffer the
// engine's callback gets output channel 0 first and the last one last.
#include "tbxMM/stxAudioPlugIn.h"
#include "PlugInAnswers.h"

#include <portaudio.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The engine's device number is a position in this list. With PortAudio devices 0 (input only), 1
// and 3, the list is {1, 3} and number 1 means PortAudio's 3. Each listing refills it; before the
// first one it is empty and createDevice() refuses every number.
struct State {
    std::vector<PaDeviceIndex> outputs;  // our device index -> PortAudio's
};

// Belongs to the engine's handle from createDevice() until the destroy message. stream is non-null
// only while a stream is open, which startDevice() and stopDevice() rely on.
struct Device {
    PaDeviceIndex pa = paNoDevice;
    int channels = 0;
    double rate = 0;
    void* engineDevice = nullptr;
    stxAudioDeviceCallBack cb = nullptr;
    PaStream* stream = nullptr;
};

// PortAudio calls this on its own audio thread. Because the stream is opened with
// paNonInterleaved, output is an array of one buffer pointer per channel. paContinue keeps the
// stream going until stopDevice() ends it.
int paCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
               void* user)
{
    auto* d = static_cast<Device*>(user);
    auto** out = static_cast<float**>(output);
    for (int c = 0; c < d->channels; ++c)
        d->cb(d->engineDevice, 0, c, out[c], static_cast<uint32_t>(frames));
    return paContinue;
}

// The audio back-ends under PortAudio keep process-wide state (and the
// JACK client its threads' memory) that must not be unmapped when the
// engine releases this module: the module stays resident once used.
void stayResident()
{
    // The function's own address yields the path of this module. RTLD_NOLOAD then finds the copy
    // already loaded instead of loading another, and RTLD_NODELETE marks that copy as never to be
    // unmapped.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&stayResident), &self) && self.dli_fname)
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void listOutputs(State& s)
{
    s.outputs.clear();
    // A failure comes back as a negative count, so the loop does not run and the list stays empty.
    const PaDeviceIndex n = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < n; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && info->maxOutputChannels > 0 && s.outputs.size() < static_cast<size_t>(kstxAudioMaxDevices))
            s.outputs.push_back(i);
    }
}

// On entry *count is the room in list, on return the number of entries written.
int listDevices(State* s, int32_t* count, estxAUDIO_DEVICE_LISTITEM* list)
{
    if (!s || !count || !list)
        return 1;
    listOutputs(*s);
    const PaDeviceIndex def = Pa_GetDefaultOutputDevice();
    int32_t n = 0;
    for (size_t i = 0; i < s->outputs.size() && n < *count; ++i, ++n) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(s->outputs[i]);
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        std::snprintf(list[n].name, sizeof list[n].name, "%s (%s)", info->name, api ? api->name : "?");
        // The default output gets a fixed id; the others carry their PortAudio index padded to
        // twelve digits, so index 7 ends in 000000000007.
        if (s->outputs[i] == def)
            std::snprintf(list[n].id, sizeof list[n].id, "%s", "{00000000-0000-0000-0000-000000000000}");
        else
            std::snprintf(list[n].id, sizeof list[n].id, "{50410000-0000-0000-0000-%012d}", static_cast<int>(s->outputs[i]));
    }
    *count = n;
    return 0;
}

// Only fills in the engine's record and allocates the Device; no stream is opened until
// startDevice().
int createDevice(State* s, uint32_t index, void** handle, estxAUDIO_DEVICE_CREATE* rec)
{
    if (!s || !handle || !rec || index >= s->outputs.size())
        return 1;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(s->outputs[index]);
    if (!info)
        return 1;
    auto* d = new (std::nothrow) Device;
    if (!d)
        return 1;
    d->pa = s->outputs[index];
    d->channels = info->maxOutputChannels < kstxAudioMaxChannels ? info->maxOutputChannels : kstxAudioMaxChannels;
    d->rate = info->defaultSampleRate;
    d->engineDevice = rec->device;
    d->cb = rec->callback;
    rec->inputCount = 0;
    rec->outputCount = static_cast<uint32_t>(d->channels);
    for (int c = 0; c < d->channels; ++c)
        std::snprintf(rec->outputs[c].name, sizeof rec->outputs[c].name, "Out %d", c + 1);
    for (size_t i = 0; i < 257 && info->name[i]; ++i)
        rec->modelName[i] = static_cast<unsigned char>(info->name[i]) < 0x80 ? static_cast<char16_t>(info->name[i]) : u'?';
    *handle = d;
    return 0;
}

// A device that already has a stream is refused, since a second open would overwrite the pointer
// needed to close the first.
int startDevice(Device* d)
{
    if (!d || !d->cb || d->stream)
        return 1;
    PaStreamParameters out{};
    out.device = d->pa;
    out.channelCount = d->channels;
    out.sampleFormat = paFloat32 | paNonInterleaved;
    out.suggestedLatency = Pa_GetDeviceInfo(d->pa)->defaultLowOutputLatency;
    // The null input parameters make this an output-only stream. With the buffer size left
    // unspecified, the frame count may differ from one callback to the next.
    if (Pa_OpenStream(&d->stream, nullptr, &out, d->rate, paFramesPerBufferUnspecified, paNoFlag, paCallback, d) != paNoError) {
        d->stream = nullptr;
        return 1;
    }
    // The stream is open even though it did not start, so it has to be closed here; clearing the
    // pointer lets a later start try again.
    if (Pa_StartStream(d->stream) != paNoError) {
        Pa_CloseStream(d->stream);
        d->stream = nullptr;
        return 1;
    }
    return 0;
}

// Stopping a device that is not running succeeds. Pa_StopStream returns once pending buffers have
// played, so after this no callback uses the Device any more.
int stopDevice(Device* d)
{
    if (!d)
        return 1;
    if (d->stream) {
        Pa_StopStream(d->stream);
        Pa_CloseStream(d->stream);
        d->stream = nullptr;
    }
    return 0;
}

} // namespace

// The single entry point: msg selects the action and with it the meaning of the other arguments.
// For the device messages p2 is the Device, except on creation, where p3 receives the new handle.
// The result is 0 on success and 1 on failure or an unknown message.
extern "C" __attribute__((visibility("default"))) int _EF(uint32_t msg, uint32_t a, uint32_t b, uint32_t, uint32_t,
                                                          void* p1, void* p2, void* p3, void* p4)
{
    switch (msg) {
    case kstxAP_IDENTITY:
        return tbxmm_plugin::answerIdentity(a, b, p1);
    case kstxAP_NAME:
        return tbxmm_plugin::answerName(p1, "PortAudio");
    case kstxAP_CREATE: {
        // Each successful Pa_Initialize needs one Pa_Terminate: the failure path below makes that
        // call itself, otherwise the destroy message does.
        if (!p1 || Pa_Initialize() != paNoError)
            return 1;
        stayResident();
        auto* s = new (std::nothrow) State;
        if (!s) {
            Pa_Terminate();
            return 1;
        }
        *static_cast<void**>(p1) = s;
        return 0;
    }
    case kstxAP_DESTROY:
        if (!p1)
            return 1;
        // State keeps no record of its devices, so they must be destroyed before this:
        // Pa_Terminate also closes streams still open.
        delete static_cast<State*>(p1);
        Pa_Terminate();
        return 0;
    case kstxAP_LIST_DEVICES:
        return listDevices(static_cast<State*>(p1), static_cast<int32_t*>(p2), static_cast<estxAUDIO_DEVICE_LISTITEM*>(p3));
    case kstxAP_SET_WINDOW:
        return p1 ? 0 : 1;
    case kstxAP_CREATE_DEVICE:
        return createDevice(static_cast<State*>(p1), b, static_cast<void**>(p3), static_cast<estxAUDIO_DEVICE_CREATE*>(p4));
    case kstxAP_DESTROY_DEVICE: {
        auto* d = static_cast<Device*>(p2);
        // The stream must end before the delete, because the callback reads the Device. A null
        // handle passes through both calls unharmed and is answered with 1.
        stopDevice(d);
        delete d;
        return d ? 0 : 1;
    }
    case kstxAP_START_DEVICE:
        return startDevice(static_cast<Device*>(p2));
    case kstxAP_STOP_DEVICE:
        return stopDevice(static_cast<Device*>(p2));
    default:
        return 1;
    }
}
