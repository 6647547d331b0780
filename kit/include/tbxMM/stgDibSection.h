// The kit's CPU-side images: DIB sections selected into memory device
// contexts of their own, addressed byte by byte and drawn with GDI blits,
// and the 32-bit section with alpha that composites itself.
//
// Rows run from the top of the picture down with no padding beyond the
// width, which is always rounded up to a multiple of 4 pixels; pixel (x, y)
// starts at byte (y × width + x) × bytes per pixel. Results: Create and
// Destroy 0 or 0xFFFFFFFF; loaders and checked component operations 0 or
// 0x10000000; other drawing 0.
#pragma once
#include "plat/minigdi_mfc.h"
#include "tbxMM/tbxMM_api.h"
#include "tbx_64/CstmLinearArray.h"

class TBXMM_API CstgDibSection {
public:
    CstgDibSection();
    virtual ~CstgDibSection();
    // Deep: a copy has its own picture, colour table and component grid.
    CstgDibSection(const CstgDibSection& o);
    // Re-creates at the source's size and depth and copies its picture;
    // the colour table and component fields stay this section's own.
    CstgDibSection& operator=(const CstgDibSection& o);

    int Create(int width, int height, int bitsPerPixel);
    int Destroy();
    int Flush();

    void Put(CDC* dc, int x, int y);
    void Put(CDC* dc, int x, int y, int w, int h);
    void PutSection(CDC* dc, int x, int y, int w, int h, int sx, int sy, DWORD rop);
    void Stretch(CDC* dc, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, int mode);
    void CopyFromDC(CDC* src, int sx, int sy, int w, int h, DWORD rop);
    CstgDibSection& operator()(COLORREF colour);

    void UpdatePalette();
    void SetPaletteIndex(int index, int red, int green, int blue, int apply);
    void SetPalette(const RGBQUAD* colours, int count, int apply);

    int SetComponentSize(int width, int height);
    int PutComp(CDC* dc, int column, int row, int x, int y, int w = -1, int h = -1);
    int PutIComp(CDC* dc, int gx, int gy, int cw, int ch, int column, int row, int x, int y, int w = -1,
                 int h = -1);
    int PutRectComp(CDC* dc, int gx, int gy, int cw, int ch, int x, int y, int w, int h);
    int compPut(CDC* dc, int x, int y, int column, int row, int cw = -1, int ch = -1, int ox = -1, int oy = -1);
    int compPutRect(CDC* dc, const CRect& r, int column, int row, int cw = -1, int ch = -1, int ox = -1,
                    int oy = -1);
    int compFillFrame(CDC* dc, int x, int y, int w, int h, int sx, int sy, int cw, int ch);
    int compFillHorzFrame(CDC* dc, int x, int y, int w, int h, int sx, int sy, int cw, int ch);

    // The section takes the encoded image's own depth (8, 24 or 32 bits;
    // other depths are refused); `depth` is accepted and not used.
    int CreateFromEncodedBuffer(const unsigned char* data, unsigned long length, const char* format, int depth);
    // Null format: the path's extension.
    virtual int CreateFromFile(const char* path, const char* format, int depth);
    // Null module: the main program. A missing resource keeps the picture.
    virtual int CreateFromResource(int id, const char* type, void* module, const char* format, int depth);
    virtual int CreateFromBuffer(const unsigned char* data, unsigned int length, const char* format, int depth);

    int BitsPerPixel() const { return m_bmi->bmiHeader.biBitCount; }
    int BytesPerPixel() const { return m_bmi->bmiHeader.biBitCount / 8; }
    bool IsEmpty() const { return !m_bits || m_width <= 0 || m_height <= 0; }
    unsigned char* PixelAt(int x, int y) const
    {
        return m_bits + (static_cast<size_t>(y) * m_width + x) * BytesPerPixel();
    }

    CDC* m_dc = nullptr;
    HBITMAP m_bmp = nullptr;
    HGDIOBJ m_prev = nullptr;
    BITMAPINFO* m_bmi = nullptr;  // header and 256 colours, 1064 bytes
    unsigned char* m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
    RGBQUAD* m_pal = nullptr;
    RGBQUAD* m_pal2 = nullptr;
    int m_compW = 0;
    int m_compH = 0;
    int m_compX = 0;
    int m_compY = 0;

protected:
    // Tiles the source cell over (x, y, w, h), cutting the last column and row.
    void tile(CDC* dc, int sx, int sy, int cw, int ch, int x, int y, int w, int h);
};

class TBXMM_API CstgDibSection8 : public CstgDibSection {
public:
    int Create(int width, int height);
};

class TBXMM_API CstgDibSection24 : public CstgDibSection {
public:
    int Create(int width, int height);
    int SetPixel(int x, int y, int c0, int c1, int c2);
    // Source rows are 3 × srcRowLength bytes; reading starts at row srcRow.
    // Source bytes R, G, B are stored B, G, R. The block is cut to the section.
    int CopyFrom24bppBuffer(int dx, int dy, const unsigned char* src, int, int srcRow, int w, int h,
                            int srcRowLength, int);
};

