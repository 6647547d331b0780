// GL textures drawn with the fixed-function pipeline, and rings of them.
// Everything here runs on the thread whose GL context (a compatibility
// profile) is current; nothing locks.
#pragma once
#include "tbx.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

inline constexpr uint32_t kGL_TEXTURE_2D = 0x0DE1;
// GL addresses rectangle textures in texels and 2D textures from 0 to 1, so coordinates made for
// one target don't fit the other.
inline constexpr uint32_t kGL_TEXTURE_RECTANGLE = 0x84F5;

// There is no destructor of its own and the fields are plain numbers, so the end of an object does
// not delete its GL texture; that takes a call to Destroy while the context is current. Copying is
// allowed and copies only the GL name, so both objects then refer to one texture, and destroying
// it through one leaves the other with a stale name.
class TBXMM_API CtbxGL_Texture : public tbx {
public:
    CtbxGL_Texture();
    // A constructor returns no status, so ask IsOK afterwards whether there is a texture. Being
    // explicit, it keeps a path string from turning silently into a texture argument.
    explicit CtbxGL_Texture(const char* path);

    int Create(int w, int h, uint32_t tgt, int internalFmt, int pixelFmt, int pixelType, const void* data,
               int topDownFlag);
    void Destroy();
    int CreateFromFile(const char* path, const char* formatName, uint32_t tgt);
    int LoadT2D(const char* path) { return CreateFromFile(path, nullptr, kGL_TEXTURE_2D); }
    static CtbxGL_Texture* wCreate(const char* path, uint32_t tgt);
    // `module` null: the main program.
    int CreateFromResource(uint32_t id, const char* resourceType, void* module, const char* formatName,
                           uint32_t tgt);
    int FillFromBuffer(const void* data);
    int Bind(int textureUnit);
    void UnBind();
    int EnableLinearInterpolation();
    int DisableLinearInterpolation();
    void GetUV(float out[2], float x, float y) const;

    // glGenTextures does not hand out 0, so a zero name can stand for "no texture".
    bool IsOK() const { return name != 0; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

    int Draw();
    int Draw(double r, double g, double b, double a);
    int DrawToRect(double x, double y, double w, double h);
    int DrawTo2DQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
    int DrawPortion2D(double sx0, double sy0, double sx1, double sy1, double dx0, double dy0, double dx1, double dy1,
                      double r, double g, double b, double a);
    int DrawPortion2D_Simple(double sx, double sy, double w, double h, double dx, double dy, double r, double g,
                             double b, double a)
    {
        // Source and destination get the same w and h, so the portion is drawn unscaled. With sx
        // 10, sy 20, w 30, h 40, dx 100 and dy 200, the source corners are (10, 20) and (40, 60),
        // the destination corners (100, 200) and (130, 240).
        return DrawPortion2D(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, r, g, b, a);
    }
    // Takes an origin and a size for each rectangle, where DrawPortion2D takes two opposite
    // corners; mixing the two up compiles without complaint, as every argument is a double.
    int DrawPortion2DRect(double sx, double sy, double sw, double sh, double dx, double dy, double dw, double dh,
                          double r, double g, double b, double a);
    void bqPortion(double sx, double sy, double sw, double sh, double dx, double dy, double dw, double dh);
    int DrawAdjustedToRect(double w, double h, int centreFlag);
    int DrawFillInRect(double w, double h);
    void DrawCentered(double cx, double cy, double z, double r, double g, double b, double a);
    void DrawCenteredEx(double cx, double cy, double z, double scale, double r, double g, double b, double a);
    void QuickDraw(double x, double y, double z, double r, double g, double b, double a);

    int32_t width;
    int32_t height;
    uint32_t target;
    int32_t internalFormat;
    int32_t pixelFormat;
    int32_t pixelType;
    int32_t topDown;
    uint32_t name;
    int32_t unit;

private:
    void zeroFields();
    void begin();
    void end();
    // The t coordinates of the top and bottom edges.
    void edgeT(double& top, double& bottom) const;
    void texRect(double s0, double t0, double s1, double t1, double x0, double y0, double x1, double y1);
};

class TBXMM_API CtbxGL_TextureSet : public tbx {
public:
    CtbxGL_TextureSet();
    ~CtbxGL_TextureSet();
    // A memberwise copy would leave two sets pointing at the same textures array, so copying is
    // barred.
    CtbxGL_TextureSet(const CtbxGL_TextureSet&) = delete;
    CtbxGL_TextureSet& operator=(const CtbxGL_TextureSet&) = delete;

    int Create(int n);
    CtbxGL_Texture* Feed(const void* data, int w, int h, uint32_t tgt, int internalFmt, int pixelFmt, int pixelType);
    CtbxGL_Texture* GetCurrent() const;
    CtbxGL_Texture* GetLast() const;
    // i is a slot of the array, not an age: it does not count back from the newest texture. Both
    // ends are checked, and an index outside the set gives null instead of wrapping round the
    // ring.
    CtbxGL_Texture* Get(int i) const { return i >= 0 && i < count ? textures[i] : nullptr; }
    int CreateFromRVSFile(const char* path, uint32_t tgt, int openMode);
    void Destroy();

    int32_t width, height;
    uint32_t target;
    int32_t internalFormat, pixelFormat, pixelType, topDown;
    CtbxGL_Texture** textures;
    int32_t count;
    int32_t feedCounter;
    int32_t lastIndex;
};
