#include "Preview.h"

#include "Frame.h"

#include <algorithm>
#include <cmath>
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
    std::lock_guard<std::mutex> hold(lock);
    audioOn = audio != 0;
    videoOn = video != 0;
    return S_OK;
}

double Preview::gainOf(double value)
{
    if (!(value > -100.0))
        return 0.0;
    return std::exp(std::min(value, 0.0) / 20.0);
}

HRESULT Preview::AudioVolumeSet(const char*, int32_t, double value)
{
    if (std::isnan(value))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock);
    gain = gainOf(value);
    return S_OK;
}

HRESULT Preview::put(IFrame* frame)
{
    if (!frame)
        return E_POINTER;
    FrameTime time{};
    HRESULT hr = frame->FrameTimeGet(&time);
    if (failed(hr))
        return hr;
    std::lock_guard<std::mutex> hold(lock);
    lastStart = time.start;
    return S_OK;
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
    auto it = owner.values.find(name);
    if (it == owner.values.end())
        return E_INVALIDARG;
    if (it->second.size() + 1 > capacity)
        return MFX_E_BUFFER;
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    return S_OK;
}

HRESULT PreviewReceiver::QueryInterface(const Guid& iid, void** out) { return owner.QueryInterface(iid, out); }
uint32_t PreviewReceiver::AddRef() { return owner.AddRef(); }
uint32_t PreviewReceiver::Release() { return owner.Release(); }

HRESULT PreviewReceiver::ReceiverFramePut(IFrame* frame, int32_t, const char*)
{
    return owner.put(frame);
}

} // namespace mfx
