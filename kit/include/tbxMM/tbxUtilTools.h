// Runners of outside command-line tools found in a folder the caller
// names: ffmpeg to put a video and an audio file together, sox to resample
// an audio file. The tools get their arguments as a vector (never through a
// shell), so paths of any length and with any characters arrive whole.
// Each call writes what it starts to the application log.
//
// Results: 0 when the tool started (and, when waited for, ended with exit
// status 0); 0x10000000 for a missing argument, a tool that could not be
// started or a waited tool that failed.
#pragma once
#include "tbxMM/tbxMM_api.h"

// ffmpeg -i VIDEO -i AUDIO -pix_fmt yuv420p -y DEST
TBXMM_API int tbxUtil_FFMPEG_CreateFile(const char* ffmpegFolder, const char* videoPath, const char* audioPath,
                                        const char* destPath, int wait);
// sox SOURCE -r 44100 -b 16 -c 2 DEST
TBXMM_API int tbxUtil_SOX_ConvertFile(const char* soxFolder, const char* srcPath, const char* destPath, int wait);
