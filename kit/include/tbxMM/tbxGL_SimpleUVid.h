// A video file shown as GL textures on the calling GL thread: frames read
// and decoded on demand into one texture, or all preloaded; "GL:BPTC"
// frames go to the GPU as stored. Plays by the wall clock with an optional
// sound.
#pragma once
#include "tbx.h"
#include "tbxMM/stxAudio.h"
#include "tbxMM/tbxGL_Texture.h"
#include "tbxMM/tbxMM_api.h"
#include "tbxMM/tbxUVidFile.h"

#include <cstdint>

class TBXMM_API CtbxGL_SimpleUVid : public tbx {
public:
    CtbxGL_SimpleUVid();
    CtbxGL_SimpleUVid(char* path, int mode, int preload, int target);
    ~CtbxGL_SimpleUVid();
    CtbxGL_SimpleUVid(const CtbxGL_SimpleUVid&) = delete;
    CtbxGL_SimpleUVid& operator=(const CtbxGL_SimpleUVid&) = delete;

    int Open(char* path, int mode, int preload, int target);
    void Close();
    int LoadFrame(int index);
    int Play();
    int Stop();
    int Draw(double alpha);
    CtbxGL_Texture* GetFrame(int index, int loop, int clamp);
    CtbxGL_Texture* GetFrameByTime(double seconds, int loop, int clamp);
    bool DrawFrame(int index, int loop, int clamp, double r, double g, double b, double a);
    bool DrawFrameByTime(double seconds, int loop, int clamp, double r, double g, double b, double a);
    CtbxGL_Texture* GetPLTex(int index);
    // Null for an index outside the file.
    CtbxGL_Texture* CreateExternalTexture(int index, int target);
    double GetVideoDuration() const;
    int GetFrameCount() const { return file.GetFrameCount(); }
    int GetWidth() const { return file.GetWidth(); }
    int GetHeight() const { return file.GetHeight(); }
    double GetFPS() const { return file.GetFPS(); }
    int isPlaying() const { return playing & 1; }
    int isEnded() const { return ended != 0; }

    CtbxMM_UVidFile file;
    int32_t frameCount;
    int32_t currentFrame;
    CtbxGL_Texture texture;
    void* rawBuffer;     // the largest stored frame
    void* decodeBuffer;  // one decoded frame
    int32_t width;
    int32_t height;
    CstxSimpleAudio* sound;  // the owner's
    double startTime;
    int32_t playing;
    int32_t ended;
    CtbxGL_Texture** preloaded;

private:
    int createLike(CtbxGL_Texture& t, int target);
    int upload(int index, CtbxGL_Texture& t);
    int pickByTime(double seconds, int loop, int clamp) const;
    CtbxGL_Texture* frameTexture(int index, int loop, int clamp);
    uint64_t rawSize_ = 0;
    uint64_t decodeSize_ = 0;
    int32_t target_ = kGL_TEXTURE_2D;
};
