// Path and character-set helpers of the kit's core library.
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
// `value` clamped to low..high.
TBX64_API double stClampDP(double value, double low, double high);
// `value` rounded to the nearest integer, halves away from zero.
TBX64_API double stRoundToNearestIntDP(double value);
