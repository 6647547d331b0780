// The single-line text entry: the element's text laid out with its style
// font, scrolled so that the caret stays in view, a selection and a blinking
// caret, editing by keys and characters while it holds the focus, and an
// optional restriction to integer or decimal numbers.
#pragma once
#include "tb-ui/core/Div.h"

#include "tb-gl/Font.h"

#include <climits>
#include <cstdint>
#include <string>

namespace tbui {

class TBUI_API Edit : public Div {
public:
    enum : unsigned long { Integer = 0x10000, Decimal = 0x20000, Password = 0x40000, SelectOnFocus = 0x80000 };

    Edit();
    Edit(const Edit&) = default;
    Edit& operator=(const Edit&) = default;
    ~Edit() override = default;

    const char* dGetClass() override { return "tbui::Edit"; }
    bool OnMsg(e_msg*) override { return true; }
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;
    bool OnKeyEvent(e_keyevent* e) override;
    bool OnCharEvent(e_charevent* e) override;
    bool OnSetFocus(Div* previous) override;
    bool OnKillFocus(Div* next) override;
    void OnUpdateStyle() override;
    // Keeps at most the maximum length, puts the caret after the text and
    // clears the selection, whichever way the text is set.
    std::string& setText(const std::string& t) override;
    virtual std::string setFormatText(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual std::string getPreviousText() { return previousText; }

    // A failed creation returns the edit outside the tree.
    static Edit* wCreate(const char* name, Div* parent, int x, int y, int cx, int cy, unsigned int opt,
                         const char* style);

    int getInt() const;
    float getFloat() const;
    bool setSelRangeAll();
    bool setSelRange(int start, int end);
    bool getSelRange(int* out) const;
    void clearSelRange() { selStart = selEnd = 0; }
    bool eraseContent(int start, int end);
    bool hasSelection() const { return selStart != selEnd; }
    // Whether `c` typed at the caret keeps the text a valid number of the
    // edit's mode.
    bool validateInputToString(int c) const;

    // The scroll that keeps the caret inside a text area `areaWidth` wide.
    int updateScroll(int areaWidth);
    // The caret position under pixel `px` of the laid-out text; -1 without
    // glyphs.
    int getCaretByPixPos(int px);

    // The phase origin of the caret blink, shared by the edits of the
    // calling thread: every window's GL worker has its own.
    static double& caretBlinkRefTime();

    std::string previousText;
    std::string displayText;
    tb::gl::FontGlyphVector glyphs;
    int32_t caret = 0;
    int32_t scroll = 0;
    int32_t maxLength = INT_MAX;
    int32_t dragging = 0;
    int32_t selStart = 0, selEnd = 0;
    int32_t margins[4] = {0, 0, 0, 0};
    int32_t caretWidth = 2;
    int32_t caretHeight = 0;
    float selColor[4] = {0, 0, 1, 1};
    double lastTouchTime;

private:
    int length() const { return static_cast<int>(text.size()); }
    float getExtentPos(int i);
    int validateCaretPos(int pos) const;
    // Step 4 of the key handling, with the message it sends.
    void keyWithoutSelection(const e_keyevent& e);
    void keyWithSelection(int key);
    bool shiftKey(int key);
    void eraseSelection();
};

} // namespace tbui
