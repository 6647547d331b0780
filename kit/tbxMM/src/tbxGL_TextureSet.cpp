/*
 * Holds a row of textures that is either fed in rotation or loaded with the frames of a video
 * file, one texture per frame. Create() makes empty textures and Feed() fills them in turn, so a
 * picture is overwritten by the count-th feed after it. GetLast() gives the texture fed last,
 * GetCurrent() the one the next feed will take. The set owns the textures: pointers it hands out
 * end with Destroy(), which both Create() and CreateFromRVSFile() call first.
 */
#include "tbxMM/tbxGL_Texture.h"
#include "KitFail.h"
#include "tbxMM/tbxUVidFile.h"

#include <GL/glew.h>

#include <new>
#include <vector>

namespace {
using tbxmm_internal::kFail;
}

CtbxGL_TextureSet::CtbxGL_TextureSet()
    : tbx("CtbxGL_TextureSet", nullptr), width(0), height(0), target(0), internalFormat(0), pixelFormat(0),
      pixelType(0), topDown(0), textures(nullptr), count(0), feedCounter(0), lastIndex(-1)
{
}

CtbxGL_TextureSet::~CtbxGL_TextureSet()
{
    // GL textures need the context; only the objects go here.
    for (int i = 0; i < count; ++i)
        delete textures[i];
    delete[] textures;
}

// Needs the GL context current, because it releases the GL textures too. Call it before the
// destructor, which frees only the objects.
void CtbxGL_TextureSet::Destroy()
{
    // Entries can be null when CreateFromRVSFile() stopped part of the way.
    for (int i = 0; i < count; ++i)
        if (textures[i]) {
            textures[i]->Destroy();
            delete textures[i];
        }
    delete[] textures;
    textures = nullptr;
    count = 0;
    feedCounter = 0;
    lastIndex = -1;
}

int CtbxGL_TextureSet::Create(int n)
{
    Destroy();
    // Zero or less is not an error: the set is simply left empty, and Feed() then returns null.
    if (n <= 0)
        return 0;
    textures = new CtbxGL_Texture*[static_cast<size_t>(n)];
    for (int i = 0; i < n; ++i)
        textures[i] = new CtbxGL_Texture;
    count = n;
    return 0;
}

CtbxGL_Texture* CtbxGL_TextureSet::Feed(const void* data, int w, int h, uint32_t tgt, int internalFmt, int pixelFmt,
                                        int pixelType_)
{
    if (count <= 0)
        return nullptr;
    // With three textures and feedCounter at 4 the slot is 1.
    const int slot = feedCounter % count;
    CtbxGL_Texture* t = textures[slot];
    if (!t)
        return nullptr;
    lastIndex = slot;
    // The texture is made anew only when size, target or a format differs. A steady stream keeps
    // its storage and replaces just the pixels.
    if (t->width != w || t->height != h || t->target != tgt || t->internalFormat != internalFmt ||
        t->pixelFormat != pixelFmt || t->pixelType != pixelType_)
        t->Create(w, h, tgt, internalFmt, pixelFmt, pixelType_, nullptr, 0);
    // Null data prepares the slot without filling it, yet it still counts as a feed and moves the
    // rotation on.
    if (data)
        t->FillFromBuffer(data);
    ++feedCounter;
    return t;
}

// Once all slots have been fed, this is the oldest picture. In a set just loaded from a file
// feedCounter is 0, so it is frame 0.
CtbxGL_Texture* CtbxGL_TextureSet::GetCurrent() const
{
    return count > 0 ? textures[feedCounter % count] : nullptr;
}

CtbxGL_Texture* CtbxGL_TextureSet::GetLast() const
{
    // lastIndex is -1 until the first Feed(), and loading a file does not set it.
    return count > 0 && lastIndex >= 0 ? textures[lastIndex] : nullptr;
}

int CtbxGL_TextureSet::CreateFromRVSFile(const char* path, uint32_t tgt, int openMode)
{
    Destroy();
    CtbxMM_UVidFile file;
    const char* p = path ? path : "";
    const int t = static_cast<int>(tgt);
    if (file.OpenFromFile(path, openMode) != 0) {
        log(3, "CreateFromRVSFile(%s,%d)", p, t);
        return kFail;
    }
    const etbxMM_UVFILE_ATTR& a = file.attr;
    if (a.frameCount < 1) {
        log(3, "CreateFromRVSFile(%s,%d) / frameCount=%d", p, t, a.frameCount);
        return kFail;
    }
    // The raw buffer holds the largest stored frame, which is what a frame
    // load may write; twice the decoded size is no bound for that.
    if (a.unCompSize <= 0 || a.maxCompSize <= 0) {
        log(3, "CreateFromRVSFile(%s,%d) / OUT OF MEMORY (0)", p, t);
        return kFail;
    }
    std::vector<unsigned char> decoded, raw;
    try {
        decoded.resize(static_cast<size_t>(a.unCompSize));
    } catch (...) {
        log(3, "CreateFromRVSFile(%s,%d) / OUT OF MEMORY (0)", p, t);
        return kFail;
    }
    try {
        raw.resize(static_cast<size_t>(a.maxCompSize));
    } catch (...) {
        log(3, "CreateFromRVSFile(%s,%d) / OUT OF MEMORY (1)", p, t);
        return kFail;
    }
    // The trailing () sets all pointers to null, which Destroy() and the destructor rely on if a
    // later frame fails.
    textures = new (std::nothrow) CtbxGL_Texture*[static_cast<size_t>(a.frameCount)]();
    if (!textures) {
        log(3, "CreateFromRVSFile(%s,%d) / frameTex NULL", p, t);
        return kFail;
    }
    // Set before the loop so that frames already made are found and freed after a failure. They
    // stay in the set until the next Destroy().
    count = a.frameCount;
    for (int i = 0; i < count; ++i) {
        int rawSize = 0;
        // The reported size is checked before decoding, so DecodeFrame() is never told of more
        // bytes than raw holds.
        if (file.handler->LoadRawFrame(file.handle, raw.data(), i, &rawSize) != 0 || rawSize <= 0 ||
            rawSize > a.maxCompSize) {
            log(3, "CreateFromRVSFile(%s,%d) / CANNOT LOAD FRAME %d", p, t, i);
            return kFail;
        }
        if (file.handler->DecodeFrame(file.handle, decoded.data(), raw.data(), rawSize, nullptr) != 0) {
            log(3, "CreateFromRVSFile(%s,%d) / CANNOT DECODE FRAME %d", p, t, i);
            return kFail;
        }
        auto* tex = new CtbxGL_Texture;
        textures[i] = tex;
        int r = 0;
        if (a.bpp == 32)
            r = tex->Create(a.width, a.height, tgt, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, decoded.data(), 1);
        else if (a.bpp == 24)
            r = tex->Create(a.width, a.height, tgt, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, decoded.data(), 1);
        if (r != 0) {
            log(3, "CreateFromRVSFile(%s,%d) / CANNOT CREATE TEXTURE FOR FRAME %d", p, t, i);
            return kFail;
        }
        // The set describes itself by the frame loaded last; all frames are created with the same
        // size and target.
        width = tex->width, height = tex->height, target = tex->target;
        internalFormat = tex->internalFormat, pixelFormat = tex->pixelFormat, pixelType = tex->pixelType;
        topDown = tex->topDown;
    }
    return 0;
}
