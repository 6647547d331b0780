// Path and character-set helpers of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

// Copies the text after the last dot of `path` (without the dot) into
// `dst`, which holds 32 characters; empty when there is no dot in the
// file name. Returns dst.
TBX64_API char* stGetFileExtension(char* dst, const char* path);
// This system is built for 8-bit texts: a plain copy. Returns dst.
TBX64_API char* stConvertTCHARtoCHAR(char* dst, const char* src);
