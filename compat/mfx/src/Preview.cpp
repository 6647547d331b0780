/*
 * Plays the sound of frames in two steps: a put with "ahead=true" queues a frame's sound under its
 * start time, and a put without it tells the output which start time is on show. PreviewEnable
 * makes and drops the output those calls feed; without one they still succeed and play nothing.
 * The properties and receiver objects forward to the preview and live inside it, so a reference to
 * any of the three keeps all alive. One lock guards the output, the gain and the stored
 * properties.
 */
#include "Preview.h"

#include "Frame.h"
#include "Hints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mfx {

Preview::Preview()
{
    values["audio.buffer_size_msec"] = "500";
}

HRESULT Preview::QueryInterface(const Guid& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (isIid(iid, kIID_IPreview))
        *out = static_cast<IPreview*>(this);
    else if (iid == kIID_IProperties)
        *out = static_cast<IProperties*>(&props);
    else if (iid == kIID_IFrameReceiver)
        *out = static_cast<IFrameReceiver*>(&receiver);
    else
        return E_NOINTERFACE;
    // One count serves all three interfaces, whichever pointer was handed out.
    AddRef();
    return S_OK;
}

uint32_t Preview::Release()
{
    uint32_t left = --refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Preview::PreviewEnable(const char*, int32_t audio, int32_t video)
{
    // The output opens with the sound enabled and closes with it disabled,
    // on the thread that says so and outside the lock: frames are handed
    // over under the lock, on a thread that must not wait for an output.
    std::unique_ptr<AudioOut> gone;
    bool wanted;
    int ms;
    {
        std::lock_guard<std::mutex> hold(lock);
        audioOn = audio != 0;
        videoOn = video != 0;
        if (!audioOn)
            gone = std::move(this->audio);
        wanted = audioOn && !this->audio;
        ms = bufferMs();
    }
    gone.reset();
    std::unique_ptr<AudioOut> fresh;
    if (wanted) {
        fresh = std::make_unique<AudioOut>();
        // Silent until the stored gain is applied under the lock below.
        fresh->setGain(0.0);
        fresh->open(ms);
    }
    // The lock was free while the output opened, so another call may have disabled the sound or
    // installed its own output. A spare one is then closed on return, after `hold` has let go of
    // the lock, since locals die in reverse order.
    std::lock_guard<std::mutex> hold(lock);
    if (fresh && audioOn && !this->audio)
        this->audio = std::move(fresh);
    if (this->audio)
        this->audio->setGain(audioOn ? gain : 0.0);
    return S_OK;
}

double Preview::gainOf(double value)
{
    // Written as a negation so that NaN also gives silence. Values above 0 are capped at gain 1;
    // -20 gives e^-1, about 0.37.
    if (!(value > -100.0))
        return 0.0;
    return std::exp(std::min(value, 0.0) / 20.0);
}

HRESULT Preview::AudioVolumeSet(const char*, int32_t, double value)
{
    if (std::isnan(value))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock);
    // Kept even with no output open: PreviewEnable applies it to the next one.
    gain = gainOf(value);
    if (audio)
        audio->setGain(audioOn ? gain : 0.0);
    return S_OK;
}

HRESULT Preview::put(IFrame* frame, const char* hints)
{
    if (!frame) {
        if (!hasPair(hints, "hold", "true"))
            return E_POINTER;
        std::lock_guard<std::mutex> hold(lock);
        if (audio)
            audio->hold();
        return S_OK;
    }
    FrameTime time{};
    HRESULT hr = frame->FrameTimeGet(&time);
    if (failed(hr))
        return hr;
    if (!hasPair(hints, "ahead", "true")) {
        // Shown: the sound queued with it plays from now on.
        std::lock_guard<std::mutex> hold(lock);
        lastStart = time.start;
        if (audioOn && audio)
            audio->shown(time.start);
        return S_OK;
    }
    AudioData sound{};
    hr = frame->FrameAudioGet(&sound);
    std::lock_guard<std::mutex> hold(lock);
    // Reported as done, not S_FALSE, or the caller would keep handing over a frame whose sound
    // cannot be queued.
    if (!audioOn || !audio || failed(hr))
        return S_OK;
    return audio->queue(sound, time.start, hasPair(hints, "flush", "true")) ? S_OK : S_FALSE;
}

// The caller holds the lock. A changed value counts only when the next output is opened.
int Preview::bufferMs()
{
    auto it = values.find("audio.buffer_size_msec");
    return it == values.end() ? 500 : std::atoi(it->second.c_str());
}

HRESULT PreviewProps::QueryInterface(const Guid& iid, void** out) { return owner.QueryInterface(iid, out); }
uint32_t PreviewProps::AddRef() { return owner.AddRef(); }
uint32_t PreviewProps::Release() { return owner.Release(); }

HRESULT PreviewProps::PropsSet(const char* name, const char* value)
{
    if (!name || !value)
        return E_POINTER;
    std::string text = value;
    if (std::strcmp(name, "audio.buffer_size_msec") == 0) {
        char* end = nullptr;
        long ms = std::strtol(value, &end, 10);
        // The whole text must be a number from 10 to 10000: "500ms" and an empty text are refused.
        // It is stored as rewritten, so "0500" reads back as "500".
        if (end == value || *end || ms < 10 || ms > 10000)
            return E_INVALIDARG;
        text = std::to_string(ms);
    }
    std::lock_guard<std::mutex> hold(owner.lock);
    owner.values[name] = text;
    return S_OK;
}

HRESULT PreviewProps::PropsGet(const char* name, char* value, size_t capacity)
{
    if (!name || !value)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(owner.lock);
    std::string computed;
    // Computed at each call, so a value stored under this name is never read back.
    if (std::strcmp(name, "audio.onset_ns") == 0) {
        // When the output last began a sound after silence (steady clock).
        computed = std::to_string(owner.audio ? owner.audio->lastOnsetNs() : 0);
        if (computed.size() + 1 > capacity)
            return MFX_E_BUFFER;
        std::memcpy(value, computed.c_str(), computed.size() + 1);
        return S_OK;
    }
    auto it = owner.values.find(name);
    if (it == owner.values.end())
        return E_INVALIDARG;
    // The ending zero needs room too: "500" takes a capacity of 4. Too small a buffer is left
    // untouched.
    if (it->second.size() + 1 > capacity)
        return MFX_E_BUFFER;
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    return S_OK;
}

HRESULT PreviewReceiver::QueryInterface(const Guid& iid, void** out) { return owner.QueryInterface(iid, out); }
uint32_t PreviewReceiver::AddRef() { return owner.AddRef(); }
uint32_t PreviewReceiver::Release() { return owner.Release(); }

HRESULT PreviewReceiver::ReceiverFramePut(IFrame* frame, int32_t, const char* hints)
{
    return owner.put(frame, hints);
}

} // namespace mfx
