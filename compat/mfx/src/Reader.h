// The reader object: a file opened once, read a frame at a time.
#pragma once

#include "Decoder.h"
#include "mfx/mfx.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

struct AVFrame;

namespace mfx {

class Reader final : public IReader {
public:
    Reader();

    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override;

    HRESULT AVPropsGet(AVProps* props) override;
    HRESULT SourceFrameGet(const AVProps* props, double time, int32_t timeout_ms, IFrame** frame,
                           const char* hints) override;
    HRESULT ReaderOpen(const char* path, const char* props) override;
    HRESULT ReaderDurationGet(double* seconds) override;

    // Frames "next frame" may run ahead of real time: the player's queue.
    static constexpr int kPaceLeadFrames = 60;

private:
    ~Reader();
    void reset();
    HRESULT seekTo(double seconds);
    HRESULT deliver(bool rgb, Frame*& out);
    void pace(int64_t start, int32_t timeout_ms);

    std::atomic<uint32_t> refs{1};
    std::mutex lock; // one caller at a time; everything below
    std::unique_ptr<Decoder> decoder;
    bool pacing = true;
    // The picture after the one last handed out: decoding one ahead is what
    // lets the last frame carry its flag.
    AVFrame* ahead = nullptr;
    int64_t aheadStart = 0;
    bool haveAhead = false;
    bool ended = false;
    Frame* last = nullptr; // one reference
    std::shared_ptr<PixelPool> pixelPool = std::make_shared<PixelPool>();
    bool clockSet = false;
    std::chrono::steady_clock::time_point clockStart;
    int64_t clockBase = 0;
};

} // namespace mfx
