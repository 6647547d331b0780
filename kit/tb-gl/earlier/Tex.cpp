/*
 * Owns OpenGL textures, and framebuffers that render into one such texture. Tex allocates storage
 * in Create and remembers its target, format and size so that Fill can upload again with pixels
 * alone. Binding records the texture unit, which the matching unbind reads back. FBO keeps its
 * colour attachment as a Tex and can bind it for sampling. All of it needs a current OpenGL
 * context.
 */
#include "tb-gl/FBO.h"
#include "tb-gl/Tex.h"

#include <GL/glew.h>

namespace tb::gl {

Tex::Tex() : target(GL_TEXTURE_2D) {}

bool Tex::Create(int w, int h, int internal, int fmt, int typ, void* pixels, int tgt, int minFilter,
                 int magFilter)
{
    // Released before the size check, so a refused size also leaves no texture behind.
    Destroy();
    if (w < 1 || h < 1)
        return false;
    type = typ;
    target = tgt;
    internalFormat = internal;
    format = fmt;
    glGenTextures(1, &id);
    glBindTexture(GLenum(target), id);
    // This storage is immutable: its size and format cannot change later, which is why Create
    // always starts from a new texture name.
    glTexStorage2D(GLenum(target), 1, GLenum(internalFormat), w, h);
    if (pixels)
        glTexSubImage2D(GLenum(target), 0, 0, 0, w, h, GLenum(format), GLenum(type), pixels);
    glTexParameteri(GLenum(target), GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GLenum(target), GL_TEXTURE_MAG_FILTER, magFilter);
    glBindTexture(GLenum(target), 0);
    width = w;
    height = h;
    return true;
}

void Tex::Destroy()
{
    if (id)
        glDeleteTextures(1, &id);
    // A zero id makes a second Destroy do nothing and makes Bind and Fill refuse.
    id = 0;
}

bool Tex::Bind(int unit)
{
    if (!id)
        return false;
    boundUnit = unit;
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GLenum(target), id);
    return true;
}

void Tex::UnBind()
{
    glActiveTexture(GLenum(GL_TEXTURE0 + boundUnit));
    glBindTexture(GLenum(target), 0);
}

// The pixels must match the size, format and type given to Create, as none is passed here. The
// upload goes through unit 0 and leaves that unit active with nothing bound to the target.
bool Tex::Fill(void* pixels)
{
    if (!id || !pixels)
        return false;
    boundUnit = 0;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GLenum(target), id);
    glTexSubImage2D(GLenum(target), 0, 0, 0, width, height, GLenum(format), GLenum(type), pixels);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GLenum(target), 0);
    return true;
}

// Changes whatever texture is bound to the target on the active unit, so Bind has to come first.
void Tex::SetToNearest()
{
    glTexParameteri(GLenum(target), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GLenum(target), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void Tex::SetToLinear()
{
    glTexParameteri(GLenum(target), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GLenum(target), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// --- FBO

bool FBO::Create(int w, int h, int internal, int fmt, int typ, int tgt, int minFilter, int magFilter)
{
    if (w == color.getWidth() && h == color.getHeight())
        return true;
    Destroy();
    if (w < 1 || h < 1)
        return false;
    glGenFramebuffers(1, &id);
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    color.Create(w, h, internal, fmt, typ, nullptr, tgt, minFilter, magFilter);
    // The attachment goes by texture name, so it works although Tex::Create has already unbound
    // the texture; the framebuffer itself must still be bound.
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, color.getID(), 0);
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
    glDrawBuffers(1, buffers);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void FBO::Destroy()
{
    if (!id)
        return;
    color.Destroy();
    glDeleteFramebuffers(1, &id);
    id = 0;
}

bool FBO::Bind()
{
    if (!id)
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    return true;
}

void FBO::UnBind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool FBO::BindTex(int unit)
{
    if (!color.getID())
        return false;
    // The unit is kept in the colour texture, where UnBindTex looks it up.
    color.boundUnit = unit;
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GLenum(color.target), color.getID());
    return true;
}

void FBO::UnBindTex()
{
    glActiveTexture(GLenum(GL_TEXTURE0 + color.boundUnit));
    glBindTexture(GLenum(color.target), 0);
}

} // namespace tb::gl
