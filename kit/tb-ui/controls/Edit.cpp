// The text entry's state, input and validation.
#include "tb-ui/controls/Edit.h"

#include "tb-ui/core/Canvas.h"
#include "tb-ui/res/Instance.h"
#include "tbx_64/appmsg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
// g++ 12 warns about its own regex automaton under optimisation and the
// sanitizers (a state moved from a temporary); the code is the library's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace tbui {

namespace {

// Virtual-key codes the edit acts on.
struct EditKey {
    static constexpr int Back = 8, Tab = 9, Enter = 13, Escape = 27, End = 35, Home = 36, Left = 37, Right = 39,
                         Delete = 46, A = 65;
};

// The whole candidate must fit the expression, not just a part of it.
bool fullMatch(const std::string& candidate, const char* expression)
{
    return std::regex_match(candidate, std::regex(expression, std::regex::ECMAScript));
}

} // namespace

// One reference time per thread, shared by all edits on it. Input resets it and OnDraw measures
// the blink from it, so the caret shows at full strength right after a key or click.
double& Edit::caretBlinkRefTime()
{
    thread_local double ref = 0.0;
    return ref;
}

Edit::Edit() : lastTouchTime(appGetTime()) {}

Edit* Edit::wCreate(const char* n, Div* parent, int x, int y, int cx, int cy, unsigned int opt, const char* style)
{
    auto* e = new Edit;
    e->Create(n ? n : "", parent, x, y, cx, cy, nullptr, opt, style ? style : "");
    return e;
}

std::string& Edit::setText(const std::string& t)
{
    // A negative maximum length counts as zero, which leaves the text empty.
    text = t.substr(0, static_cast<size_t>(std::max(0, maxLength)));
    caret = length();
    clearSelRange();
    return text;
}

std::string Edit::setFormatText(const char* fmt, ...)
{
    // Formatted in full: a long text is cut only by the maximum length.
    std::string out;
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        va_list again;
        va_copy(again, args);
        // The first pass only measures, and it uses up args, which is why the second pass needs
        // its own copy. For "%d" with 42, n is 2: the buffer grows to 3 for the terminating zero
        // and is then cut back to 2. A null format, an empty result or a formatting error leaves
        // out empty, so the text is cleared.
        const int n = std::vsnprintf(nullptr, 0, fmt, args);
        if (n > 0) {
            out.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(out.data(), out.size(), fmt, again);
            out.resize(static_cast<size_t>(n));
        }
        va_end(again);
        va_end(args);
    }
    return setText(out);
}

int Edit::getInt() const { return std::atoi(text.c_str()); }
float Edit::getFloat() const { return static_cast<float>(std::atof(text.c_str())); }

bool Edit::setSelRangeAll()
{
    selStart = 0;
    selEnd = length();
    return true;
}

bool Edit::setSelRange(int start, int end)
{
    start = validateCaretPos(start);
    end = validateCaretPos(end);
    // The order is tested after clamping. On a text of 8 characters, 5 to 100 becomes 5 to 8,
    // while 6 to 2 is refused and the old selection stays.
    if (start > end)
        return false;
    selStart = start;
    selEnd = end;
    return true;
}

bool Edit::getSelRange(int* out) const
{
    if (!hasSelection()) {
        out[0] = out[1] = 0;
        return false;
    }
    // A selection made backwards has selEnd below selStart, so callers get the two ends sorted.
    out[0] = std::min(selStart, selEnd);
    out[1] = std::max(selStart, selEnd);
    return true;
}

bool Edit::eraseContent(int start, int end)
{
    if (text.empty() || start > end)
        return false;
    // Clamping keeps the order checked above, so the count cannot go negative. On a text of 3
    // characters, 2 to 9 becomes 2 to 3 and erases one.
    start = validateCaretPos(start);
    end = validateCaretPos(end);
    text.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
    return true;
}

int Edit::validateCaretPos(int pos) const { return std::clamp(pos, 0, length()); }

// Gives the unscrolled x of caret position i. Any position at or past the glyph count gives the
// right edge of the last glyph, which is where a caret at the end stands.
float Edit::getExtentPos(int i)
{
    const int n = static_cast<int>(glyphs.size());
    if (n == 0 || i < 0)
        return 0;
    if (i < n)
        return glyphs[size_t(i)].x;
    return glyphs[size_t(n - 1)].x + glyphs[size_t(n - 1)].w;
}

