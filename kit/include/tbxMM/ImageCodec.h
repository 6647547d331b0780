// tbxMM's in-memory image codec: whole image files held in memory to packed
// pixel rasters and back.
//
// A packed raster has no padding between rows; a row is width × bytes per
// pixel. Colour pixels are B, G, R (then A); grey pixels are one byte. The
// format is always named by the caller (compared without case), never
// guessed from the data. The caller owns every buffer; nothing but a
// thread's own stop flag is kept between calls, so the functions may run on
// several threads at once. The three codec calls return 1 on success and 0
// on failure.
#pragma once
#include "tbxMM/tbxMM_api.h"

#include <atomic>
#include <cstdint>

// Width and height of an image, laid out as the Win32 record of that name.
struct SIZE {
    int32_t cx;
    int32_t cy;
};

// Reads the width, height and bits per pixel of an encoded "TGA", "PNG",
// "JPG" or "JPEG" image. The bits per pixel are what the decoder below
// writes: 8 for grey, 16 for grey with alpha, 24 or 32 for colour (palette
// and 1/2/4-bit grey PNGs are expanded), 16 × channels for 16-bit PNGs. A
// raster of width × height × bits / 8 bytes holds the decoded image. `size`
// and `bitsPerPixel` may be null; they are written only on success.
TBXMM_API int tbx_iProc_FF_GetImageSizeFromBuffer(const void* data, uint32_t length, SIZE* size,
                                                  const char* format, int* bitsPerPixel);

// Decodes a whole "JPG", "JPEG", "PNG" or "TGA" image into `dest`, top row
// first. The geometry comes from the data; `width` × `height` ×
// `bytesPerPixel` is taken as the room in `dest`, and an image that needs
// more fails before anything is written. Pass the answer of the size query:
// (width, height, bits, bits / 8, 8). TGA rows are always taken as stored
// bottom-up. 8-bit colour arrives as B, G, R(, A); 16-bit PNG samples keep
// the file's big-endian R, G, B order. A failed decode may have written
// part of `dest`.
TBXMM_API int tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(const void* data, uint32_t length, void* dest,
                                                                  uint32_t width, uint32_t height,
                                                                  uint32_t bitsPerPixel, uint32_t bytesPerPixel,
                                                                  uint32_t bitsPerChannel, const char* format);

// From now on the calling thread's JPEG and PNG decodes give up, and fail,
// soon after `*stop` turns true: a picture no one wants any more does not
// keep its memory, nor a decode thread, until the last of it is read. Null:
// they run to their end. The flag must outlive the decodes it governs.
TBXMM_API void tbx_iProc_FF_SetDecodeStop(const std::atomic<bool>* stop);

// Encodes a packed raster as "PNG" (8 or 24 bits; `dest` is taken to hold
// width × height × bits / 8 bytes and a longer stream fails), "TGA" (24 or
// 32 bits; rows stored in the source's order), "ippLZO" (one LZO1X stream of
// width × height × `bytesPerPixel` bytes; allow raw + raw / 16 + 67 bytes),
// "JPG"/"JPEG" (`quality` taken as one byte), "BMP", "TIF"/"TIFF" or "GIF"
// (8, 24 or 32 bits). For every format but PNG, `dest` must hold the whole
// stream. The source is only read. `encodedSize` receives the stream length
// (0 on failure). Arguments `src` to `format` must all be non-zero; when one
// is not, the call logs and fails without touching `encodedSize`.
TBXMM_API int tbx_iProc_FF_EncodeEntireImageFromBuffer(const void* src, void* dest, unsigned long* encodedSize,
                                                       uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                                       uint32_t bytesPerPixel, uint32_t bitsPerChannel,
                                                       const char* format, int quality);
