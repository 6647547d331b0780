// A decoded frame: its picture in the delivered layout and the audio that
// plays while it shows.
#pragma once

#include "mfx/mfx.h"

#include <atomic>
#include <memory>
#include <mutex>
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

using PixelBuffer = std::vector<uint8_t, LeftAsIs<uint8_t>>;

// Picture buffers of released frames, kept for the next ones: a fresh
// buffer a frame is a thousand page faults at 1080p, as costly as its
// conversion. Shared by a reader and its frames, which may outlive it.
class PixelPool {
public:
    // A kept buffer, or an empty one.
    PixelBuffer take();
    void give(PixelBuffer&& buffer);

private:
    static constexpr size_t kKept = 8; // more than the frames a player holds
    std::mutex mutex; // guards kept
    std::vector<PixelBuffer> kept;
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
    // The picture's bytes, then room the converter may write past them.
    PixelBuffer pixels;
    size_t picture_bytes = 0;
    // Where the pixels go back when the frame goes; none: freed.
    std::shared_ptr<PixelPool> pool;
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