// Maps a pixel to a caret position using the glyphs of the last OnIterate, or gives -1 when there
// are none. With glyphs starting at 0, 10 and 20 and no scroll, pixel 15 gives 1 and pixel 25
// gives 3, the end. Scroll is taken off first: at -30, pixel 15 stands for x 45.
int Edit::getCaretByPixPos(int px)
{
    const int n = static_cast<int>(glyphs.size());
    if (n == 0)
        return -1;
    const float x = float(px - scroll);
    if (x <= glyphs[0].x)
        return 0;
    if (n == 1)
        return 1;
    for (int i = 0; i + 1 < n; ++i)
        if (glyphs[size_t(i)].x <= x && x < glyphs[size_t(i + 1)].x)
            return i;
    return n;
}

// Tests the text as it would be with the character put in at the caret: "12" with the caret at 1
// and an x becomes "1x2". Integer takes precedence when both options are set. A lone sign passes,
// because otherwise a signed number could not be started.
bool Edit::validateInputToString(int c) const
{
    std::string candidate = text;
    candidate.insert(static_cast<size_t>(validateCaretPos(caret)), 1, static_cast<char>(c));
    if (dHasOpt(Integer))
        return fullMatch(candidate, R"([-+]|(\+|-)?[[:digit:]]+)");
    // The second expression accepts a number that ends in its point, such as "12.", so that the
    // digits after it can still be typed.
    if (dHasOpt(Decimal))
        return fullMatch(candidate, R"([-+]|[-+]?([0-9]*\.[0-9]+|[0-9]+))") ||
               fullMatch(candidate, R"([-+]|[-+]?([0-9]*\.))");
    return true;
}

void Edit::OnIterate(e_iterate*)
{
    // The text may have been changed since the caret was last set, so the caret is brought back
    // into range each frame.
    caret = validateCaretPos(caret);
    if (!styleFont)
        return;
    // One asterisk per character of the text keeps the displayed length equal to the real one, so
    // caret and selection positions stay valid for both.
    displayText = dHasOpt(Password) ? std::string(text.size(), '*') : text;
    glyphs.Process(styleFont, 1e10f, 1e10f, 0, 0, 1, 1, 0, displayText);
}

bool Edit::OnMTEvent(e_mtevent* e)
{
    if (IsDisabled())
        return false;
    switch (e->type) {
    case 0x1011: {
        const bool gained = dSetFocus();
        const double t = appGetTime();
        SendMsg(1000, nullptr);
        const int p = getCaretByPixPos(static_cast<int>(e->x));
        if (p >= 0) {
            caret = selStart = selEnd = p;
            dragging = 1;
        }
        // This overrides the caret just placed by the click. Presses at 10.0 and 10.2 are 0.2
        // apart, under 0.3, and select everything. Dragging is switched off again, or the next
        // pointer move would shrink the selection to the pointer.
        if ((gained && dHasOpt(SelectOnFocus)) || t - lastTouchTime < 0.3) {
            setSelRangeAll();
            caret = length();
            dragging = 0;
        }
        lastTouchTime = t;
        caretBlinkRefTime() = appGetTime();
        return true;
    }
    case 0x1000:
        if (dragging) {
            // Only the moving end follows the pointer; selStart stays where the press put it.
            caret = selEnd = getCaretByPixPos(static_cast<int>(e->x));
            caretBlinkRefTime() = appGetTime();
        }
        break;
    case 0x1012:
        dragging = 0;
        break;
    default:
        break;
    }
    return false;
}

// Extends the selection for a key pressed with Shift. False means the key was not used here, and
// OnKeyEvent then treats it as a plain key.
bool Edit::shiftKey(int key)
{
    switch (key) {
    case EditKey::Left:
    case EditKey::Right: {
        const int step = key == EditKey::Left ? -1 : 1;
        if ((step < 0 && caret <= 0) || (step > 0 && caret >= length()))
            return false;
        // The anchor is set only when a selection begins. From caret 3, Shift+Left twice leaves
        // selStart at 3 and both selEnd and caret at 1.
        if (!hasSelection())
            selStart = caret;
        caret += step;
        selEnd = caret;
        return true;
    }
    case EditKey::Home:
        selStart = 0;
        selEnd = caret;
        caret = 0;
        return true;
    case EditKey::End:
        selStart = caret;
        caret = selEnd = length();
        return true;
    default:
        return false;
    }
}

void Edit::eraseSelection()
{
    const int lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
    if (!text.empty())
        eraseContent(lo, hi);
    // The caret goes to the lower end whichever way the selection was made. In "hello" with
    // selStart 4 and selEnd 1, "ell" is removed, leaving "ho" with the caret at 1.
    caret = lo;
    clearSelRange();
}

