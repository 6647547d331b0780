// Rebuilds the RGBA picture of a checked NotchLC payload on the GPU with
// two compute passes: the first turns each row of luma blocks' bit stream
// into one 64-bit texel per block, the second decodes luma, chroma and
// alpha per 2x2 pixels into the output texture.
//
// Every call needs a current GL 4.3 (or later) context; the object is made
// and deleted with that context current. Failures go to the log function,
// never to a dialog: the GL thread must not wait on anyone.
#pragma once

#include "orx/notchlc/notchlc.h"

#include <GL/glew.h>

#include <functional>
#include <string>

namespace mh::notchlc {

class NotchLCDecompressorGPU_OpenGL {
public:
    using Log = std::function<void(const std::string&)>;

    // Builds the three programs and the textures for width x height.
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

    // RGBA8, width x height; keeps the last decoded picture.
    GLuint outputTexture() const { return output_texture; }

private:
    bool InitTextures(int w, int h);
    GLuint compileComputeProgram(const char* stage);
    bool DecompressInShader(const Layout& layout);
    void error(const std::string& text) const;
    bool glFailed(const char* what) const;

    Log log_;
    int width = 1, height = 1;
    GLuint decode_alpha = 0, decode = 0, read_rows = 0;
    GLuint bitfield_texture = 0, output_texture = 0, input_buffer = 0, input_texture = 0;
};

} // namespace mh::notchlc
