/*
 * Compiles the compute programs, creates the textures and input buffer of a decoder, and runs the
 * two passes over an uploaded payload. A frame enters at DecodeGPUStep, which compares its layout
 * with the allocated sizes, copies the payload into a buffer texture and hands over to
 * DecompressInShader. The passes communicate through the bitfield texture: the first writes it and
 * the second reads it, so the dispatch order and the barrier between them matter. A build that
 * fails leaves its program name 0, and ready() then keeps the decoder from drawing.
 */
#include "orx/notchlc/NotchLCGPU.h"

#include "NotchLCShaders.h"

#include <cstdio>
#include <string>
#include <vector>

namespace mh::notchlc {

namespace {

// The code is passed twice, once as int and once as unsigned, so the format must hold one %d and
// one %x in that order.
std::string glCodeText(const char* format, GLenum code)
{
    char text[160];
    std::snprintf(text, sizeof text, format, int(code), unsigned(code));
    return text;
}

// Returns 0 after logging when compiling, linking or validating fails; the objects made up to then
// are deleted first.
GLuint compileComputeProgram(const char* stage, bool alpha, const Log& error)
{
    // GLSL wants #version ahead of the other statements, and WITH_ALPHA must be defined before the
    // stage text that tests it, so the pieces are joined in this order.
    const std::string source = std::string("#version 430\n") + (alpha ? "#define WITH_ALPHA\n" : "") +
                               shaders::common + stage;
    const char* text = source.c_str();
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    auto infoLog = [](GLuint object, bool program) {
        GLint length = 0;
        program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        // At least one zeroed char, so that data() is a terminated string even when the driver
        // reports a log length of 0.
        std::vector<char> log(std::max(length, 1));
        program ? glGetProgramInfoLog(object, length, nullptr, log.data())
                : glGetShaderInfoLog(object, length, nullptr, log.data());
        return std::string(log.data());
    };
    if (!ok) {
        error("Failed to compile shader. " + infoLog(shader, false));
        glDeleteShader(shader);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // The linked program keeps its own executable, so the shader can go here, before the link
    // status is looked at, for both outcomes.
    glDetachShader(program, shader);
    glDeleteShader(shader);
    if (!ok) {
        error("Failed to link program. " + infoLog(program, true));
        glDeleteProgram(program);
        return 0;
    }
    glValidateProgram(program);
    glGetProgramiv(program, GL_VALIDATE_STATUS, &ok);
    if (!ok) {
        error("Failed to validate program. " + infoLog(program, true));
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

} // namespace

NotchLCPrograms::NotchLCPrograms(const Log& log)
{
    // Calling an empty std::function throws, so the builds get a wrapper that drops the text when
    // no log was given.
    const Log say = [&log](const std::string& text) {
        if (log)
            log(text);
    };
    read_rows = compileComputeProgram(shaders::readRows, false, say);
    decode = compileComputeProgram(shaders::decodeBlocks, false, say);
    // The same stage with WITH_ALPHA defined.
    decode_alpha = compileComputeProgram(shaders::decodeBlocks, true, say);
    if (const GLenum e = glGetError(); e != GL_NO_ERROR)
        say(glCodeText("OpenGL error while initialising decompressor. (%d,%x)", e));
}

NotchLCPrograms::~NotchLCPrograms()
{
    // A program that failed to build is 0 and is skipped, so nothing is called on GL when none was
    // built.
    for (GLuint p : {decode_alpha, decode, read_rows})
        if (p)
            glDeleteProgram(p);
}

NotchLCDecompressorGPU_OpenGL::NotchLCDecompressorGPU_OpenGL(std::shared_ptr<const NotchLCPrograms> programs, int w,
                                                             int h, Log log)
    : log_(std::move(log)), programs_(std::move(programs))
{
    // The result is not needed here: a failure at either of the first two checks leaves
    // input_texture 0, and ready() tests that.
    InitTextures(w, h);
}

// log is copied into both arguments rather than moved, because the order in which arguments are
// evaluated is not fixed and the program build reads it too.
NotchLCDecompressorGPU_OpenGL::NotchLCDecompressorGPU_OpenGL(int w, int h, Log log)
    : NotchLCDecompressorGPU_OpenGL(std::make_shared<NotchLCPrograms>(log), w, h, log)
{
}

// GL ignores the name 0, so a half-initialised decoder can be destroyed as well. programs_ is
// released after this body; the last owner then deletes the programs, which also needs the context
// current.
NotchLCDecompressorGPU_OpenGL::~NotchLCDecompressorGPU_OpenGL()
{
    const GLuint textures[] = {bitfield_texture, output_texture, input_texture};
    glDeleteTextures(3, textures);
    glDeleteBuffers(1, &input_buffer);
}

bool NotchLCDecompressorGPU_OpenGL::ready() const
{
    return programs_ && programs_->ready() && bitfield_texture && output_texture && input_texture;
}

void NotchLCDecompressorGPU_OpenGL::error(const std::string& text) const
{
    if (log_)
        log_(text);
}

// Takes one pending error off the GL state. An error left behind by earlier GL calls on this
// context is therefore reported here too, under this format.
bool NotchLCDecompressorGPU_OpenGL::glFailed(const char* format) const
{
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR)
        return false;
    error(glCodeText(format, e));
    return true;
}

bool NotchLCDecompressorGPU_OpenGL::InitTextures(int w, int h)
{
    width = w;
    height = h;
    // Rounded up to whole 4x4 blocks as layoutFor does: 1920x1080 gives 480x270 texels, a height
    // of 1082 gives 271 rows. Each texel holds the 64 bits a luma block can take at most.
    const GLsizei bx = (w + 3) / 4, by = (h + 3) / 4;
    glGenTextures(1, &bitfield_texture);
    glBindTexture(GL_TEXTURE_2D, bitfield_texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RG32UI, bx, by);
    if (glFailed("OpenGL error while initialising textures. (1). (%d,%x)"))
        return false;
    glGenTextures(1, &output_texture);
    glBindTexture(GL_TEXTURE_2D, output_texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // With the default repeat mode, linear filtering at the border would blend in pixels of the
    // opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glFailed("OpenGL error while initialising textures. (2). (%d,%x)"))
        return false;
    glGenBuffers(1, &input_buffer);
    glBindBuffer(GL_TEXTURE_BUFFER, input_buffer);
    // Four bytes per pixel, 8294400 for 1920x1080. DecodeGPUStep refuses payloads above this same
    // figure, so the two expressions must change together.
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(w) * h * 4, nullptr, GL_DYNAMIC_DRAW);
    glGenTextures(1, &input_texture);
    glBindTexture(GL_TEXTURE_BUFFER, input_texture);
    // Seen as R32UI, texel i of the buffer is payload word i, which lets the shaders use the word
    // offsets of Layout directly as indices.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, input_buffer);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    return !glFailed("OpenGL error while initialising textures. (%d,%x)");
}

bool NotchLCDecompressorGPU_OpenGL::DecodeGPUStep(const std::uint8_t* payload, const Layout& layout)
{
    if (!ready())
        return false;
    // The layout is the file's word: a frame of another size would make the
    // passes index past the textures, one larger than the buffer would not
    // upload.
    if (int(layout.width) != width || int(layout.height) != height) {
        error("NotchLC frame of " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
              " in a decoder of " + std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    if (layout.uploadBytes > std::size_t(width) * height * 4) {
        error("NotchLC payload of " + std::to_string(layout.uploadBytes) + " bytes exceeds the input buffer");
        return false;
    }
    // The units 0, 1 and 2 and their formats must match the binding and layout qualifiers in the
    // shaders' common part.
    glBindImageTexture(0, bitfield_texture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RG32UI);
    glBindImageTexture(1, output_texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glBindImageTexture(2, input_texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindBuffer(GL_TEXTURE_BUFFER, input_buffer);
    // Overwrites just the first uploadBytes bytes; what lies behind them is left from earlier
    // frames or undefined.
    glBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(layout.uploadBytes), payload);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    if (glFailed("OpenGL error in NotchLCDecompressorGPU_OpenGL::DecodeGPUStep. (%d,%x)"))
        return false;
    return DecompressInShader(layout);
}

bool NotchLCDecompressorGPU_OpenGL::DecompressInShader(const Layout& l)
{
    auto uniforms = [&](GLuint program) {
        // One list serves all programs: a uniform a stage does not use has location -1, and GL
        // ignores a value set there.
        const std::pair<const char*, GLuint> values[] = {
            {"NumBlocksX", l.numBlocksX},
            {"NumBlocksY", l.numBlocksY},
            {"NumChromaBlocksX", l.numChromaBlocksX},
            {"NumChromaBlocksY", l.numChromaBlocksY},
            {"LumaRowDataOffset", l.lumaRowDataOffset},
            {"LumaControlDataOffset", l.lumaControlDataOffset},
            {"ChromaDataOffset", l.chromaDataOffset},
            {"ChromaOffsetDataOffset", l.chromaOffsetDataOffset},
            {"AlphaControlWordOffset", l.alphaControlWordOffset},
            {"OutputArrangement", 0},
        };
        for (const auto& [name, value] : values)
            glProgramUniform1ui(program, glGetUniformLocation(program, name), value);
    };
    const NotchLCPrograms& p = *programs_;
    glUseProgram(p.read_rows);
    uniforms(p.read_rows);
    // One invocation per row of blocks, 64 to a group, rounded up. 270 rows take (270 + 63) / 64 =
    // 5 groups, and the 50 invocations beyond the last row return at once.
    glDispatchCompute((l.numBlocksY + 63) / 64, 1, 1);
    // The second pass loads the texels just stored; without the barrier it could see old values.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    const GLuint second = l.alpha ? p.decode_alpha : p.decode;
    glUseProgram(second);
    uniforms(second);
    // A group covers one 16x16 chroma block: 8x8 invocations of 2x2 pixels. 1920x1080 takes 120x68
    // groups, which reach row 1087; image stores outside the texture are discarded.
    glDispatchCompute(l.numChromaBlocksX, l.numChromaBlocksY, 1);
    // Makes the picture visible to later image access, to sampling and to texture transfer calls.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    glUseProgram(0);
    return !glFailed("OpenGL error in NotchLCDecompressorGPU_OpenGL::DecompressInShader. (%d,%x)");
}

} // namespace mh::notchlc
