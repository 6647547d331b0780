/*
 * Plays video frames as GL textures, picked by index, by time or by a running clock. Open sizes
 * the buffers and creates the shared texture; upload then reads a stored frame, decodes it if its
 * compression needs that, and hands it to a texture. Without preloading, frames take turns in the
 * one shared texture, so a returned pointer shows whatever was loaded last. With preloading, each
 * frame has its own texture and the getters just look it up.
 */
#include "tbxMM/tbxGL_SimpleUVid.h"
#include "KitFail.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <strings.h>

namespace {

using tbxmm_internal::kFail;

} // namespace

CtbxGL_SimpleUVid::CtbxGL_SimpleUVid()
    : frameCount(0), currentFrame(-1), rawBuffer(nullptr), decodeBuffer(nullptr), width(0), height(0), sound(nullptr),
      startTime(0), playing(0), ended(0), preloaded(nullptr)
{
    settype("CtbxGL_SimpleUVid");
}

CtbxGL_SimpleUVid::CtbxGL_SimpleUVid(char* path, int mode, int preload, int target) : CtbxGL_SimpleUVid()
{
    Open(path, mode, preload, target);
}

CtbxGL_SimpleUVid::~CtbxGL_SimpleUVid()
{
    file.Close();
}

// Allocates storage without pixels, in the channel layout of the file's frames: 24 bits as BGR,
// anything else as BGRA. It reads width and height, so Open must have set them.
int CtbxGL_SimpleUVid::createLike(CtbxGL_Texture& t, int target)
{
    const bool rgb = file.Getbpp() == 24;
    return t.Create(width, height, static_cast<uint32_t>(target), rgb ? GL_RGB : GL_RGBA, rgb ? GL_BGR : GL_BGRA,
                    GL_UNSIGNED_BYTE, nullptr, 0);
}

int CtbxGL_SimpleUVid::Open(char* path, int mode, int preload, int target)
{
    Close();
    if (file.OpenFromFile(path, mode) != 0)
        return kFail;
    width = file.GetWidth();
    height = file.GetHeight();
    appmsg("%dx%d", width, height);
    frameCount = file.GetFrameCount();
    currentFrame = -1;
    target_ = target;
    createLike(texture, target);
    // A stored frame may be larger than a decoded one (headers, poor
    // compression), and a decoded one larger than width x height x 4 never:
    // each buffer is sized by what goes into it.
    rawSize_ = static_cast<uint64_t>(std::max(file.GetMaxCompSize(), 1));
    // The product is worked out in 64 bits so that large frames do not overflow an int; 1920x1080
    // needs 8294400 bytes.
    decodeSize_ = std::max<uint64_t>(static_cast<uint64_t>(std::max(file.GetUnCompSize(), 0)),
                                     static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
    rawBuffer = std::malloc(rawSize_);
    // malloc(0) may return null, which the check below would take for a failure, hence at least
    // one byte.
    decodeBuffer = std::malloc(std::max<uint64_t>(decodeSize_, 1));
    if (!rawBuffer || !decodeBuffer) {
        Close();
        return kFail;
    }
    if (!preload)
        return 0;
    // The trailing () nulls the pointers, which Close tests one by one. If the array cannot be
    // allocated, Open still succeeds and frames are loaded on demand.
    preloaded = new (std::nothrow) CtbxGL_Texture*[static_cast<size_t>(std::max(frameCount, 0))]();
    for (int i = 0; preloaded && i < frameCount; ++i) {
        preloaded[i] = new CtbxGL_Texture;
        createLike(*preloaded[i], target);
        upload(i, *preloaded[i]);
        preloaded[i]->topDown = 1;
    }
    return 0;
}

// Also drops the sound pointer without deleting it. Open starts with this call, so a sound has to
// be set after Open.
void CtbxGL_SimpleUVid::Close()
{
    file.Close();
    std::free(rawBuffer);
    std::free(decodeBuffer);
    rawBuffer = decodeBuffer = nullptr;
    rawSize_ = decodeSize_ = 0;
    if (preloaded) {
        for (int i = 0; i < frameCount; ++i)
            if (preloaded[i]) {
                preloaded[i]->Destroy();
                delete preloaded[i];
            }
        delete[] preloaded;
        preloaded = nullptr;
    }
    // Cleared after the loop above, which needs the count to find the preloaded textures.
    frameCount = 0;
    currentFrame = -1;
    sound = nullptr;
    playing = ended = 0;
    texture.Destroy();
}

// Takes one of three ways by compression: stored bytes go straight to GL as BPTC, or are decoded
// to BPTC first, or are decoded to plain pixels for FillFromBuffer. Both buffers are shared, so
// each call overwrites the previous frame's bytes.
int CtbxGL_SimpleUVid::upload(int index, CtbxGL_Texture& t)
{
    if (!file.handler || !rawBuffer || !decodeBuffer)
        return kFail;
    int rawSize = 0;
    if (file.handler->LoadRawFrame(file.handle, rawBuffer, index, &rawSize) != 0 || rawSize <= 0 ||
        static_cast<uint64_t>(rawSize) > rawSize_)
        return kFail;
    const auto uploadBPTC = [&](const void* data, int size) {
        if (t.Bind(0) != 0)
            return kFail;
        // Replaces the storage made by createLike with compressed storage. It names GL_TEXTURE_2D
        // outright, so t must have been created with that target.
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_BPTC_UNORM, width, height, 0, size, data);
        t.UnBind();
        return 0;
    };
    int r;
    if (::strcasecmp(file.attr.compression, "GL:BPTC") == 0) {
        r = uploadBPTC(rawBuffer, rawSize);
    } else {
        int decoded = 0;
        r = file.handler->DecodeFrame(file.handle, decodeBuffer, rawBuffer, rawSize, &decoded);
        if (r == 0)
            r = ::strcasecmp(file.attr.compression, "CGL:BPTC") == 0 ? uploadBPTC(decodeBuffer, decoded)
                                                                       : t.FillFromBuffer(decodeBuffer);
    }
    t.topDown = 1;
    return r == 0 ? 0 : kFail;
}

