// Raw machine-vision camera frames to displayable pixels: 12- and 14-bit
// monochrome to 8-bit grey, and 8-bit Bayer mosaics to grey, colour (B, G,
// R) or both by bilinear demosaicing. Buffers are the caller's, rows have
// no padding; nothing is allocated. Results: 0, or 0x10000000 for a null
// buffer, a size of 0 or less or an unknown mode.
//
// Modes: 1 and 5 GRBG, 2 and 3 BGGR, 4 RGGB (the top-left 2 × 2 tile read
// row by row). The one-pixel frame of the output is never interpolated: the
// functions that say so set it to black, the others leave it as it was.
#pragma once
#include "tbxMM/tbxMM_api.h"

using stxByte = unsigned char;

TBXMM_API int stxIProc_Convert_Mono12_To_Mono8(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Mono14_To_Mono8(stxByte* dst, const stxByte* src, int width, int height);

TBXMM_API int stxIProc_Convert_Bayer8_To_GRAY(stxByte* dst, const stxByte* src, int width, int height, int mode);
TBXMM_API int stxIProc_Convert_Bayer8_To_GRAY_Mode1(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_GRAY_Mode2(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_GRAY_Mode3(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_GRAY_Mode4(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_GRAY_Mode5(stxByte* dst, const stxByte* src, int width, int height);

// Sets the frame black first, also when the mode is then refused.
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB(stxByte* dst, const stxByte* src, int width, int height, int mode);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_Mode1(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_Mode2(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_Mode3(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_Mode4(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_Mode5(stxByte* dst, const stxByte* src, int width, int height);

TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_and_GRAY(stxByte* rgb, stxByte* grey, const stxByte* src, int width,
                                                      int height, int mode);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode1(stxByte* rgb, stxByte* grey, const stxByte* src,
                                                            int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode2(stxByte* rgb, stxByte* grey, const stxByte* src,
                                                            int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode3(stxByte* rgb, stxByte* grey, const stxByte* src,
                                                            int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode4(stxByte* rgb, stxByte* grey, const stxByte* src,
                                                            int width, int height);
TBXMM_API int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode5(stxByte* rgb, stxByte* grey, const stxByte* src,
                                                            int width, int height);

// Set the frame black first.
TBXMM_API int tbxIProc_Convert_Bayer8_To_RGB_GBRG(stxByte* dst, const stxByte* src, int width, int height);
TBXMM_API int tbxIProc_Convert_Bayer8_To_RGB_RGGB(stxByte* dst, const stxByte* src, int width, int height);
