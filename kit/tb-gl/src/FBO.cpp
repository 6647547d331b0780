/*
 * Builds framebuffers with optional colour and depth textures and keeps lists of them that are
 * indexed as a ring. FBO::create rebuilds when the size differs or nothing is made, and drops
 * everything if a texture fails, so a nonzero fboId afterwards means the requested textures were
 * created. FBOList owns its framebuffers and picks one relative to cursor. All GL work needs the
 * owning context current, and unbinding selects framebuffer 0, not whatever was bound before.
 */
#include "tb-gl/FBO.h"

#include <GL/glew.h>

namespace tb::gl {

void FBO::deleteObjects()
{
    colorTex.destroy();
    depthTex.destroy();
    if (fboId)
        glDeleteFramebuffers(1, &fboId);
    // Zero is what create, bind and destroy take as nothing made, and it keeps a second call from
    // deleting the name again.
    fboId = 0;
}

bool FBO::create(int width, int height, int colorFormat, int depthFormat, int target, int levels, int minFilter,
                 int magFilter, bool fixedSampleLocations)
{
    // Same size: nothing to do, as long as there is something made (after
    // destroy there is not) or nothing is asked for.
    if (width == madeWidth && height == madeHeight && (fboId || (width <= 0 && height <= 0)))
        return true;
    deleteObjects();
    // After a 100x100 framebuffer, create(0, 0) frees it, clears the size here and returns false;
    // repeating the call matches the cleared size and returns true.
    madeWidth = madeHeight = 0;
    if (width < 1 || height < 1)
        return false;
    glGenFramebuffers(1, &fboId);
    glBindFramebuffer(GL_FRAMEBUFFER, fboId);
    bool ok = true;
    if (colorFormat) {
        ok = colorTex.create(width, height, colorFormat, 0, 0, nullptr, target, minFilter, magFilter, levels,
                             fixedSampleLocations);
        if (ok) {
            // This attaches level 0 whatever the texture's target is, so one call serves both
            // plain and multisample textures.
            glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colorTex.id, 0);
            const GLenum buffer = GL_COLOR_ATTACHMENT0;
            glDrawBuffers(1, &buffer);
        }
    }
    if (ok && depthFormat) {
        ok = depthTex.create(width, height, depthFormat, 0, 0, nullptr, target, minFilter, magFilter, levels,
                             fixedSampleLocations);
        if (ok)
            glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTex.id, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        deleteObjects();
        return false;
    }
    madeWidth = width;
    madeHeight = height;
    return true;
}

void FBO::destroy()
{
    if (fboId)
        deleteObjects();
}

bool FBO::bind()
{
    if (!fboId)
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, fboId);
    return true;
}

void FBO::unBind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool FBO::bindTex(int unit)
{
    return colorTex.bind(unit);
}

void FBO::unBindTex()
{
    colorTex.unBind();
}

bool FBO::isMS() const
{
    return colorTex.target == GL_TEXTURE_2D_MULTISAMPLE;
}

bool FBOList::create(int count, int width, int height, int colorFormat, int depthFormat, int target, int levels,
                     int minFilter, int magFilter, bool fixedSampleLocations)
{
    // The old list goes before the arguments are checked, so a bad count or size leaves it empty.
    destroy();
    if (count <= 0 || width <= 0 || height <= 0)
        return false;
    for (int i = 0; i < count; ++i) {
        list.push_back(std::make_unique<FBO>());
        list.back()->create(width, height, colorFormat, depthFormat, target, levels, minFilter, magFilter,
                            fixedSampleLocations);
    }
    return true;
}

void FBOList::destroy()
{
    for (auto& f : list)
        f->destroy();
    list.clear();
}

bool FBOList::bind()
{
    FBO* f = getCurrent();
    if (!f)
        return false;
    if (f->fboId)
        glBindFramebuffer(GL_FRAMEBUFFER, f->fboId);
    return true;
}

void FBOList::unbind()
{
    if (!list.empty())
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

FBO* FBOList::getCurrent()
{
    return get(0);
}

FBO* FBOList::get(int offset)
{
    if (list.empty())
        return nullptr;
    const uint64_t n = list.size();
    // Negative offsets become the equivalent forward step. With n = 3, cursor = 1 and offset = -1,
    // off is 3 - 1 = 2 and the index is (1 + 2) % 3 = 0. Widening to int64_t first lets even
    // INT_MIN be negated, and the last modulo also brings a cursor past the end back into range.
    uint64_t off = offset >= 0 ? uint64_t(offset) : n - (uint64_t(-int64_t(offset)) % n);
    return list[size_t((cursor + off) % n)].get();
}

int FBOList::getWidth() const
{
    // Each framebuffer was requested with the same size, so the first one answers for the list.
    return list.empty() ? 0 : list.front()->getWidth();
}

int FBOList::getHeight() const
{
    return list.empty() ? 0 : list.front()->getHeight();
}

glm::ivec2 FBOList::getSize() const
{
    return list.empty() ? glm::ivec2(0) : list.front()->getSize();
}

glm::vec2 FBOList::getSizef() const
{
    return list.empty() ? glm::vec2(0) : list.front()->getSizef();
}

} // namespace tb::gl