class TBXMM_API CstgDibSection32 : public CstgDibSection {
public:
    int Create(int width, int height);
    int SetPixel(int x, int y, int c0, int c1, int c2);
    int CopyFrom24bppBuffer(int dx, int dy, const unsigned char* src, int, int srcRow, int w, int h,
                            int srcRowLength, int);
    // As above, the bytes kept in their order.
    int CopyFrom24bppBufferBGR(int dx, int dy, const unsigned char* src, int, int srcRow, int w, int h,
                               int srcRowLength, int);
};

// A 32-bit section whose fourth byte is alpha. Every blend reads this
// image as 32 bits: any other source is refused with 0xFFFFFFFE. Blends
// onto a section skip destination pixels outside it and read no pixel
// outside this image.
class TBXMM_API CstgDibSectionEx : public CstgDibSection32 {
public:
    CstgDibSectionEx() = default;
    CstgDibSectionEx(const CstgDibSectionEx& o) = default;
    CstgDibSectionEx& operator=(const CstgDibSectionEx& o) = default;

    int CreateFromFile(const char* path, const char* format, int depth) override;

    int PutWithAlpha(CstgDibSection* d, int x, int y);
    int PutWithAlpha(CstgDibSection* d, int x, int y, int opacity);
    int PutWithAlphaAsMax(CstgDibSection* d, int x, int y, int opacity);
    int PutWithAlphaAsMin(CstgDibSection* d, int x, int y, int opacity);
    int PutCompWithAlpha(CstgDibSection* d, int x, int y, int column, int row, int opacity, int cw = -1,
                         int ch = -1, int w = -1, int h = -1);
    int PutWithAlpha(CstgDibSection* d, int x, int y, int sx, int sy, int w, int h, int opacity);
    int PutWithAlpha(CstgDibSection* d, const CRect& r, int sx, int sy, int tw, int th, int opacity);
    int PutWithAlphaColor(CstgDibSection* d, int x, int y, int, COLORREF);

    int PutWithAlpha(CDC* dc, int x, int y);
    int PutWithAlpha(CDC* dc, int x, int y, int opacity);
    int PutCompWithAlpha(CDC* dc, int x, int y, int column, int row, int opacity, int cw = -1, int ch = -1,
                         int w = -1, int h = -1);
    int PutWithAlpha(CDC* dc, int x, int y, int sx, int sy, int w, int h, int opacity);
    int PutWithAlpha(CDC* dc, const CRect& r, int sx, int sy, int tw, int th, int opacity);

    int FeedFromBitmap(int x, int y, int scale, const BITMAPINFOHEADER* header, const void* pixels);
    // Plain copy of 4-byte pixels into a 32-bit section, cut to both pictures.
    int CopyRawSection(CstgDibSection* d, int sx, int sy, int dx, int dy, int w, int h);

    CstgDibSection32 m_work;

private:
    enum class Mode { Whole255, Scaled255, Max, Min, Scaled256 };
    // Blends the block (sx, sy, w, h) of this image, already inside it, at
    // (x, y) of the destination.
    void blend(CstgDibSection* d, Mode mode, int x, int y, int sx, int sy, int w, int h, int opacity);
    // The whole image at (x, y), each channel the larger or smaller of both.
    int putExtreme(CstgDibSection* d, Mode mode, int x, int y, int opacity);
    int composite(CDC* dc, int x, int y, int w, int h, int copyW);
};

class TBXMM_API CstmmCursorAlphaImage {
public:
    int LoadFromResource(unsigned int id, int v1, int v2, int resourceId, const char* type, void* module,
                         const char* format);

    CstgDibSectionEx m_image;
    int m_value1 = 0;
    int m_value2 = 0;
    unsigned int m_id = 0xFFFFFFFF;
};

class TBXMM_API CstmmCursorAlphaImageList {
public:
    CstmmCursorAlphaImageList();
    ~CstmmCursorAlphaImageList();
    CstmmCursorAlphaImageList(const CstmmCursorAlphaImageList&) = delete;
    CstmmCursorAlphaImageList& operator=(const CstmmCursorAlphaImageList&) = delete;

    CstmmCursorAlphaImage* AddFromResource(unsigned int id, int v1, int v2, int resourceId, const char* type,
                                           void* module, const char* format);
    // Cuts a strip into cw × ch images; count −1: as many as the strip
    // holds. A count beyond the strip is cut to it.
    int AddListFromResourceComp(int resourceId, const char* type, void* module, const char* format, int cw,
                                int ch, int count, int v1, int v2, unsigned int firstId);
    CstmmCursorAlphaImage* GetImageByID(unsigned int id) const;
    CstmmCursorAlphaImage* GetImageByIndex(int index) const;
    int GetCount() const { return static_cast<int>(m_list.count); }
    int Free();

    CstmLinearArray m_list;
};