int CtbxGL_SimpleUVid::LoadFrame(int index)
{
    if (index < 0 || index >= frameCount)
        return kFail;
    // The shared texture already holds this frame, or the frames have textures of their own, so
    // there is nothing to upload.
    if (index == currentFrame || preloaded)
        return 0;
    upload(index, texture);
    currentFrame = index;
    return 0;
}

// clamp wins over loop and caps just the upper end; loop turns 130 of 100 frames into 30. An index
// still out of range gives null when preloaded, and otherwise the shared texture as it was.
CtbxGL_Texture* CtbxGL_SimpleUVid::frameTexture(int index, int loop, int clamp)
{
    if (frameCount <= 0)
        return nullptr;
    if (clamp) {
        index = std::min(index, frameCount - 1);
    } else if (loop) {
        index %= frameCount;
    }
    if (preloaded)
        return index >= 0 && index < frameCount ? preloaded[index] : nullptr;
    LoadFrame(index);
    return &texture;
}

CtbxGL_Texture* CtbxGL_SimpleUVid::GetFrame(int index, int loop, int clamp)
{
    return frameTexture(index, loop, clamp);
}

// The frame index for a time; INT_MIN when there is none (no positive
// frame rate to loop over).
int CtbxGL_SimpleUVid::pickByTime(double seconds, int loop, int clamp) const
{
    const double fps = file.GetFPS();
    const auto toInt = [](double v) {
        // INT_MIN is kept for "no frame", so real values stop one above it. The clamp comes before
        // the cast because casting a double outside int's range is undefined.
        return !(v == v) ? INT_MIN : static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN + 1), static_cast<double>(INT_MAX)));
    };
    if (clamp)
        return std::min(frameCount - 1, toInt(std::trunc(fps * seconds)));
    if (loop) {
        if (!(fps > 0) || !file.handler || frameCount <= 0)
            return INT_MIN;
        // 100 frames at 25 fps last 4 s, so 9.5 s wraps to 1.5 s, 37.5 frames, and gives frame 37.
        // The modulo below catches a product rounded up to frameCount.
        const int i = toInt(std::trunc(std::fmod(seconds, frameCount / fps) * fps));
        return i % frameCount;
    }
    return toInt(std::trunc(fps * seconds));
}

CtbxGL_Texture* CtbxGL_SimpleUVid::GetFrameByTime(double seconds, int loop, int clamp)
{
    const int i = pickByTime(seconds, loop, clamp);
    return i == INT_MIN ? nullptr : frameTexture(i, loop, clamp);
}

bool CtbxGL_SimpleUVid::DrawFrame(int index, int loop, int clamp, double r, double g, double b, double a)
{
    CtbxGL_Texture* t = GetFrame(index, loop, clamp);
    return t && t->Draw(r, g, b, a) == 0;
}

bool CtbxGL_SimpleUVid::DrawFrameByTime(double seconds, int loop, int clamp, double r, double g, double b, double a)
{
    CtbxGL_Texture* t = GetFrameByTime(seconds, loop, clamp);
    return t && t->Draw(r, g, b, a) == 0;
}

CtbxGL_Texture* CtbxGL_SimpleUVid::GetPLTex(int index)
{
    return preloaded && index >= 0 && index < frameCount ? preloaded[index] : nullptr;
}

// The new texture belongs to the caller. It is returned even if the upload fails, and the shared
// texture and currentFrame stay untouched.
CtbxGL_Texture* CtbxGL_SimpleUVid::CreateExternalTexture(int index, int target)
{
    if (index < 0 || index >= frameCount)
        return nullptr;
    auto* t = new CtbxGL_Texture;
    createLike(*t, target);
    upload(index, *t);
    return t;
}

double CtbxGL_SimpleUVid::GetVideoDuration() const
{
    const double fps = file.GetFPS();
    return file.handler && fps > 0 && file.GetFrameCount() > 0 ? file.GetFrameCount() / fps : 0;
}

// Starts from the first frame, also when already playing, because the clock restarts here; Stop
// keeps no position to resume from.
int CtbxGL_SimpleUVid::Play()
{
    if (playing && sound)
        sound->Stop();
    if (playing)
        ended = 1;
    startTime = appGetTime();
    playing = 1;
    ended = 0;
    if (sound && sound->isReady())
        sound->Play(0);
    return 0;
}

int CtbxGL_SimpleUVid::Stop()
{
    if (sound)
        sound->Stop();
    playing = 0;
    ended = 1;
    return 0;
}

int CtbxGL_SimpleUVid::Draw(double alpha)
{
    if (!playing)
        return 0;
    // Elapsed seconds times the frame rate: 2.5 s at 25 fps gives frame 62. Slow callers skip
    // frames instead of falling behind. The value stays a double until it is known to be below
    // frameCount, so a long wait cannot overflow the cast.
    const double frame = std::trunc((appGetTime() - startTime) * file.GetFPS());
    if (frame < frameCount) {
        LoadFrame(static_cast<int>(frame));
        texture.Draw(1, 1, 1, alpha);
    } else {
        if (sound)
            sound->Stop();
        playing = 0;
        ended = 1;
    }
    return 0;
}
