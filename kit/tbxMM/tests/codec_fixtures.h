// Shared by the codec tests: raw bytes, fixture files, and the outside reader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<uint8_t>;

// A checked-in file of the codec fixtures (tools/make_codec_fixtures.py).
Bytes fixture(const std::string& name);

// Decodes an encoded file with ImageMagick, which knows nothing of our code,
// into R, G, B bytes, top row first. Empty when it could not read the file.
Bytes readWithImageMagick(const Bytes& encoded, const std::string& extension);

} // namespace codectest
