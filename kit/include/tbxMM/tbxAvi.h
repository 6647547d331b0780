// A small AVI writer: DIB-section frames (uncompressed) and PCM audio into
// a RIFF AVI 1.0 file with an index. Results are the AVIERR_* codes below
// (0 success); once a write fails the handle refuses every further add with
// AVIERR_ERROR and only CloseAvi still works. A handle belongs to one
// thread at a time.
#pragma once
#include "plat/minigdi.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

using HRESULT = int32_t;
using HWND = void*;
using HAVI = struct tbxAviFile*;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    void* lpFormat;
    DWORD cbFormat;
    void* lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065);
inline constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066);
inline constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067);
inline constexpr HRESULT AVIERR_INTERNAL = static_cast<HRESULT>(0x80044068);
inline constexpr HRESULT AVIERR_BADFLAGS = static_cast<HRESULT>(0x80044069);
inline constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x8004406A);
inline constexpr HRESULT AVIERR_BADSIZE = static_cast<HRESULT>(0x8004406B);
inline constexpr HRESULT AVIERR_BADHANDLE = static_cast<HRESULT>(0x8004406C);
inline constexpr HRESULT AVIERR_FILEREAD = static_cast<HRESULT>(0x8004406D);
inline constexpr HRESULT AVIERR_FILEWRITE = static_cast<HRESULT>(0x8004406E);
inline constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x8004406F);
inline constexpr HRESULT AVIERR_COMPRESSOR = static_cast<HRESULT>(0x80044070);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = static_cast<HRESULT>(0x80044071);
inline constexpr HRESULT AVIERR_READONLY = static_cast<HRESULT>(0x80044072);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = static_cast<HRESULT>(0x80044074);
inline constexpr HRESULT AVIERR_CANTCOMPRESS = static_cast<HRESULT>(0x80044075);
inline constexpr HRESULT AVIERR_USERABORT = static_cast<HRESULT>(0x800440C6);
inline constexpr HRESULT AVIERR_ERROR = static_cast<HRESULT>(0x800440C7);

// Flags of AddAviWav.
inline constexpr DWORD SND_MEMORY = 0x0004;
inline constexpr DWORD SND_FILENAME = 0x00020000;

// Null when the file cannot be created. `period` is milliseconds per
// frame (1000 / period frames per second). The wave format, when given,
// fixes the audio format; else the first WAV does.
TBXMM_API HAVI CreateAvi(const char* path, int period, const WAVEFORMATEX* wfx);
// Writes the headers and the index and closes the file. AVIERR_FILEWRITE
// when that fails; the handle is gone either way.
TBXMM_API HRESULT CloseAvi(HAVI avi);
// Must come before the first frame. Only uncompressed frames are written:
// a handler other than 0 or "DIB " gives AVIERR_NOCOMPRESSOR. There is no
// dialog to show; the options are used as given. The caller's options
// stay the caller's.
TBXMM_API HRESULT SetAviVideoCompression(HAVI avi, HBITMAP bitmap, const AVICOMPRESSOPTIONS* options,
                                         bool showDialog, HWND parent);
// Every frame must have the first frame's size and depth (AVIERR_BADFORMAT).
TBXMM_API HRESULT AddAviFrame(HAVI avi, HBITMAP bitmap);
// Whole sample frames (a multiple of the block align) of the known format.
TBXMM_API HRESULT AddAviAudio(HAVI avi, const void* data, unsigned long bytes);
// A WAV file (SND_FILENAME: `src` is its path) or the memory image of one
// (SND_MEMORY: read within the size its RIFF header states). Its chunks
// are walked for "fmt " and "data".
TBXMM_API HRESULT AddAviWav(HAVI avi, const char* src, DWORD flags);
// Copies at most length − 1 characters of the code's message and returns
// the whole message's length.
TBXMM_API unsigned FormatAviMessage(HRESULT code, char* buffer, unsigned length);
