// Process, version, display and text utilities shared by the player and the
// service. None keeps state between calls or starts a thread; all may be
// called from any thread on separate data.
#pragma once
#include "plat/wincompat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Starts the program named by the first word of `commandLine` (split as a
// Windows command line is: blanks separate, double quotes group, backslashes
// escape a quote) in `workingFolder` (empty: the caller's). The program is
// looked up in the running program's folder first, with and without a
// ".exe" suffix, then along PATH; it is never run through a shell and gets
// no descriptor but the standard streams. With `wait` the call returns when
// the program has ended. False when it cannot be started. `creationFlags`
// is accepted for the callers' sake and ignored: nothing here has a use for
// the Windows creation flags.
bool util_RunProgram(const std::string& commandLine, const std::string& workingFolder, bool wait,
                     uint32_t creationFlags);

// True when a process other than the calling one runs an image named
// `exeName` (without regard to case or a ".exe" suffix). `entry`, when
// given, receives the match's process id and image file name.
bool util_IsProcessRunning(const std::string& exeName, PROCESSENTRY32* entry = nullptr);

// A string value ("ProductVersion") of the running program's version record,
// in the record's first translation. "<<error-3>>" when the program has no
// record, "<<error-1>>" when it has no translation, "<<error-2>>" when the
// value is missing or empty.
std::string util_GetVersionString(const std::string& valueName);

struct DisplayInfo {
    std::string name;   // "DISPLAY" and the position in the list, from 1
    // The platform's own name of the monitor, which stays its name while
    // others come and go.
    std::string monitorName;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool primary = false;
    HMONITOR monitor = nullptr;
    MONITORINFOEXA info{};
};

struct DisplayList {
    std::vector<DisplayInfo> displays;
    // The rectangle around all displays.
    int32_t x = 0;
    int32_t y = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t w = 0;
    int32_t h = 0;

    // Appends the desktop's displays in the platform's order, names every
    // entry by its position and updates the bounds.
    void Fill();
    void UpdateBounds();
};

// A copy with A-Z lowered; every other byte (UTF-8 included) unchanged.
std::string util_ToLower(const std::string& text);

// Appends printf-style text to `str`, cut to 4095 characters; returns `str`.
std::string& util_AppendFormat(std::string& str, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// As util_AppendFormat, followed by "\r\n".
std::string& util_AppendLine(std::string& str, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Splits `text` at `separator` into `tokens` (cleared first) and returns
// their number. A double-quoted run belongs to the token as it is, without
// its quotes; every separator ends a token, even an empty one; an empty
// token at the end is not added.
size_t util_SplitString(const std::string& text, std::vector<std::string>& tokens, char separator);

// True, with `out` set, when the whole of `text` is a plain decimal number
// ("12", "-3.5", ".5", "5.", "+4e1") that a double holds. Blanks, a typo
// ("5x"), hexadecimal and the names of NaN and infinity are none, nor is
// the empty text: a peer's slip must not read as a level of 0 or a time
// of the start.
bool util_ReadPlainDecimal(const std::string& text, double& out);

// As util_ReadPlainDecimal, for the numbers a show keeps (lengths, fades,
// levels): only a value the replies can print, within what a float holds
// (the status, TCP's `get cue` and the OSC status carry single-precision
// numbers: "1e39" would reach them as infinity).
bool util_ReadShowDecimal(const std::string& text, double& out);
// True when `v` is finite and within what a float holds.
bool util_FitsFloat(double v);

// Reads the whole regular file at `path` into `bytes` and returns its size;
// 0 with `bytes` empty when it is missing, unreadable, not a regular file
// (a folder) or empty.
uint64_t util_ReadFile(const std::string& path, std::vector<uint8_t>& bytes);

// Decodes UTF-8 (up to its first zero byte) to single-byte text: code points
// 1-255 are kept, any other and any stray byte become a blank, a sequence cut
// off by the end ends the text. `text` receives the characters with a zero
// byte kept after them in its storage; returns their number.
size_t util_Utf8ToLatin1(std::string_view utf8, std::vector<char>& text);
std::string util_Utf8ToLatin1(std::string_view utf8);

// The tray tip of the player and of the service: `title` and a line, then
// each address served ("ip:port", a line each) within the 127 characters the
// tip holds, "more..." once it runs long, "<< Not serving comm >>" without
// any.
std::string util_ListenerTrayTip(const std::string& title, const std::vector<std::pair<std::string, int>>& listeners);
// The milliseconds a "-w" argument asks to wait: 0 for none or a negative
// number, at most INT_MAX.
int util_WaitArgumentMs(const std::string& text);
