// Thin wrappers under the MFC names that the kit's imaging code speaks,
// over minigdi. Each owns its handle (deleted with the wrapper) unless it
// was attached from outside and detached again.
#pragma once
#include "plat/minigdi.h"

#include <utility>

// Adds no fields to SIZE_, so a pointer to a CSize can go straight to functions that fill a SIZE_,
// as GetTextExtent does.
struct CSize : SIZE_ {
    CSize() : SIZE_{0, 0} {}
    CSize(int x, int y) : SIZE_{x, y} {}
    bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(int x_, int y_) : POINT{x_, y_} {}
};

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    // Right and bottom lie one past the last column and row: CRect(10, 20, 110, 70) is 100 wide
    // and 50 high. Nothing is normalised, so swapped edges give a negative result.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
    // Lets a CRect be passed by value where a const RECT* is expected; the pointer is valid only
    // as long as the rectangle itself.
    operator const RECT*() const { return this; }
};

// Common owner of one handle for the drawing objects below, which add ways to create it but no
// state. Copying is off because two wrappers would delete the same handle. The destructor is not
// virtual, so destroy an object as its own type, not through a CGdiObject pointer.
class CGdiObject {
public:
    CGdiObject() = default;
    ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    BOOL DeleteObject()
    {
        // An empty wrapper returns 0 here, which lets the create methods and the destructor call
        // this unconditionally.
        if (!m_hObject)
            return 0;
        BOOL ok = ::DeleteObject(m_hObject);
        m_hObject = nullptr;
        return ok;
    }
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    // Takes ownership: the destructor will delete h unless Detach comes first. A handle already
    // held is overwritten, not deleted, so attach to an empty wrapper.
    void Attach(HGDIOBJ h) { m_hObject = h; }
    // Hands the handle to the caller and leaves the wrapper empty, so the destructor has nothing
    // to delete.
    HGDIOBJ Detach() { return std::exchange(m_hObject, nullptr); }

    HGDIOBJ m_hObject = nullptr;
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    // The result is dropped here; after a failure GetSafeHandle returns null.
    CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
    BOOL CreatePen(int style, int width, COLORREF colour)
    {
        // The old pen goes before the new one is made, so a failed call leaves the wrapper empty
        // rather than holding the previous pen. The other create methods follow the same order.
        DeleteObject();
        // The leading :: is needed: without it the name would resolve to this member.
        m_hObject = ::CreatePen(style, width, colour);
        return m_hObject != nullptr;
    }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour)
    {
        DeleteObject();
        m_hObject = ::CreateSolidBrush(colour);
        return m_hObject != nullptr;
    }
};

class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b)
    {
        DeleteObject();
        m_hObject = ::CreateRectRgn(l, t, r, b);
        return m_hObject != nullptr;
    }
    // Reads through r at once, so it must not be null.
    BOOL CreateRectRgnIndirect(const RECT* r) { return CreateRectRgn(r->left, r->top, r->right, r->bottom); }
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontA(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                     BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                     BYTE quality, BYTE pitchAndFamily, const char* face)
    {
        DeleteObject();
        m_hObject = ::CreateFontA(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                                  charSet, outPrecision, clipPrecision, quality, pitchAndFamily, face);
        return m_hObject != nullptr;
    }
};

class CBitmap : public CGdiObject {
public:
    // Only declared here, since CDC is still an incomplete type; the body follows that class.
    BOOL CreateCompatibleBitmap(class CDC* dc, int w, int h);
    // A "BITMAP" resource of the module (null: the main program).
    BOOL LoadBitmap(unsigned int id, void* module = nullptr)
    {
        DeleteObject();
        m_hObject = LoadBitmapResource(module, id);
        return m_hObject != nullptr;
    }
    int GetBitmap(BITMAP* bm) const { return ::GetObject(m_hObject, sizeof(BITMAP), bm); }
    long GetBitmapBits(long count, void* bits) const { return ::GetBitmapBits(m_hObject, count, bits); }
    // Lends the handle without giving it up; the wrapper still deletes it.
    operator HBITMAP() const { return m_hObject; }
};

