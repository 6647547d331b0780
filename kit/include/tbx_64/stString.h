// Path, character-set and number helpers of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

// Copies the text after the last dot of `path` (without the dot) into
// `dst`, which holds 32 characters; empty when there is no dot in the
// file name. Returns dst.
TBX64_API char* stGetFileExtension(char* dst, const char* path);
// This system is built for 8-bit texts: a plain copy. Returns dst.
TBX64_API char* stConvertTCHARtoCHAR(char* dst, const char* src);
// The last component of `path` into `dst` (260 characters). Returns dst.
TBX64_API char* stGetFileNameFromPath(char* dst, const char* path);
// The folder part of `path`, ending with its '/' (empty when the path has
// no folder), into `dst` (260 characters). Returns dst.
TBX64_API char* stGetPathFromString(char* dst, const char* path);

// `value` wrapped into 0..period-1, also for negative values; 0 when the
// period is not positive.
TBX64_API int stSawToothForPositiveInt(int value, int period);
// `value` clamped to low..high; a value that is not a number gives low, so
// that no caller turns it into an undefined integer.
TBX64_API double stClampDP(double value, double low, double high);
TBX64_API float stClampSP(float value, float low, float high);
// One step of an ease from current toward target: the remaining distance
// shrinks by `factor` per call (next = current + (target - current) / factor).
// The step snaps to target once it is closer than `threshold`, or when it
// would no longer move (so repeated calls always arrive); a factor of 1 or
// less, or a value that is not a number, gives target at once.
TBX64_API double stEasyEasyDP(double current, double target, double factor, double threshold);
// Hexadecimal colour "RGB", "RGBA", "RRGGBB" or "RRGGBBAA" (an optional
// leading '#' is skipped) into `components` (1 to 4) floats 0..1 in the order
// red, green, blue, alpha; alpha is `defaultAlpha` when the text has none.
// False, and dst untouched, for any other text.
TBX64_API bool stReadHexColor(float* dst, const char* hex, int components, float defaultAlpha);
// `value` rounded to the nearest integer, halves away from zero.
TBX64_API double stRoundToNearestIntDP(double value);
