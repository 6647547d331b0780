#pragma once
#include <cstdint>
#include <string>

namespace orx {

// What a media handler reports of a file it plays. Zeroed until a handler
// answers, so a probe nobody answered leaves a cue with no size or length.
struct MediaFileInfo {
    int width = 0;
    int height = 0;
    uint8_t bpp = 0;       // stills only
    double duration = 0;   // seconds
    double fps = 0;
    std::string decoder;   // the answering handler's short name
    // Why a handler that knows the file's kind cannot play it (a picture
    // larger than the textures the GL driver takes, a picture of a format
    // the stills do not play, a PNG cut short); the decoder is then empty,
    // and no later handler is asked.
    std::string refusal;
    // Why no handler could look at the file through no fault of the file's
    // (the player holds all the descriptors it may: "Too many open files");
    // the decoder is then empty.
    std::string fault;
};

// Handed to each media handler, and by it to each media object, once per frame.
struct MediaTick {
    double time = 0;          // seconds since the engine's first frame
    double audio_level = 100; // the engine's master audio level in percent
    // Clock seconds (tb::syo::clockSeconds) until which objects that only
    // settle are ticked this frame, after a few at any rate; none: all.
    double settle_until = 1e300;
};

} // namespace orx
