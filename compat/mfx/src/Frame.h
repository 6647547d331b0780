// A decoded frame: its picture in the delivered layout and the audio that
// plays while it shows.
#pragma once

#include "mfx/mfx.h"

#include <atomic>
#include <memory>
#include <vector>

namespace mfx {

// The converter writes every byte of a picture: growing a buffer with this
// leaves the new bytes as they are, sparing a memset of the whole picture a
// frame (4 MB at 1080p), which took more of the play worker's time than the
// decode itself.
template <class T>
struct LeftAsIs : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = LeftAsIs<U>;
    };
    LeftAsIs() = default;
    template <class U>
    LeftAsIs(const LeftAsIs<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class Frame final : public IFrame {
public:
    Frame() = default;

    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override;

    HRESULT FrameTimeGet(FrameTime* out) override;
    HRESULT FrameVideoGet(VideoData* out) override;
    HRESULT FrameAudioGet(AudioData* out) override;

    FrameTime time{};
    std::vector<uint8_t, LeftAsIs<uint8_t>> pixels;
    int32_t width = 0, height = 0, stride = 0;
    uint32_t fcc = 0;
    std::vector<float> audio; // interleaved
    int32_t channels = 0, sample_rate = 0;

private:
    ~Frame() = default;
    std::atomic<uint32_t> refs{1};
};

// Whether iid names IUnknown or one of the given identities.
bool isIid(const Guid& iid, const Guid& own);

} // namespace mfx
