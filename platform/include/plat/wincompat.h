// Win32 record layouts that code carried over from the Windows build still
// speaks. Field names, sizes and order are the Win32 ones, so code that
// fills or reads them keeps working unchanged; only what the system uses
// is here.
#pragma once
#include <cstddef>
#include <cstdint>

using LONG = int32_t;
using DWORD = uint32_t;

// An opaque monitor handle (never dereferenced; the platform hands out
// small non-zero values).
using HMONITOR = struct HMONITOR__*;

inline constexpr int MAX_PATH = 260;
inline constexpr int CCHDEVICENAME = 32;
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MONITORINFOEXA {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    char szDevice[CCHDEVICENAME];
};

// The part of a process-list entry the system reads: which process, and
// the file name of its image.
struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD th32ProcessID;
    char szExeFile[MAX_PATH];
};

// Where a top-level window sits and how it is shown: rcNormalPosition is
// its normal (restored) rectangle whatever its state, showCmd an SW_ value.
struct WINDOWPLACEMENT {
    uint32_t length;
    uint32_t flags;
    uint32_t showCmd;
    // POINT records (minigdi.h has the type; these need only its layout).
    struct {
        LONG x;
        LONG y;
    } ptMinPosition, ptMaxPosition;
    RECT rcNormalPosition;
};

// The sizes a window may take (WM_GETMINMAXINFO's lParam).
struct MINMAXINFO {
    struct {
        LONG x;
        LONG y;
    } ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};

static_assert(sizeof(RECT) == 16);
static_assert(sizeof(MINMAXINFO) == 40);
static_assert(sizeof(WINDOWPLACEMENT) == 44);
static_assert(offsetof(WINDOWPLACEMENT, rcNormalPosition) == 28);
static_assert(sizeof(MONITORINFOEXA) == 72);
static_assert(offsetof(MONITORINFOEXA, szDevice) == 40);
