// Off-screen pictures for GDI drawing: a memory device context paired with
// a bitmap like the screen's. CstgBMPDC is a general picture (made empty,
// loaded from a bitmap resource or a BMP file, grabbed from the screen,
// exported as a packed DIB); CstgComponentDC holds a picture cut into a
// grid of equal components (skin tiles). Results are 1 for success and 0
// for failure where not said otherwise.
#pragma once
#include "plat/minigdi_mfc.h"
#include "tbxMM/tbxMM_api.h"

class TBXMM_API CstgBMPDC {
public:
    CstgBMPDC() = default;
    virtual ~CstgBMPDC();
    // Deep: the copy has its own picture.
    CstgBMPDC(const CstgBMPDC& o);
    CstgBMPDC& operator=(const CstgBMPDC& o);

    // 1 with the current size at once; a size of 0 or less leaves it empty.
    int Create(int width, int height);
    // A "BITMAP" resource of the main program.
    int CreateFromResource(int id);
    // An uncompressed BMP file (1, 8, 16, 24 or 32 bits, either row order,
    // BI_RGB or BI_BITFIELDS). Headers are checked against the file: a
    // file that does not hold what they state is refused. 1 on success.
    int CreateFromFile(const char* path);
    void Release();

    void Put(CDC* dc, int x, int y);
    void Put(CDC* dc, int x, int y, int sx, int sy, int w, int h);
    void Put(CDC* dc, const CRect& r, int sx, int sy, int tw, int th);
    int Stretch(CDC* dc, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, int mode);
    // Right and bottom inclusive.
    int CopyDisplayRect(int left, int top, int right, int bottom);
    // Puts the picture on the desktop's clipboard as PNG and BMP (without a
    // picture, empties it); 0 when the clipboard cannot be taken.
    int CopyToClipboard();
    // Packed DIBs the caller frees with GlobalFree; null without a picture.
    HGLOBAL CopyDataToRGB24();
    HGLOBAL CopyDataToRGB32();
    // Rows × rounded width × 3 bytes, bottom row first.
    int GetBufferRGB24(void* dest);

    CDC* GetDC() const { return m_dc; }
    CDC* operator()() const { return m_dc; }
    CSize GetSize() const { return m_size; }
    int Width() const { return m_size.cx; }
    int Height() const { return m_size.cy; }

    CDC* m_dc = nullptr;
    CBitmap* m_bitmap = nullptr;
    CSize m_size;

private:
    bool make(int width, int height);
    // The picture's rows in 24-bit B, G, R, bottom row first, each
    // rounded width × 3 bytes with the padding zeroed.
    void rows24(unsigned char* out) const;
};

class TBXMM_API CstgComponentDC {
public:
    CstgComponentDC() = default;
    virtual ~CstgComponentDC();
    CstgComponentDC(const CstgComponentDC&) = delete;
    CstgComponentDC& operator=(const CstgComponentDC&) = delete;

    int Create(int resourceId, int cw, int ch, int user);
    int CreateEmpty(int width, int height, int cw, int ch, int user);
    int Release();
    int Put(CDC* dc, int x, int y, int column, int row);
    int Put(CDC* dc, const CRect& r, int column, int row);
    void FillRectDC(CDC* dc, const CRect& r, int column, int row);
    int GetComponentWidth() const { return m_compW; }
    int GetComponentHeight() const { return m_compH; }
    CDC* GetDC() const { return m_dc; }

    CDC* m_dc = nullptr;
    CBitmap* m_bitmap = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_compW = 0;
    int m_compH = 0;
    int m_user = 0;
};
