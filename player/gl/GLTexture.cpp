/*
 * Creates, fills and frees a texture, and a framebuffer that draws into one. A texture's storage
 * is immutable, so a new size means a new GL name: Create and Resize release what they hold before
 * making anew, and a refused size therefore leaves nothing behind. Release sets names and sizes
 * back to zero, which later calls test to see whether there is anything to fill, keep or delete.
 */
#include "gl/GLTexture.h"

#include <GL/glew.h>

namespace orx {

bool GLTexture::Create(int w, int h, unsigned internalFormat, unsigned pixelFormat, const void* pixels)
{
    release();
    if (w <= 0 || h <= 0)
        return false;
    format = pixelFormat;
    target = GL_TEXTURE_2D;
    internal_format = internalFormat;
    type = GL_UNSIGNED_BYTE;

    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, w, h);
    if (pixels)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, pixelFormat, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The player's context is a core one, which has no GL_CLAMP; clamping
    // to the edge keeps the picture's border from bleeding across.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    width = w;
    height = h;
    return true;
}

bool GLTexture::uploadRows(int y, int rows, const void* pixels, int rowLength)
{
    // Compared with height - y because y + rows could overflow. With height 100 and y 90, ten rows
    // pass and eleven are refused.
    if (!name || !pixels || y < 0 || rows <= 0 || rows > height - y || (rowLength != 0 && rowLength < width))
        return false;
    // Rows are tightly packed; GL's default takes them as starting on four
    // bytes, which skews every picture whose row is not a multiple of that.
    GLint alignment = 4;
    // Unpack settings belong to the context, not to the texture, so they are read here and put
    // back after the upload for other uploads to find unchanged.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    GLint length = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, format, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return true;
}

void GLTexture::release()
{
    if (name)
        glDeleteTextures(1, &name);
    name = 0;
    width = 0;
    height = 0;
}

bool GLFrameBuffer::Resize(int w, int h)
{
    if (fbo && w == texture.width && h == texture.height)
        return true;
    release();
    if (w <= 0 || h <= 0)
        return false;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    texture.Create(w, h, GL_RGBA8, GL_RGBA, nullptr);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.name, 0);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    // Making a new framebuffer leaves the default one bound, whatever was bound before; the early
    // return for an unchanged size leaves the binding alone.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void GLFrameBuffer::release()
{
    texture.release();
    if (fbo)
        glDeleteFramebuffers(1, &fbo);
    fbo = 0;
}

} // namespace orx