void Edit::keyWithSelection(int key)
{
    switch (key) {
    case EditKey::Back:
    case EditKey::Delete:
        eraseSelection();
        break;
    case EditKey::Left:
        clearSelRange();
        // This may step to -1, and the step right may pass the end; OnKeyEvent clamps the caret
        // afterwards.
        --caret;
        break;
    case EditKey::Right:
        clearSelRange();
        ++caret;
        break;
    case EditKey::Home:
        clearSelRange();
        caret = 0;
        break;
    case EditKey::End:
        clearSelRange();
        caret = length();
        break;
    default:
        break;
    }
}

void Edit::keyWithoutSelection(const e_keyevent& e)
{
    switch (e.key) {
    case EditKey::Back:
        if (caret > 0 && !text.empty()) {
            // The caret steps back first, so the character erased is the one that stood before it.
            --caret;
            eraseContent(caret, caret + 1);
        }
        break;
    case EditKey::Delete:
        if (caret < length())
            eraseContent(caret, caret + 1);
        break;
    case EditKey::Left:
        if (caret > 0)
            --caret;
        break;
    case EditKey::Right:
        if (caret < length())
            ++caret;
        break;
    case EditKey::Home:
        caret = 0;
        break;
    case EditKey::End:
        caret = length();
        break;
    case EditKey::Tab: {
        SendMsg(2002, nullptr);
        // Flag 2 is Shift, which turns Tab towards the previous element. The names are looked up
        // among the parent's children, and an empty name moves nothing.
        const std::string& target = (e.flags & 2) ? prevNodeName : nextNodeName;
        if (Div* parent = dGetParent())
            if (Div* next = parent->dGetChildByName(target); next && !target.empty())
                next->dSetFocus();
        break;
    }
    case EditKey::Enter:
        SendMsg(2000, nullptr);
        break;
    case EditKey::Escape:
        SendMsg(2001, nullptr);
        break;
    default:
        break;
    }
    // Sent for keys not handled above too, and after the specific message: Enter gives 2000 and
    // then 2003.
    SendMsg(2003, nullptr, static_cast<unsigned long>(e.key));
}

bool Edit::OnKeyEvent(e_keyevent* e)
{
    if (!dHasFocus())
        return false;
    caretBlinkRefTime() = appGetTime();
    if ((e->flags & 2) && shiftKey(e->key))
        return true;
    if ((e->flags & 1) && e->key == EditKey::A) {
        setSelRangeAll();
        return true;
    }
    if (hasSelection())
        keyWithSelection(e->key);
    else
        keyWithoutSelection(*e);
    caret = validateCaretPos(caret);
    return true;
}

// Codes below 32 and characters with Ctrl or Alt held (flags 1 and 4) are consumed without
// touching the text. The editing keys have already been handled by OnKeyEvent.
bool Edit::OnCharEvent(e_charevent* e)
{
    if (!dHasFocus())
        return false;
    // A character record carries its code where a key record has the key.
    if (e->key < 32 || (e->flags & 5))
        return true;
    caretBlinkRefTime() = appGetTime();
    // The selection has to go before validation, which builds its candidate from the current text
    // and caret.
    if (hasSelection())
        eraseSelection();
    if (validateInputToString(e->key)) {
        caret = validateCaretPos(caret);
        text.insert(static_cast<size_t>(caret), 1, static_cast<char>(e->key));
        ++caret;
    }
    return true;
}

bool Edit::OnSetFocus(Div*)
{
    previousText = text;
    if (dHasOpt(SelectOnFocus))
        setSelRangeAll();
    return true;
}

bool Edit::OnKillFocus(Div*)
{
    clearSelRange();
    return true;
}

void Edit::OnUpdateStyle()
{
    Div::OnUpdateStyle();
    res::Node* style = GetStyleNode();
    res::Instance* r = resInst();
    if (!r || !style)
        return;
    if (style->getByName("edit-margins")) {
        // The order is left, top, right, bottom, as OnDraw reads them. Entries not given become 0,
        // so "4,2" gives 4, 2, 0, 0.
        std::vector<std::string> items = splitAtCommas(style->value("edit-margins", ""));
        for (size_t i = 0; i < 4; ++i)
            margins[i] = i < items.size() ? std::atoi(items[i].c_str()) : 0;
    }
    if (style->getByName("edit-sel-bkcolor")) {
        const float* c = r->color(stylePath + ".edit-sel-bkcolor");
        const float white[4] = {1, 1, 1, 1};
        std::copy_n(c ? c : white, 4, selColor);
    }
    caretWidth = value1i(stylePath + ".edit-caret-width", 2);
    // Zero makes OnDraw use the full height between the margins.
    caretHeight = value1i(stylePath + ".edit-caret-height", 0);
}

} // namespace tbui
