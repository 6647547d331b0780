// The media SDK objects: a reader that decodes a file frame by frame, a
// preview that plays the frames' sound, and the frames they pass around.
// Objects are reference counted; results are HRESULT-style (negative is a
// failure). The library is loaded at run time: its one entry point,
// mfxCreateInstance, creates an object by class and interface identity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mfx {

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
// The reader's own failures (facility 0x4D).
constexpr HRESULT MFX_E_NOT_OPEN = static_cast<HRESULT>(0x804D0001u);
constexpr HRESULT MFX_E_OPEN = static_cast<HRESULT>(0x804D0002u);
constexpr HRESULT MFX_E_NO_VIDEO = static_cast<HRESULT>(0x804D0003u);
constexpr HRESULT MFX_E_TOO_LARGE = static_cast<HRESULT>(0x804D0004u);
constexpr HRESULT MFX_E_DECODE = static_cast<HRESULT>(0x804D0005u);
constexpr HRESULT MFX_E_END = static_cast<HRESULT>(0x804D0006u);
constexpr HRESULT MFX_E_SEEK = static_cast<HRESULT>(0x804D0007u);
constexpr HRESULT MFX_E_BUFFER = static_cast<HRESULT>(0x804D0008u);

inline bool failed(HRESULT hr) { return hr < 0; }

struct Guid {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
    bool operator==(const Guid&) const = default;
};

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kFccUYVY = fourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t kFccHDYC = fourcc('H', 'D', 'Y', 'C');
constexpr uint32_t kFccYUY2 = fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kFccRGB32 = fourcc('R', 'G', 'B', '4');

struct VideoProps {
    uint32_t fcc;   // UYVY for YUV sources, RGB32 otherwise
    int32_t width;
    int32_t height;
    double rate;    // frames per second
};

struct AudioProps {
    int32_t channels; // 0: no audio
    int32_t sample_rate;
    int32_t bits;     // of the delivered samples (32: float)
};

struct AVProps {
    VideoProps vid;
    AudioProps audio;
};

// Bit 1 of FrameTime::flags: the file's last frame.
constexpr uint32_t kFrameLast = 0x2;

struct FrameTime {
    int64_t start; // 100-ns units from the file's start
    int64_t stop;
    uint32_t flags;
};

struct VideoData {
    uint8_t* pixels; // first field: the pixel pointer
    int32_t width;
    int32_t height;
    int32_t stride;  // bytes per row
    uint32_t fcc;    // HDYC (U,Y0,V,Y1) or RGB32 (R,G,B,A bytes)
    int32_t size;    // bytes
};

struct AudioData {
    const float* samples; // interleaved
    int32_t channels;
    int32_t sample_rate;
    int32_t count;        // samples per channel
};

class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IFrame : public IUnknown {
public:
    virtual HRESULT FrameTimeGet(FrameTime* time) = 0;
    virtual HRESULT FrameVideoGet(VideoData* video) = 0;
    virtual HRESULT FrameAudioGet(AudioData* audio) = 0;

protected:
    ~IFrame() = default;
};

class IReader : public IUnknown {
public:
    virtual HRESULT AVPropsGet(AVProps* props) = 0;
    // time: seconds, or -1 for the next frame; timeout_ms -1 waits as long as
    // the reader needs (never without end); hints "pause=true|false".
    virtual HRESULT SourceFrameGet(const AVProps* props, double time, int32_t timeout_ms,
                                   IFrame** frame, const char* hints) = 0;
    // props: "name=value" pairs separated by spaces, ';' or ','; "pace=false"
    // hands frames as fast as they decode.
    virtual HRESULT ReaderOpen(const char* path, const char* props) = 0;
    virtual HRESULT ReaderDurationGet(double* seconds) = 0;

protected:
    ~IReader() = default;
};

class IPreview : public IUnknown {
public:
    virtual HRESULT PreviewEnable(const char* channel, int32_t audio, int32_t video) = 0;
    // value: -100 (silent) .. 0 (full), in hundredths of the 0.2 ln scale.
    virtual HRESULT AudioVolumeSet(const char* channel, int32_t track, double value) = 0;

protected:
    ~IPreview() = default;
};

class IProperties : public IUnknown {
public:
    virtual HRESULT PropsSet(const char* name, const char* value) = 0;
    // Copies the value with its terminator into value (capacity bytes).
    virtual HRESULT PropsGet(const char* name, char* value, size_t capacity) = 0;

protected:
    ~IProperties() = default;
};

class IFrameReceiver : public IUnknown {
public:
    // A preview's hints: "ahead=true" queues the frame's sound ahead of its
    // showing, in showing order (S_FALSE: no room yet, put it again later),
    // with "flush=true" for the first frame after a seek; no hint: the
    // frame is on show now; "hold=true" with no frame: the picture stops.
    virtual HRESULT ReceiverFramePut(IFrame* frame, int32_t track, const char* hints) = 0;

protected:
    ~IFrameReceiver() = default;
};

// Identities.
constexpr Guid kIID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid kCLSID_Reader{0xC08A796D, 0x5CCF, 0x4251, {0xB2, 0x2F, 0x27, 0xAA, 0xA7, 0xEC, 0xAB, 0xF3}};
constexpr Guid kIID_IReader{0x10DB43C6, 0x89AF, 0x4CD2, {0x90, 0xA4, 0xFB, 0x91, 0xB3, 0x2D, 0xB3, 0xE0}};
constexpr Guid kCLSID_Preview{0x49859777, 0x08F5, 0x4C7A, {0xB4, 0x39, 0x32, 0x55, 0xA8, 0xA8, 0xE9, 0xE4}};
constexpr Guid kIID_IPreview{0x4F366160, 0x473F, 0x4AD5, {0xA5, 0xC2, 0x42, 0x8F, 0xE0, 0xC8, 0xE0, 0x3E}};
constexpr Guid kIID_IProperties{0x4F366720, 0x473F, 0x4AD5, {0xA5, 0xC2, 0x42, 0x8F, 0xE0, 0xC8, 0xE0, 0x3E}};
constexpr Guid kIID_IFrameReceiver{0xCD799F87, 0x3FD4, 0x4237, {0x92, 0xD4, 0xD1, 0x87, 0xB5, 0x88, 0xD9, 0x99}};
constexpr Guid kIID_IFrame{0x6E3B1A52, 0x0C7D, 0x4E19, {0x9A, 0x61, 0x3D, 0x0F, 0x52, 0xB4, 0x7C, 0x18}};

// The entry point's name, for dlsym, and its type.
constexpr const char* kCreateInstanceName = "mfxCreateInstance";
using CreateInstanceFn = HRESULT (*)(const Guid* clsid, const Guid* iid, void** out);

} // namespace mfx

#if defined(MFX_BUILDING)
#define MFX_EXPORT __attribute__((visibility("default")))
#else
#define MFX_EXPORT
#endif

extern "C" MFX_EXPORT mfx::HRESULT mfxCreateInstance(const mfx::Guid* clsid, const mfx::Guid* iid,
                                                     void** out);
