#include "Reader.h"

#include "Hints.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace mfx {

Reader::Reader() : ahead(av_frame_alloc()) {}

Reader::~Reader()
{
    reset();
    av_frame_free(&ahead);
}

void Reader::reset()
{
    if (last)
        last->Release();
    last = nullptr;
    if (ahead)
        av_frame_unref(ahead);
    haveAhead = false;
    ended = false;
    clockSet = false;
}

HRESULT Reader::QueryInterface(const Guid& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!isIid(iid, kIID_IReader))
        return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IReader*>(this);
    return S_OK;
}

uint32_t Reader::Release()
{
    uint32_t left = --refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Reader::ReaderOpen(const char* path, const char* props)
{
    if (!path)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(lock);
    if (!ahead)
        return E_OUTOFMEMORY;
    reset();
    decoder.reset();
    auto opened = std::make_unique<Decoder>();
    std::string why;
    HRESULT hr = opened->open(path, why);
    if (failed(hr))
        return hr;
    decoder = std::move(opened);
    pacing = !hasPair(props, "pace", "false");
    return S_OK;
}

HRESULT Reader::AVPropsGet(AVProps* props)
{
    if (!props)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(lock);
    if (!decoder)
        return MFX_E_NOT_OPEN;
    *props = decoder->props();
    return S_OK;
}

HRESULT Reader::ReaderDurationGet(double* seconds)
{
    if (!seconds)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(lock);
    if (!decoder)
        return MFX_E_NOT_OPEN;
    *seconds = decoder->duration();
    return S_OK;
}

HRESULT Reader::SourceFrameGet(const AVProps* props, double time, int32_t timeout_ms, IFrame** frame,
                               const char* hints)
{
    if (!frame)
        return E_POINTER;
    *frame = nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (!decoder)
        return MFX_E_NOT_OPEN;
    bool paused = hasPair(hints, "pause", "true");
    bool rgb = decoder->props().vid.fcc != kFccUYVY || (props && props->vid.fcc == kFccRGB32);

    if (time < 0 && paused && last) {
        clockSet = false; // real time restarts from the frame shown after the pause
        last->AddRef();
        *frame = last;
        return S_OK;
    }
    if (time >= 0) {
        HRESULT hr = seekTo(time);
        if (failed(hr))
            return hr;
    } else if (ended) {
        // Past the end the last frame (flagged) comes again, so a caller
        // that keeps asking is never left waiting.
        if (!last)
            return MFX_E_END;
        last->AddRef();
        *frame = last;
        return S_OK;
    }
    Frame* out = nullptr;
    HRESULT hr = deliver(rgb, out);
    if (failed(hr))
        return hr;
    if (pacing && time < 0)
        pace(out->time.start, timeout_ms);
    *frame = out;
    return S_OK;
}

HRESULT Reader::seekTo(double seconds)
{
    // Forward from the key frame to the frame that shows at `seconds`. A
    // stream without an index can land past it (a key frame later, or past
    // a stream header the decoder waits for, as in MPEG-TS): then from
    // further back, and near the start from the start, by time and then by
    // byte. The last try shows what it lands on.
    // Past every end: the ticks of such a time would overflow and land on
    // the first frame.
    if (!(seconds < kFarSeconds)) {
        reset();
        ended = true;
        return MFX_E_END;
    }
    const int64_t target = int64_t(seconds * 1e7);
    const int64_t half = decoder->framePeriod() / 2;
    std::vector<double> tries; // seconds to seek to; -1: the file's first byte
    for (double back : {0.0, 1.0, 5.0, 30.0}) {
        if (seconds - back <= 0) {
            tries.push_back(0.0);
            tries.push_back(-1.0);
            break;
        }
        tries.push_back(seconds - back);
    }
    for (size_t i = 0; i < tries.size(); ++i) {
        reset();
        const bool lastTry = i + 1 == tries.size();
        HRESULT hr = tries[i] < 0 ? decoder->seekToStart() : decoder->seek(tries[i]);
        if (failed(hr))
            return hr;
        bool first = true;
        for (;;) {
            int64_t start = 0;
            hr = decoder->nextPicture(ahead, start);
            if (failed(hr))
                return hr;
            if (hr == S_FALSE) {
                // Asked past the end: the file's last picture is gone with
                // the seek.
                return MFX_E_END;
            }
            if (first && start - half > target && !lastTry) {
                av_frame_unref(ahead);
                break; // landed past the asked frame: from further back
            }
            first = false;
            if (start + half > target) {
                aheadStart = start;
                haveAhead = true;
                return S_OK;
            }
            av_frame_unref(ahead);
        }
    }
    return MFX_E_SEEK;
}

HRESULT Reader::deliver(bool rgb, Frame*& out)
{
    if (!haveAhead) {
        HRESULT hr = decoder->nextPicture(ahead, aheadStart);
        if (failed(hr))
            return hr;
        if (hr == S_FALSE) {
            ended = true;
            if (!last)
                return MFX_E_END;
            last->AddRef();
            out = last;
            return S_OK;
        }
        haveAhead = true;
    }
    auto* frame = new (std::nothrow) Frame();
    if (!frame)
        return E_OUTOFMEMORY;
    frame->pool = pixelPool;
    frame->pixels = pixelPool->take();
    HRESULT hr = decoder->convert(ahead, rgb, *frame);
    av_frame_unref(ahead);
    haveAhead = false;
    if (failed(hr)) {
        frame->Release();
        return hr;
    }
    int64_t start = aheadStart;
    hr = decoder->nextPicture(ahead, aheadStart);
    if (hr == S_OK)
        haveAhead = true;
    else
        ended = true; // end of file, or a broken tail: this frame is the last shown
    int64_t stop = haveAhead ? aheadStart : start + decoder->framePeriod();
    frame->time = FrameTime{start, stop, ended ? kFrameLast : 0u};
    decoder->takeAudio(start, stop, *frame);
    if (last)
        last->Release();
    frame->AddRef();
    last = frame;
    out = frame;
    return S_OK;
}

void Reader::pace(int64_t start, int32_t timeout_ms)
{
    auto now = std::chrono::steady_clock::now();
    if (!clockSet) {
        clockSet = true;
        clockStart = now;
        clockBase = start;
    }
    int64_t lead = decoder->framePeriod() * kPaceLeadFrames;
    auto due = clockStart + std::chrono::microseconds((start - clockBase - lead) / 10);
    if (timeout_ms >= 0)
        due = std::min(due, now + std::chrono::milliseconds(timeout_ms));
    if (due > now)
        std::this_thread::sleep_until(due);
}

} // namespace mfx
