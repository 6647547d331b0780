// Rebuilds the RGBA picture of a checked NotchLC payload on the GPU with
// two compute passes: the first turns each row of luma blocks' bit stream
// into one 64-bit texel per block, the second decodes luma, chroma and
// alpha per 2x2 pixels into the output texture.
//
// Every call needs a current GL 4.3 (or later) context; the objects are made
// and deleted with that context current. Failures go to the log function,
// never to a dialog: the GL thread must not wait on anyone.
//
// The programs do not depend on the picture: a process builds them once and
// every decoder of its context shares them, so that a decoder costs only
// its textures, made when a clip is about to show.
#pragma once

#include "orx/notchlc/notchlc.h"

#include <GL/glew.h>

#include <functional>
#include <memory>
#include <string>

namespace mh::notchlc {

using Log = std::function<void(const std::string&)>;

// The three compute programs of the two passes.
class NotchLCPrograms {
public:
    explicit NotchLCPrograms(const Log& log);
    ~NotchLCPrograms();
    NotchLCPrograms(const NotchLCPrograms&) = delete;
    NotchLCPrograms& operator=(const NotchLCPrograms&) = delete;

    // True when all three built.
    bool ready() const { return read_rows && decode && decode_alpha; }

    GLuint read_rows = 0, decode = 0, decode_alpha = 0;
};

class NotchLCDecompressorGPU_OpenGL {
public:
    using Log = notchlc::Log;

    // The textures for width x height, decoding with `programs`.
    NotchLCDecompressorGPU_OpenGL(std::shared_ptr<const NotchLCPrograms> programs, int width, int height, Log log);
    // Builds programs of its own as well.
    NotchLCDecompressorGPU_OpenGL(int width, int height, Log log);
    ~NotchLCDecompressorGPU_OpenGL();
    NotchLCDecompressorGPU_OpenGL(const NotchLCDecompressorGPU_OpenGL&) = delete;
    NotchLCDecompressorGPU_OpenGL& operator=(const NotchLCDecompressorGPU_OpenGL&) = delete;

    // True when the programs built and the textures exist.
    bool ready() const;

    // Uploads a payload that passed checkFrame (its `layout`) and decodes it
    // into outputTexture(). A frame of another size than the textures, or
    // larger than the input buffer, is refused without touching the GPU.
    bool DecodeGPUStep(const std::uint8_t* payload, const Layout& layout);

    // The programs it decodes with.
    const NotchLCPrograms* programs() const { return programs_.get(); }

    // RGBA8, width x height; keeps the last decoded picture.
    GLuint outputTexture() const { return output_texture; }

private:
    bool InitTextures(int w, int h);
    bool DecompressInShader(const Layout& layout);
    void error(const std::string& text) const;
    bool glFailed(const char* what) const;

    Log log_;
    std::shared_ptr<const NotchLCPrograms> programs_;
    int width = 1, height = 1;
    GLuint bitfield_texture = 0, output_texture = 0, input_buffer = 0, input_texture = 0;
};

} // namespace mh::notchlc
