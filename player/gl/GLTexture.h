// The two small GL wrappers the media kinds and the engine's composition
// share. Every operation runs on the GL thread with the context current;
// nothing is released by a destructor, since a destructor may run without
// that context.
#pragma once

namespace orx {

// A 2D texture of one level with immutable storage, 8 bits per channel.
struct GLTexture {
    unsigned name = 0;            // GL texture name, 0 for none
    int width = 0;
    int height = 0;
    unsigned target = 0;          // GL_TEXTURE_2D once created
    unsigned internal_format = 0;
    unsigned format = 0;
    unsigned type = 0;            // GL_UNSIGNED_BYTE once created

    // Replaces the texture held; `pixels` (may be null) are rows of `format`
    // bytes. False, with no texture left, for a size that is not positive.
    bool Create(int w, int h, unsigned internalFormat, unsigned pixelFormat, const void* pixels);
    // Fills rows [y, y + rows) from `pixels`: rows of the format given to
    // Create, each `rowLength` pixels apart (0: the texture's width, tightly
    // packed). False without a texture or for rows outside it.
    bool uploadRows(int y, int rows, const void* pixels, int rowLength = 0);
    void release();
};

// A framebuffer with one RGBA8 colour texture.
struct GLFrameBuffer {
    unsigned fbo = 0; // GL framebuffer name, 0 for none
    GLTexture texture;

    // Keeps the framebuffer when it has that size already; otherwise makes
    // a new one. False, with none left, for a size that is not positive.
    bool Resize(int w, int h);
    void release();
};

} // namespace orx
