// A PNG's geometry read from its chunks, as the codec reports it, without
// starting the codec's decoder: a large show probes a still per cue on the
// GL thread, and setting up a decoder costs many times reading a header.
#pragma once
#include "media/still/StillPicture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace mh {

// Answers only where the answer is sure to be the codec's: nothing for a
// head that ends before the first IDAT, a chunk whose check sum fails, a
// critical chunk the reader does not know, a palette or transparency chunk
// out of place, or a header the codec might refuse; the codec reads those
// itself.
std::optional<StillGeometry> pngHeadGeometry(const uint8_t* data, size_t size);

// Four-component JPEG samples turned into B, G, R and an opaque A, in
// place. The codec delivers them as the file stores them: C, M, Y, K
// inverted (255 is no ink), as Adobe's programs write them and as nearly
// every CMYK JPEG has them, with Adobe's marker or without it.
void cmykToBgra(uint8_t* pixels, size_t count);

// The name of the picture format the head of a file (its first bytes, or
// the whole file) shows, among those the stills do not play: "BMP", "TIFF",
// "WebP" or "GIF" (a GIF of one picture; an animation is video); empty for
// anything else, and for a GIF whose second picture the head may not show.
std::string otherPictureFormat(const uint8_t* data, size_t size);

// How far the chunks of the PNG whose bytes `read(offset, out, count)`
// gives reach: true when they run whole from the signature to IEND, false
// when a chunk goes past `size` or the file ends before IEND. Only chunk
// headers are read, at most `maxChunks` of them (true past that).
bool pngChunksWhole(uint64_t size, const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                    size_t maxChunks = size_t(1) << 20);

// Where the picture of a PNG or JPEG file ends, found from its first bytes
// on as they are read: a PNG's at the end of its IEND chunk, a JPEG's after
// its EOI marker. What a file carries after its picture (zeros padding it,
// another picture) is never needed by the codec. `feed` is given every
// byte read so far each time (the same bytes and more); once `end` is set,
// nothing more is needed. A file whose structure cannot be followed has
// `lost` set: its end is the file's.
struct StillPictureEnd {
    explicit StillPictureEnd(std::string format) : format(std::move(format)) {}
    void feed(const uint8_t* data, size_t size);
    // The picture ends within the `size` bytes of its file: its segments and
    // every scan's coded data (a JPEG), its chunks (a PNG) run whole to it.
    bool reached(uint64_t size) const { return end && *end <= size; }

    std::string format; // "png" or "jpg"
    std::optional<uint64_t> end;
    bool lost = false;

private:
    uint64_t at = 0;      // the next byte not yet followed
    bool entropy = false; // within a JPEG's coded data
};

// What the frame header of the JPEG head `data` tells of a picture the
// stills do not decode: "lossless" or "12-bit" (its sample precision);
// empty for a picture of 8-bit samples, or a head without a frame header.
std::string jpegUnplayedKind(const uint8_t* data, size_t size);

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
