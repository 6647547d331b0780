// Three small 2D tools: a blurred copy of a framebuffer rectangle, system-
// font text rendered into a texture, and the images of a folder as
// textures. GL thread only.
#pragma once
#include "tbx.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbxMM/tbxGL_Texture.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

class TBXMM_API CtbxGL_Blur : public tbx {
public:
    CtbxGL_Blur();
    int glCreate(int width, int height);
    // srcY counts from the top of a frame of frameHeight rows.
    int glApply(int x, int y, int srcX, int srcY, int width, int height, double alpha, int unused, int frameHeight,
                int radius, int border, double gain);

    CtbxGL_Texture texture;
    uint32_t program;
};

// Compared as a whole to tell whether the text must be rendered again.
struct etbxGL_DIBTEXT_SETTINGS {
    char face[256];
    int32_t size;
    int32_t bold;
    int32_t italic;
    int32_t oversample;
    int32_t downsample;
    int32_t width;
    int32_t height;
    int32_t alignment;  // 0 left, 1 centred, 2 right, 3 justified
};
static_assert(sizeof(etbxGL_DIBTEXT_SETTINGS) == 288, "the settings block is 288 bytes");

constexpr int tbxDIBTEXT_BUFFER = 15120;

class TBXMM_API CtbxGL_DibText : public tbx {
public:
    CtbxGL_DibText();
    ~CtbxGL_DibText() override;

    // Face names longer than 255 characters are cut.
    int Create(const char* face, int size, int bold, int italic, int oversample, int downsample);
    // Texts longer than the buffer are cut.
    int SetText(int width, int height, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int Draw(double r, double g, double b, double a);
    int GetWidth() const;
    int GetHeight() const;

    etbxGL_DIBTEXT_SETTINGS settings;
    etbxGL_DIBTEXT_SETTINGS lastSettings;
    CtbxGL_Texture texture;
    char* lastText;
    char* newText;
    int renderCount;  // renderings so far

private:
    int render();
};

class TBXMM_API CtbxGL_FolderTexSet : public tbx {
public:
    CtbxGL_FolderTexSet();
    ~CtbxGL_FolderTexSet() override;
    // Null folder: the current one.
    int Create(const char* folder, uint32_t target);
    int Destroy();
    CtbxGL_Texture* GetRandom();
    CtbxGL_Texture* Get(int i);
    int GetCount() const { return static_cast<int>(textures.count); }

    CstmLinearArray textures;
};
