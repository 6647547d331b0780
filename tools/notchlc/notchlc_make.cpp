// notchlc_make OUT.mov WIDTH HEIGHT FRAMES lzf|lz4|stored [alpha]
// Writes a clip of the test picture (moving a little each frame) in the
// NotchLC format, for tests and benchmarks that need a file.
#include "NotchLCMov.h"
#include "NotchLCWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    namespace gen = orx::notchlcgen;
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s OUT.mov WIDTH HEIGHT FRAMES lzf|lz4|stored [alpha]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[4]);
    gen::Options o;
    if (!std::strcmp(argv[5], "lz4"))
        o.compressor = gen::lz4;
    else if (!std::strcmp(argv[5], "stored"))
        o.compressor = gen::stored;
    else if (std::strcmp(argv[5], "lzf")) {
        std::fprintf(stderr, "unknown compressor %s\n", argv[5]);
        return 2;
    }
    o.alpha = argc > 6 && !std::strcmp(argv[6], "alpha");
    if (width < 1 || height < 1 || frames < 1) {
        std::fprintf(stderr, "bad size or frame count\n");
        return 2;
    }
    std::vector<std::string> packets;
    for (int i = 0; i < frames; ++i)
        packets.push_back(gen::encode(gen::testPicture(width, height, i), o));
    std::string error;
    if (!gen::writeMov(argv[1], width, height, packets, 25, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
