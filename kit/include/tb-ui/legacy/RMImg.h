// Image parts of the older resource manager and the named sets that group
// them. Parts draw with immediate-mode GL at the current model-view origin
// (x right, y down, one unit per texture pixel); a part whose source image
// has no texture yet draws nothing.
#pragma once
#include "tb-ui/legacy/RMBase.h"

namespace tbui {

class TBUI_API RMImg : public Cmc {
    TBUI_RM_MANAGED(RMImg)
public:
    RMImg() = default;
    RMImg(int id, RMCImg* src);
    RMImg(int id, RMCImg* src, int x, int y, int w, int h, int kind);
    ~RMImg() override;
    virtual bool IsReady();

    int GetWidth();
    int GetHeight();
    int GetMinWidth();
    int GetMinHeight();

    void Draw(double r, double g, double b, double a);
    void DrawPortion2D(int w2, int h2, double r, double g, double b, double a);
    void DrawSection(int sx, int sy, int sw, int sh, double r, double g, double b, double a);
    void DrawRect(int W, int H, double r, double g, double b, double a);
    void DrawXY(double px, double py, double r, double g, double b, double a);
    void DrawRectXY(double px, double py, int W, int H, double r, double g, double b, double a);
    void DrawPortion2DXY(double px, double py, int w2, int h2, double r, double g, double b, double a);

    int kind = 0;
    int imageId = 0;
    RMCImg* source = nullptr;
    int x = -1;
    int y = -1;
    int w = 0;
    int h = 0;

private:
    int texWidth();
    int texHeight();
    void drawFrame(int W, int H);
    void drawHBar(int W);
    void drawVBar(int H);
};

class TBUI_API RMImgSet : public Cmc {
    TBUI_RM_MANAGED(RMImgSet)
public:
    RMImgSet() = default;
    // Frees the parts its Build made.
    ~RMImgSet() override;
    virtual bool IsReady();

    int GetCount() const { return parts.count(); }
    RMImg* GetByIndex(int i) const { return parts.get(i); }
    RMImg* GetByImageID(int id, int alternative) const;
    bool IsRect() const { return setKind == 20 || setKind == 21; }
    bool IsPart() const { return setKind == 1 || setKind == 30 || setKind == 31; }
    int GetWidth() const;
    int GetHeight() const;
    int GetMinWidth() const;
    int GetMinHeight() const;

    void Draw(int id, double r, double g, double b, double a, int alternative);
    void DrawRect(int id, int W, int H, double r, double g, double b, double a, int alternative);
    void DrawPortion2D(int id, int w2, int h2, double r, double g, double b, double a, int alternative);
    void DrawSection(int id, int sx, int sy, int sw, int sh, double r, double g, double b, double a,
                     int alternative);
    void DrawXY(int id, double px, double py, double r, double g, double b, double a, int alternative);
    void DrawRectXY(int id, double px, double py, int W, int H, double r, double g, double b, double a,
                    int alternative);
    void DrawPortion2DXY(int id, double px, double py, int w2, int h2, double r, double g, double b, double a,
                         int alternative);
    // The formatted text (cut at 255 bytes) in glyph parts, a blank advancing
    // by the glyph width.
    void DrawGlpyh(double r, double g, double b, double a, double spacing, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    // The image with id 0 as background, the one with id 1 filled to `value`
    // (0..1) of the width.
    bool ProgBar_Draw(double x, double y, double value, int direction, double, double, double, double);

    // 0 when at least one part was made.
    int Build(RM* rm, const char* definition, int defaultId, const char* name, const char* sourceName, int gridX,
              int gridY);
    static RMCImg* GetRMCImg(RM* rm, const char* text);
    static int GetIndexesFromStr(int* ids, const char* text, int defaultId);

    RMPtrArray<RMImg> parts;
    int setKind = 0;
    double glyphWidth = 0;

private:
    void addPart(RMImg* part) { parts.add(part); }
};

} // namespace tbui
