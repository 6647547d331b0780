/*
 * Runs one audio device of a plug-in. Physical channels take the plug-in's sample buffers, and
 * logical channels are buses tied to them by route masks. Each callback takes one physical channel
 * through OnEnter, OnProcess and OnLeave, which drive its buses; on output the attached sounds
 * work on the buses, which are then mixed, scaled by the volume ramp and muted where asked. Output
 * channel 0 has to come first and the last one last, as they open and close the cycle. Control
 * threads swap the sound list under the mutex, while callbacks read it without locking.
 */
#include "tbxMM/stxAudio.h"
#include "KitFail.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/CstosINIFile.h"
#include "tbx_64/appmsg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <thread>

namespace {

using tbxmm_internal::kFail;

// The list of the callback running on this thread: inputs and outputs may
// come from different threads.
thread_local const CstxAudioDevice::SoundList* tlsSounds = nullptr;
// The parity under which enterList counted this thread in. leaveList has to lower the same counter
// even if the epoch has moved since.
thread_local uint32_t tlsEpoch = 0;

float clampUnit(float v)
{
    return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

float peakOf(const float* s, uint32_t n)
{
    float p = 0;
    for (uint32_t i = 0; i < n; ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// Stops at a zero, at srcRoom units or when dst is full, and always terminates dst, so room must
// be at least 1. Each unit outside ASCII becomes one '?'.
void toNarrow(char* dst, size_t room, const char16_t* src, size_t srcRoom)
{
    size_t n = 0;
    for (size_t i = 0; i < srcRoom && src[i] && n + 1 < room; ++i)
        dst[n++] = src[i] < 0x80 ? static_cast<char>(src[i]) : '?';
    dst[n] = 0;
}

} // namespace

CstxAudioChannel::CstxAudioChannel()
    : device(nullptr), index(0), isInput(0), value1(0), value2(0), name{}, logical(0), mute(0), state(0), routeMask(0),
      buffer(nullptr), count(0), mainVolume(1.0f), peak(0), enabled(1), lastEnter(0), rate(0), rates{}, rateIndex(0),
      averageRate(0), processTime(0), processMin(0), processMax(0), cycles(0), resetTimes(1)
{
    settype("CstxAudioChannel");
}

CstxAudioChannel::~CstxAudioChannel()
{
    // Only a bus owns its buffer. A physical channel's pointer is the plug-in's memory from the
    // latest callback.
    if (logical)
        std::free(buffer);
}

// The volume is a plain factor: 1 leaves the level alone and values up to 100 amplify.
int CstxAudioChannel::SetMainVolume(float v)
{
    mainVolume = std::clamp(v, 0.0f, 100.0f);
    return 0;
}

// First step of a cycle. A physical channel takes over the plug-in's buffer and enters each bus
// routed to it; a bus ignores samples and clears its own buffer. The state runs from 1 here to 2
// in OnProcess and 3 in OnLeave.
int CstxAudioChannel::OnEnter(float* samples, uint32_t n)
{
    // A bus routed to several physical channels is reached once through each. Only the first one
    // finds state 0, so the bus is computed once per cycle and the others reuse its buffer.
    if (logical && state != 0)
        return 0;
    const double now = appGetTime();
    // The first call has no earlier one to measure from. After that the last eight rates are kept
    // in a ring; empty slots count as 0, so the average starts low and is complete after eight
    // periods.
    if (lastEnter > 0) {
        const double period = now - lastEnter;
        rate = period > 0 ? 1.0 / period : 0;
        rates[rateIndex] = rate;
        rateIndex = (rateIndex + 1) % 8;
        double sum = 0;
        for (double r : rates)
            sum += r;
        averageRate = sum / 8;
    }
    lastEnter = now;
    peak = 0;
    count = n;
    if (logical) {
        // The bus still holds the previous cycle's samples, which would otherwise be heard again.
        std::memset(buffer, 0, sizeof(float) * n);
    } else {
        buffer = samples;
        auto& own = isInput ? device->physIn : device->physOut;
        auto& logs = isInput ? device->logIn : device->logOut;
        // The first physical channel of a direction opens the cycle. The buses must be back at
        // state 0 before the loop below enters them, and the sounds get iEnter before the first
        // iProcess.
        if (!own.empty() && own[0] == this) {
            for (auto* l : logs)
                l->state = 0;
            if (!isInput)
                if (const auto* list = CstxAudioDevice::cycleSounds())
                    for (int i = 0; i < list->count; ++i)
                        list->items[i]->iEnter(device, static_cast<int>(n));
        }
        // The route bit is the index modulo 32, so physical channel 33 shares bit 1 with channel
        // 1.
        for (auto* l : logs)
            if (l->routeMask & (1u << (index & 31)))
                l->OnEnter(nullptr, n);
    }
    state = 1;
    return 0;
}

// Replaces the content of an output buffer with the mix of the buses routed to it. Muted buses are
// left out, and so are all but the solo bus when one is set. The bus buffers are only read, as
// another physical channel may mix them again.
void CstxAudioChannel::mixBuses()
{
    CstxAudioChannel* solo = device->soloLogical.load();
    int mixed = 0;
    for (auto* l : device->logOut) {
        if (!(l->routeMask & (1u << (index & 31))) || l->mute || (solo && solo != l))
            continue;
        // The first bus is copied over whatever the plug-in left in the buffer; only later ones
        // are combined with it.
        if (mixed++ == 0) {
            std::memcpy(buffer, l->buffer, sizeof(float) * count);
        } else {
            for (uint32_t j = 0; j < count; ++j) {
                const float a = buffer[j], b = l->buffer[j];
                // The product term holds back loud sums: 0.5 and 0.5 give 0.9375, and 1 and 1 give
                // exactly 1. Opposite signs can still pass -1, hence the clamp.
                buffer[j] = clampUnit(a + b - a * a * b * b);
            }
        }
    }
    // With no bus to play, the buffer has to be silenced here, or the plug-in would get back its
    // old content.
    if (mixed == 0) {
        std::memset(buffer, 0, sizeof(float) * count);
        peak = 0;
        return;
    }
    for (uint32_t j = 0; j < count; ++j)
        buffer[j] = clampUnit(buffer[j] * mainVolume);
    peak = peakOf(buffer, count);
}

// Second step. A physical channel first processes its buses and then mixes them, so the mix sees
// finished buffers. Each attached sound is handed each output bus to work on.
int CstxAudioChannel::OnProcess()
{
    if (logical) {
        // Keeps a bus that has already run in this cycle from passing through the sounds a second
        // time.
        if (state != 1)
            return 0;
        if (!isInput) {
            if (const auto* list = CstxAudioDevice::cycleSounds())
                for (int i = 0; i < list->count; ++i)
                    list->items[i]->iProcess(device, this, buffer, count);
            peak = peakOf(buffer, count);
        }
        state = 2;
        return 0;
    }
    auto& logs = isInput ? device->logIn : device->logOut;
    for (auto* l : logs)
        if (l->routeMask & (1u << (index & 31)))
            l->OnProcess();
    if (!isInput && buffer)
        mixBuses();
    state = 2;
    return 0;
}

// Last step: measures peak and time, leaves the routed buses and, on the last physical output,
// closes the cycle for the whole device.
int CstxAudioChannel::OnLeave()
{
    if (logical && state != 2)
        return 0;
    // The peak is taken again because the buffer may have changed since; a disabled channel shows
    // 0.
    if (buffer)
        peak = enabled ? peakOf(buffer, count) : 0;
    const double spent = appGetTime() - lastEnter;
    processTime = spent;
    // resetTimes starts at 1, so the first measured time seeds both limits. Without that the
    // minimum would stay at its initial 0.
    if (resetTimes) {
        processMin = processMax = spent;
        resetTimes = 0;
    } else {
        processMin = std::min(processMin, spent);
        processMax = std::max(processMax, spent);
    }
    if (!logical) {
        auto& logs = isInput ? device->logIn : device->logOut;
        for (auto* l : logs)
            if (l->routeMask & (1u << (index & 31)))
                l->OnLeave();
        // By now each bus routed to a physical output has left state 0. The ones still there have
        // no route; they are run here so that the sounds are given them too. This comes before
        // iLeave, which ends the cycle for the sounds.
        if (!isInput && !device->physOut.empty() && device->physOut.back() == this) {
            for (auto* l : device->logOut)
                if (l->state == 0) {
                    l->OnEnter(nullptr, count);
                    l->OnProcess();
                    l->OnLeave();
                }
            if (const auto* list = CstxAudioDevice::cycleSounds())
                for (int i = 0; i < list->count; ++i)
                    list->items[i]->iLeave(device);
            float p = 0;
            for (auto* o : device->physOut)
                p = std::max(p, o->peak);
            device->peak = p;
        }
    }
    ++cycles;
    state = 3;
    return 0;
}

CstxAudioDevice::CstxAudioDevice(CstxAudioPlugIn* p, int i)
    : plugIn(p), deviceIndex(i), deviceName{}, modelName{}, deviceId{}, created(0), started(0), handle(nullptr),
      mainOutputVolume(1.0f), deviceMute(0), soloPhysical(nullptr), soloLogical(nullptr), currentVolume(1.0f),
      fadeFrom(1.0f), fadeTo(1.0f), fadeLength(0), fadeRemaining(0), fadeCommand(0), cmdFrom(1.0f), cmdTo(1.0f),
      cmdLength(0), ramp(new float[kstxAudioRampSamples]), peak(0), configPath{}
{
    settype("CstxAudioDevice");
    ResetData();
}

CstxAudioDevice::~CstxAudioDevice()
{
    Destroy();
    // Also when the plug-in refused to destroy the device.
    DeletePhysicalChannels();
    DeleteLogicalChannels();
    // Frees just the list. The sounds it points to are not deleted.
    std::free(sounds_.exchange(nullptr));
    delete[] ramp;
}

// Null outside a callback or when nothing has been attached yet, so callers test it.
const CstxAudioDevice::SoundList* CstxAudioDevice::cycleSounds()
{
    return tlsSounds;
}

// Counts this thread in as a reader and takes the current sound list for the rest of the callback.
// It takes no lock, so a callback does not wait for a control thread that holds the mutex. Each
// call must be paired with leaveList on the same thread.
void CstxAudioDevice::enterList()
{
    for (;;) {
        const uint32_t e = epoch_.load();
        readers_[e & 1].fetch_add(1);
        // If the epoch moved between the read and the count, the writer may already have seen this
        // counter at zero and freed its list. The count is then undone and tried again under the
        // new parity.
        if (epoch_.load() == e) {
            tlsEpoch = e & 1;
            break;
        }
        readers_[e & 1].fetch_sub(1);
    }
    tlsSounds = sounds_.load();
}

void CstxAudioDevice::leaveList()
{
    // The pointer is dropped before the count, since the list may be freed as soon as the counter
    // falls.
    tlsSounds = nullptr;
    readers_[tlsEpoch].fetch_sub(1);
}

// Publishes `next` and frees the list it replaces once no callback can
// still read it. Only the callbacks counted in before the epoch moved can
// hold the old list; later ones count under the other parity, so a device
// running without pause never holds the writer up. Publishes are serialised
// by the device mutex.
void CstxAudioDevice::publish(SoundList* next)
{
    // The new list goes in before the epoch moves. In the other order a callback could count
    // itself under the new parity and still pick up the old list, which the wait below would not
    // notice.
    SoundList* old = sounds_.exchange(next);
    const uint32_t e = epoch_.load();
    epoch_.store(e + 1);
    while (readers_[e & 1].load() != 0)
        std::this_thread::yield();
    std::free(old);
}

// Sets the volume to 1 and drops a running or waiting fade. The main output volume is not touched.
void CstxAudioDevice::ResetData()
{
    currentVolume = fadeFrom = fadeTo = 1.0f;
    fadeLength = fadeRemaining = 0;
    fadeCommand = 0;
    std::fill(ramp, ramp + kstxAudioRampSamples, 1.0f);
}

// Asks the plug-in for a device and builds the channels from what it reports. An existing device
// is destroyed first.
int CstxAudioDevice::Create()
{
    log(1, "Create()");
    Destroy();
    // Still set after Destroy when the plug-in refused to let go of the old device.
    if (created) {
        log(3, "Create() > Already created!");
        return kFail;
    }
    auto* rec = static_cast<estxAUDIO_DEVICE_CREATE*>(std::calloc(1, sizeof(estxAUDIO_DEVICE_CREATE)));
    if (!rec) {
        log(3, "Create() > No memory for info");
        return kFail;
    }
    // The plug-in hands this pointer back as the first argument of the callback, which is how the
    // static function finds its object.
    rec->device = this;
    rec->callback = _AudioPlugInCallBack;
    void* h = nullptr;
    if (!plugIn || plugIn->CallFunc(kstxAP_CREATE_DEVICE, 0, static_cast<uint32_t>(deviceIndex), 0, 0, plugIn->handle,
                                    nullptr, &h, rec) != 0) {
        std::free(rec);
        log(3, "Create() > CB> CREATEDEVICE");
        return kFail;
    }
    handle = h;
    toNarrow(modelName, sizeof modelName, rec->modelName, 258);
    appmsg("    Model Name = \"%s\"", modelName);
    // Capped so that a larger count from the plug-in does not run past the channel limit.
    const uint32_t ins = std::min<uint32_t>(rec->inputCount, kstxAudioMaxChannels);
    const uint32_t outs = std::min<uint32_t>(rec->outputCount, kstxAudioMaxChannels);
    for (uint32_t i = 0; i < ins; ++i) {
        // Forces an end to the name before it is copied as a string.
        rec->inputs[i].name[255] = 0;
        CstxAudioChannel* c = AddPhysicalChannel(static_cast<int>(i), 1, rec->inputs[i].value1, rec->inputs[i].value2,
                                                 rec->inputs[i].name);
        appmsg("   %s> Input  Channel %d Added %s", deviceName, static_cast<int>(i), c->name);
    }
    for (uint32_t i = 0; i < outs; ++i) {
        rec->outputs[i].name[255] = 0;
        CstxAudioChannel* c = AddPhysicalChannel(static_cast<int>(i), 0, rec->outputs[i].value1,
                                                 rec->outputs[i].value2, rec->outputs[i].name);
        appmsg("   %s> Output Channel %d Added \"%s\"", deviceName, static_cast<int>(i), c->name);
    }
    for (int k = 0; k < kstxAudioLogicalChannels; ++k) {
        AddLogicalChannel(k, 0);
        AddLogicalChannel(k, 1);
    }
    std::free(rec);
    ResetData();
    // Set last: until then AudioPlugInCallBack returns at once and does not walk channel lists
    // that are still growing.
    created = 1;
    log(2, "Create()");
    return 0;
}

// The plug-in gives up its device before the channels are deleted. If it refuses, the channels,
// handle and created flag stay as they are, as it may still call back.
int CstxAudioDevice::Destroy()
{
    if (!created)
        return kFail;
    Stop();
    if (plugIn->CallFunc(kstxAP_DESTROY_DEVICE, 0, 0, 0, 0, plugIn->handle, handle, nullptr, nullptr) != 0)
        return kFail;
    DeletePhysicalChannels();
    DeleteLogicalChannels();
    ResetData();
    created = 0;
    handle = nullptr;
    return 0;
}

int CstxAudioDevice::Start()
{
    if (started)
        return kFail;
    // Resetting comes first so that the device starts at full volume; a fade asked for before
    // Start is dropped.
    ResetData();
    if (!plugIn || plugIn->CallFunc(kstxAP_START_DEVICE, 0, 0, 0, 0, plugIn->handle, handle, nullptr, nullptr) != 0)
        return kFail;
    started = 1;
    return 0;
}

// Stopping a device that is not running counts as success. If the plug-in refuses, started stays
// set and the call can be repeated.
int CstxAudioDevice::Stop()
{
    if (!started)
        return 0;
    ResetData();
    if (plugIn->CallFunc(kstxAP_STOP_DEVICE, 0, 0, 0, 0, plugIn->handle, handle, nullptr, nullptr) != 0)
        return kFail;
    started = 0;
    return 0;
}

namespace {

CstxAudioChannel* newChannel(CstxAudioDevice* device, int index, int input)
{
    auto* c = new CstxAudioChannel;
    c->device = device;
    c->index = index;
    c->isInput = input;
    return c;
}

void deleteChannels(std::vector<CstxAudioChannel*>& channels)
{
    for (auto* c : channels)
        delete c;
    channels.clear();
}

// Gives null for an index out of range, which the callback relies on for channels it does not
// know.
CstxAudioChannel* at(const std::vector<CstxAudioChannel*>& v, int i)
{
    return i >= 0 && static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : nullptr;
}

} // namespace

// Channels are appended, so they must be added in index order for the position in the vector to
// match the index.
CstxAudioChannel* CstxAudioDevice::AddPhysicalChannel(int chIndex, int input, int v1, int v2, char* chName)
{
    auto* c = newChannel(this, chIndex, input);
    c->value1 = v1;
    c->value2 = v2;
    std::snprintf(c->name, sizeof c->name, "%s", chName ? chName : "");
    (input ? physIn : physOut).push_back(c);
    return c;
}

void CstxAudioDevice::DeletePhysicalChannels()
{
    deleteChannels(physIn);
    deleteChannels(physOut);
}

CstxAudioChannel* CstxAudioDevice::AddLogicalChannel(int chIndex, int input)
{
    auto* c = newChannel(this, chIndex, input);
    c->logical = 1;
    // By default a bus goes to the physical channel of the same index: bus 2 gets mask 4.
    c->routeMask = 1u << (chIndex & 31);
    c->buffer = static_cast<float*>(std::calloc(kstxAudioBusSamples, sizeof(float)));
    (input ? logIn : logOut).push_back(c);
    return c;
}

void CstxAudioDevice::DeleteLogicalChannels()
{
    deleteChannels(logIn);
    deleteChannels(logOut);
}

CstxAudioChannel* CstxAudioDevice::GetPhysicalInputChannel(int i) const { return at(physIn, i); }
CstxAudioChannel* CstxAudioDevice::GetPhysicalOutputChannel(int i) const { return at(physOut, i); }
CstxAudioChannel* CstxAudioDevice::GetLogicalInputChannel(int i) const { return at(logIn, i); }
CstxAudioChannel* CstxAudioDevice::GetLogicalOutputChannel(int i) const { return at(logOut, i); }

int CstxAudioDevice::FindAudioIndexByPointer(CstxAudio* sound)
{
    mutex.Lock();
    int found = -1;
    if (const SoundList* l = sounds_.load())
        for (int i = 0; i < l->count && found < 0; ++i)
            if (l->items[i] == sound)
                found = i;
    mutex.Unlock();
    return found;
}

namespace {

// Copies the list, leaving out `remove` and appending `add`; either may be null. The published
// list is not altered because callbacks may be reading it. There is room for one more entry than
// before, and null means no memory.
CstxAudioDevice::SoundList* makeList(const CstxAudioDevice::SoundList* from, CstxAudio* add, CstxAudio* remove)
{
    const int n = from ? from->count : 0;
    auto* l = static_cast<CstxAudioDevice::SoundList*>(
        std::malloc(sizeof(CstxAudioDevice::SoundList) + sizeof(CstxAudio*) * static_cast<size_t>(n + 1)));
    if (!l)
        return nullptr;
    l->count = 0;
    for (int i = 0; i < n; ++i)
        if (from->items[i] != remove)
            l->items[l->count++] = from->items[i];
    if (add)
        l->items[l->count++] = add;
    return l;
}

} // namespace

// A sound that is already attached is left alone. Otherwise it needs a file with a channel count,
// for which AllocChInc is called before the sound goes live.
int CstxAudioDevice::AttachAudio(CstxAudio* sound)
{
    if (!sound || FindAudioIndexByPointer(sound) >= 0)
        return 0;
    mutex.Lock();
    const int chans = sound->file ? sound->file->channels : 0;
    if (chans <= 0) {
        appmsg("[ERROR] AttachAudio> Audio with no channel count");
    } else if (sound->AllocChInc(chans) != 0) {
        appmsg("[ERROR] AttachAudio> No memory");
    } else if (SoundList* next = makeList(sounds_.load(), sound, nullptr)) {
        // Set before publishing, since a callback may use the sound as soon as the list is
        // swapped.
        sound->device = this;
        publish(next);
    } else {
        appmsg("[ERROR] AttachAudio> No memory");
    }
    mutex.Unlock();
    return 0;
}

// On success no callback still holds a list with this sound, because publish waits for them. For
// the same reason it must not be called from inside a callback: it would wait for itself.
int CstxAudioDevice::DetachAudio(CstxAudio* sound)
{
    if (!sound || FindAudioIndexByPointer(sound) < 0)
        return kFail;
    mutex.Lock();
    SoundList* next = makeList(sounds_.load(), nullptr, sound);
    if (next)
        publish(next);
    mutex.Unlock();
    return next ? 0 : kFail;
}

int CstxAudioDevice::SetMainOutputVolume(float v)
{
    mainOutputVolume = v;
    return 0;
}

// Starts from the volume in force when the callback picks the command up. fadeCommand is cleared
// before the values change and set after them, so the new fade is not announced until they are
// complete.
int CstxAudioDevice::FadeVolumeTo(float to, float seconds)
{
    fadeCommand = 0;
    cmdTo = to;
    cmdLength = static_cast<int32_t>(seconds * kstxAudioFadeRate);
    fadeCommand = 1;
    return 0;
}

// Same hand-over as FadeVolumeTo, but command 2 makes the fade start at `from`.
int CstxAudioDevice::FadeVolumeFromTo(float from, float to, float seconds)
{
    fadeCommand = 0;
    cmdFrom = from;
    cmdTo = to;
    cmdLength = static_cast<int32_t>(seconds * kstxAudioFadeRate);
    fadeCommand = 2;
    return 0;
}

// Works out one gain per sample for the coming output cycle. The exchange takes a waiting command
// exactly once, and a new fade replaces a running one.
void CstxAudioDevice::buildRamp(uint32_t n)
{
    if (const int cmd = fadeCommand.exchange(0)) {
        fadeFrom = cmd == 1 ? currentVolume : cmdFrom;
        fadeTo = cmdTo;
        fadeLength = fadeRemaining = std::max(cmdLength, 0);
    }
    const float master = mainOutputVolume.load();
    for (uint32_t j = 0; j < n; ++j) {
        if (fadeRemaining > 0) {
            --fadeRemaining;
            // The remaining count is lowered first, so the last step lands exactly on the target.
            // From 0 to 1 over 4 samples gives 0.25, 0.5, 0.75 and 1.
            currentVolume = fadeFrom + (fadeTo - fadeFrom) * (1.0f - static_cast<float>(fadeRemaining) / fadeLength);
            if (fadeRemaining == 0)
                fadeFrom = fadeTo = 1.0f;
        }
        ramp[j] = currentVolume * master;
    }
}

int CstxAudioDevice::_AudioPlugInCallBack(void* device, int input, int channel, float* samples, uint32_t count)
{
    return device ? static_cast<CstxAudioDevice*>(device)->AudioPlugInCallBack(input, channel, samples, count) : 0;
}

// Handles one buffer of one channel. The list is entered after the early returns, so each
// enterList meets its leaveList at the end.
int CstxAudioDevice::AudioPlugInCallBack(int input, int channel, float* samples, uint32_t count)
{
    if (!samples || !created)
        return 0;
    // The ramp and the buses hold this many samples; a longer buffer would
    // run past them.
    if (count > static_cast<uint32_t>(kstxAudioBusSamples)) {
        // Only output is silenced; an input buffer is left as it came. The message is given once
        // per device, as the case would repeat with each buffer.
        if (!input)
            std::memset(samples, 0, sizeof(float) * count);
        if (!oversizeLogged_.exchange(true))
            appmsg("[ERROR] CstxAudioDevice(%s) > %u samples per buffer: played as silence", deviceName, count);
        return 0;
    }
    enterList();
    if (input) {
        if (CstxAudioChannel* c = GetPhysicalInputChannel(channel))
            if (c->OnEnter(samples, count) == 0 && c->OnProcess() == 0)
                c->OnLeave();
    } else if (CstxAudioChannel* c = GetPhysicalOutputChannel(channel)) {
        // The ramp is built once per cycle and reused by the other outputs. Building it for each
        // channel would advance a fade several times too fast.
        if (channel == 0)
            buildRamp(count);
        if (c->OnEnter(samples, count) == 0 && c->OnProcess() == 0)
            c->OnLeave();
        // Applied after OnLeave, so the channel peaks show the level before fade, main volume and
        // mute.
        for (uint32_t j = 0; j < count; ++j)
            samples[j] = clampUnit(samples[j] * ramp[j]);
        CstxAudioChannel* solo = soloPhysical.load();
        // Muting clears the samples only at the end, so buses and sounds keep running and continue
        // in step afterwards.
        if ((solo && solo != c) || deviceMute.load() || c->mute)
            std::memset(samples, 0, sizeof(float) * count);
    } else if (deviceMute.load()) {
        std::memset(samples, 0, sizeof(float) * count);
    }
    leaveList();
    return 0;
}

// Fills in the main volume, the channel volumes and the bus routes. Channels are looked up by
// position, so the device must have been created first; otherwise only the main volume is read.
int CstxAudioDevice::configLoadFromFile(char* filePath)
{
    if (!filePath) {
        log(3, "configLoadFromFile( NULL )");
        return kFail;
    }
    if (!stosFileExists(filePath)) {
        log(3, "ERROR> CstxAudioDevice::configLoadFromFile(%s) > FILE NOT FOUND", filePath);
        return kFail;
    }
    log(1, "configLoadFromFile(%s)", filePath);
    CstosINIFile ini;
    if (ini.Load(filePath) != 0)
        return kFail;
    // A missing key falls back to the same value that configInit sets.
    mainOutputVolume = static_cast<float>(ini.GetDouble("PH_MAIN", "MAINVOL", 1.0));
    char section[32];
    for (size_t i = 0; i < physOut.size(); ++i) {
        std::snprintf(section, sizeof section, "PH_CH%d", static_cast<int>(i));
        physOut[i]->mainVolume = static_cast<float>(ini.GetDouble(section, "MAINVOL", 1.0));
    }
    for (size_t i = 0; i < logOut.size(); ++i) {
        std::snprintf(section, sizeof section, "LOG_CH%d", static_cast<int>(i));
        logOut[i]->mainVolume = static_cast<float>(ini.GetDouble(section, "MAINVOL", 1.0));
        logOut[i]->routeMask = static_cast<uint32_t>(ini.GetInt(section, "ROUTE_MASK", static_cast<int>(1u << (i & 31))));
    }
    std::snprintf(configPath, sizeof configPath, "%s", filePath);
    log(2, "configLoadFromFile(%s)", filePath);
    return 0;
}

// Writes the sections and keys that configLoadFromFile reads, so the two have to change together.
// configPath is updated only after a successful save.
int CstxAudioDevice::configSaveToFile(char* filePath)
{
    if (!filePath) {
        log(3, "configSaveToFile( NULL )");
        return kFail;
    }
    log(1, "configSaveToFile(%s)", filePath);
    // User data: written beside and renamed over the old file.
    CstqLineFile out;
    out.AddLine("[PH_MAIN]");
    out.AddLine("MAINVOL=%.4f", static_cast<double>(mainOutputVolume.load()));
    out.AddLine("%s", "");
    for (size_t i = 0; i < physOut.size(); ++i) {
        out.AddLine("[PH_CH%d]", static_cast<int>(i));
        out.AddLine("MAINVOL=%.4f", static_cast<double>(physOut[i]->mainVolume));
        out.AddLine("%s", "");
    }
    for (size_t i = 0; i < logOut.size(); ++i) {
        out.AddLine("[LOG_CH%d]", static_cast<int>(i));
        out.AddLine("MAINVOL=%.4f", static_cast<double>(logOut[i]->mainVolume));
        // Written as a signed number and cast back on loading: a mask with just bit 31 set appears
        // as -2147483648.
        out.AddLine("ROUTE_MASK=%d", static_cast<int>(logOut[i]->routeMask));
        out.AddLine("%s", "");
    }
    if (out.Save(filePath) != 0) {
        log(3, "configSaveToFile(%s) > CANNOT WRITE", filePath);
        return kFail;
    }
    std::snprintf(configPath, sizeof configPath, "%s", filePath);
    log(2, "configSaveToFile(%s)", filePath);
    return 0;
}

// Puts back volumes and routes only; mute, solo and a running fade stay as they are.
int CstxAudioDevice::configInit()
{
    log(1, "configInit()");
    mainOutputVolume = 1.0f;
    for (auto* c : physOut)
        c->mainVolume = 1.0f;
    for (size_t i = 0; i < logOut.size(); ++i) {
        logOut[i]->mainVolume = 1.0f;
        logOut[i]->routeMask = 1u << (i & 31);
    }
    log(2, "configInit()");
    return 0;
}

int CstxAudioDevice::IsWindowsDefault() const
{
    // Compares just the prefix, ignoring case, so whatever follows it in the device id does not
    // matter.
    return ::strncasecmp(deviceId, kstxAudioDefaultDeviceIdPrefix, std::strlen(kstxAudioDefaultDeviceIdPrefix)) == 0 ? 1 : 0;
}
