// The preview object: takes the frames the player reads ahead and plays
// their sound as the player shows them, with its volume and its properties.
#pragma once

#include "AudioOut.h"
#include "mfx/mfx.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mfx {

class Preview;

// The preview's second and third faces share its reference count.
class PreviewProps final : public IProperties {
public:
    explicit PreviewProps(Preview& owner) : owner(owner) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT PropsSet(const char* name, const char* value) override;
    HRESULT PropsGet(const char* name, char* value, size_t capacity) override;

private:
    Preview& owner;
};

class PreviewReceiver final : public IFrameReceiver {
public:
    explicit PreviewReceiver(Preview& owner) : owner(owner) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT ReceiverFramePut(IFrame* frame, int32_t track, const char* hints) override;

private:
    Preview& owner;
};

class Preview final : public IPreview {
public:
    Preview();

    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override;

    HRESULT PreviewEnable(const char* channel, int32_t audio, int32_t video) override;
    HRESULT AudioVolumeSet(const char* channel, int32_t track, double value) override;

    // The linear gain of a volume value: 0 at -100 and below, else
    // e^(value/20) (the inverse of 100 x 0.2 ln v).
    static double gainOf(double value);

private:
    friend class PreviewProps;
    friend class PreviewReceiver;
    ~Preview() = default;
    // `hints` "ahead=true": the frame's sound is queued ahead of its
    // showing (S_FALSE: no room yet, hand it again), with "flush=true" after
    // a seek; none: the frame is on show; "hold=true" with no frame: the
    // picture stops.
    HRESULT put(IFrame* frame, const char* hints);
    int bufferMs();

    std::atomic<uint32_t> refs{1};
    PreviewProps props{*this};
    PreviewReceiver receiver{*this};
    std::mutex lock; // everything below
    std::map<std::string, std::string> values;
    bool audioOn = false;
    bool videoOn = false;
    double gain = 1.0;
    int64_t lastStart = -1;
    // Made when audio is enabled; plays the sound of the frames put.
    std::unique_ptr<AudioOut> audio;
};

} // namespace mfx
