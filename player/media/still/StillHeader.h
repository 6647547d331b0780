// A PNG's geometry read from its chunks, as the codec reports it, without
// starting the codec's decoder: a large show probes a still per cue on the
// GL thread, and setting up a decoder costs many times reading a header.
#pragma once
#include "media/still/StillPicture.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mh {

// Answers only where the answer is sure to be the codec's: nothing for a
// head that ends before the first IDAT, a chunk whose check sum fails, a
// critical chunk the reader does not know, a palette or transparency chunk
// out of place, or a header the codec might refuse; the codec reads those
// itself.
std::optional<StillGeometry> pngHeadGeometry(const uint8_t* data, size_t size);

// Whether a JPEG's markers before its first scan include Adobe's APP14
// segment. The codec delivers a four-component JPEG's samples as the file
// stores them, and files with that segment store CMYK inverted (0 is full
// ink), as Adobe's programs write it.
bool jpegHasAdobeSegment(const uint8_t* data, size_t size);

// Four-component JPEG samples (C, M, Y, K; inverted where the file has
// Adobe's segment) turned into B, G, R and an opaque A, in place.
void cmykToBgra(uint8_t* pixels, size_t count, bool inverted);

// How the codec delivers a grey picture of `bits` a pixel from the file
// `data` of `format` ("png" or "jpg"): the grey samples (1) or the grey and
// alpha samples (2) of each pixel, 8-bit or 16-bit big-endian; 0 for a
// colour picture, and for a grey one whose samples the still cannot read
// (a JPEG of more than 8 bits).
int greyChannels(const uint8_t* data, size_t size, const std::string& format, int bits);

// Grey pixels of `channels` samples (see greyChannels) within `bits` a
// pixel, turned into B, G, R and A (opaque without an alpha sample), in
// place: the buffer holds four bytes for each of the `count` pixels.
void greyToBgra(uint8_t* pixels, size_t count, int bits, int channels);

} // namespace mh
