/*
 * Gives callers a frame's time as a copy and its picture and sound as pointers into the frame,
 * which hold only while the caller keeps a reference. The last Release hands the pixel buffer to
 * the frame's pool, if it has one, and deletes the frame.
 */
#include "Frame.h"

namespace mfx {

bool isIid(const Guid& iid, const Guid& own)
{
    return iid == kIID_IUnknown || iid == own;
}

HRESULT Frame::QueryInterface(const Guid& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!isIid(iid, kIID_IFrame))
        return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IFrame*>(this);
    return S_OK;
}

PixelBuffer PixelPool::take()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.empty())
        return {};
    PixelBuffer b = std::move(kept.back());
    kept.pop_back();
    return b;
}

void PixelPool::give(PixelBuffer&& buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() < kKept && buffer.capacity() > 0)
        kept.push_back(std::move(buffer));
}

uint32_t Frame::Release()
{
    uint32_t left = --refs;
    // With eight buffers already kept, give leaves this one in the frame and the delete frees it.
    if (left == 0) {
        if (pool)
            pool->give(std::move(pixels));
        delete this;
    }
    return left;
}

HRESULT Frame::FrameTimeGet(FrameTime* out)
{
    if (!out)
        return E_POINTER;
    *out = time;
    return S_OK;
}

HRESULT Frame::FrameVideoGet(VideoData* out)
{
    if (!out)
        return E_POINTER;
    if (pixels.empty() || picture_bytes == 0 || picture_bytes > pixels.size())
        return E_UNEXPECTED;
    *out = VideoData{pixels.data(), width, height, stride, fcc, static_cast<int32_t>(picture_bytes)};
    return S_OK;
}

HRESULT Frame::FrameAudioGet(AudioData* out)
{
    if (!out)
        return E_POINTER;
    // Samples per channel: 3200 floats over 2 channels count as 1600. No channels gives 0 rather
    // than a division by zero.
    int32_t count = channels > 0 ? static_cast<int32_t>(audio.size() / size_t(channels)) : 0;
    *out = AudioData{audio.empty() ? nullptr : audio.data(), channels, sample_rate, count};
    return S_OK;
}

} // namespace mfx
