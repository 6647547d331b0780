// The application log of the kit: one line per call, handed to a sink.
#pragma once
#include "tbx_64/tbx64_api.h"

// Sink of the application log; receives each line without a line end.
using appmsgSink = void (*)(const char* line, void* user);

// printf-style; the line is cut at 4095 characters.
TBX64_API void appmsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Replaces the sink (null restores the default, standard error); returns
// the previous one.
TBX64_API appmsgSink appmsgSetSink(appmsgSink sink, void* user = nullptr);
// Seconds on a monotonic clock (never steps with the wall clock); only
// differences mean anything.
TBX64_API double appGetTime();