// Owns one device context. Drawing goes through m_hDC and text measuring through m_hAttribDC; the
// methods here keep both equal, so code that sets one directly must set the other too.
class CDC {
public:
    CDC() = default;
    ~CDC() { DeleteDC(); }
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    BOOL CreateCompatibleDC(CDC* dc)
    {
        // Runs before dc is read, so passing this same object would arrive below as a null source.
        DeleteDC();
        m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
        m_hAttribDC = m_hDC;
        return m_hDC != nullptr;
    }
    BOOL CreateDC(const char* driver, const char* device, const char* output, const void* mode)
    {
        DeleteDC();
        m_hDC = ::CreateDCA(driver, device, output, mode);
        m_hAttribDC = m_hDC;
        return m_hDC != nullptr;
    }
    BOOL Attach(HDC h)
    {
        // As with CGdiObject, a context already held is not deleted, and the destructor deletes h
        // unless it is detached.
        m_hDC = m_hAttribDC = h;
        return h != nullptr;
    }
    HDC Detach()
    {
        m_hAttribDC = nullptr;
        return std::exchange(m_hDC, nullptr);
    }
    BOOL DeleteDC()
    {
        if (!m_hDC)
            return 0;
        BOOL ok = ::DeleteDC(m_hDC);
        m_hDC = m_hAttribDC = nullptr;
        return ok;
    }
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    // Returns the object selected before. As usual in GDI, keep it and select it back before the
    // new object is deleted.
    HGDIOBJ SelectObject(CGdiObject* o) { return ::SelectObject(m_hDC, o ? o->m_hObject : nullptr); }
    // Takes raw handles, such as the one an earlier SelectObject returned.
    HGDIOBJ SelectObject(HGDIOBJ o) { return ::SelectObject(m_hDC, o); }
    // A null wrapper is passed on as a null region, which in GDI removes the clipping.
    int SelectClipRgn(CRgn* r) { return ::SelectClipRgn(m_hDC, r ? r->m_hObject : nullptr); }
    int SaveDC() { return ::SaveDC(m_hDC); }
    // Takes the value SaveDC returned for the state to go back to.
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
    int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
    int GetStretchBltMode() const { return ::GetStretchBltMode(m_hDC); }
    CPoint SetBrushOrg(int x, int y)
    {
        // Receives the previous origin, which is returned so that the caller can restore it; it
        // starts at zero in case the call does not fill it.
        POINT p{0, 0};
        ::SetBrushOrgEx(m_hDC, x, y, &p);
        return CPoint(p.x, p.y);
    }
    CPoint SetBrushOrg(POINT p) { return SetBrushOrg(p.x, p.y); }
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }

    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop)
    {
        return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
    }
    BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, DWORD rop)
    {
        return ::StretchBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
    }
    void FillSolidRect(int x, int y, int w, int h, COLORREF c)
    {
        // Turns a size into exclusive edges: x 10, y 20, w 30, h 40 becomes left 10, top 20, right
        // 40, bottom 60.
        RECT r{x, y, x + w, y + h};
        FillSolidRect(&r, c);
    }
    void FillSolidRect(const RECT* r, COLORREF c)
    {
        // The brush lives for this one fill and is never selected, so the context's current brush
        // stays. Unlike the MFC method, this does not go through SetBkColor.
        HBRUSH b = ::CreateSolidBrush(c);
        ::FillRect(m_hDC, r, b);
        ::DeleteObject(b);
    }
    void FrameRect(const RECT* r, CBrush* brush) { ::FrameRect(m_hDC, r, brush ? brush->m_hObject : nullptr); }
    CPoint MoveTo(int x, int y)
    {
        // Receives the previous pen position, which becomes the return value.
        POINT p{0, 0};
        ::MoveToEx(m_hDC, x, y, &p);
        return CPoint(p.x, p.y);
    }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL TextOut(int x, int y, const char* text, int length) { return ::TextOutA(m_hDC, x, y, text, length); }
    CSize GetTextExtent(const char* text, int length) const
    {
        // Starts as 0 by 0, which is what the caller gets if the measuring call writes nothing.
        CSize s;
        ::GetTextExtentPoint32A(m_hAttribDC, text, length, &s);
        return s;
    }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }

    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;
};

// Inline because the definition sits in a header that several sources may include.
inline BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int w, int h)
{
    // The bitmap held so far is deleted even if creation then fails; a null dc is passed on as a
    // null handle.
    DeleteObject();
    m_hObject = ::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, w, h);
    return m_hObject != nullptr;
}
