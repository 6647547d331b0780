/*
 * Keeps a formatted text in a fixed buffer of its own and draws it with the legacy font, adding a
 * pulsing frame and caret while focused. keyCount counts the keys since setFocus or a click last
 * reset it, and the first key after that empties the buffer. Key 9 is passed on as message 2002
 * and touches neither the count nor the text.
 */
#include "tb-ui/controls/SEdit.h"

#include "tb-ui/legacy/RMColor.h"
#include "tbx_64/appmsg.h"
#include "tbxMM/tbxGL_Helpers.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tbui {

// The empty parentheses zero the buffer, so a new control holds an empty string.
SEdit::SEdit() : buffer(new char[kBufferSize]()) {}

// Each copy owns a separate buffer, so editing one control leaves the other's text alone.
SEdit::SEdit(const SEdit& other) : Static(other), keyCount(other.keyCount), buffer(new char[kBufferSize])
{
    std::memcpy(buffer.get(), other.buffer.get(), kBufferSize);
}

SEdit& SEdit::operator=(const SEdit& other)
{
    if (this != &other) {
        Static::operator=(other);
        keyCount = other.keyCount;
        std::memcpy(buffer.get(), other.buffer.get(), kBufferSize);
    }
    return *this;
}

SEdit* SEdit::wCreate(const char* n, Div* parent, int x, int y, int cx, int cy, const char* resId,
                      const char* font, const char* iconName, const char* colors)
{
    auto* e = new SEdit;
    e->createLabel(n, parent, x, y, cx, cy, resId, font, iconName, colors);
    return e;
}

void SEdit::format(const char* fmt, va_list args)
{
    // A null format or a failed conversion leaves an empty text; a longer result is cut to fit,
    // still ending in zero.
    if (!fmt || std::vsnprintf(buffer.get(), kBufferSize, fmt, args) < 0)
        buffer[0] = 0;
}

bool SEdit::SetText(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format(fmt, args);
    va_end(args);
    return true;
}

bool SEdit::SetText_IfNotFocused(const char* fmt, ...)
{
    // While focused the text is left as it stands, and false tells the caller nothing was written.
    if (dHasFocus())
        return false;
    va_list args;
    va_start(args, fmt);
    format(fmt, args);
    va_end(args);
    return true;
}

void SEdit::setFocus()
{
    dSetFocus();
    keyCount = 0;
}

bool SEdit::OnMTEvent(e_mtevent* e)
{
    if (IsDisabled())
        return false;
    if (e->type == 0x1011) {
        dSetFocus();
        keyCount = 0;
        SendMsg(1000, nullptr);
    }
    return true;
}

bool SEdit::OnKeyEvent(e_keyevent* e)
{
    if (e->key == 9) {
        SendMsg(2002, nullptr);
        return false;
    }
    if (keyCount == 0)
        buffer[0] = 0;
    ++keyCount;
    return false;
}

void SEdit::OnDraw(e_draw*)
{
    drawBackground();
    const int w = dGetCX(), h = dGetCY();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(contentMat));
    const bool focused = dHasFocus();
    // True in the second half of each second: at 12.7 the remainder 0.7 is bright, at 12.3 it is
    // not.
    const bool bright = std::fmod(appGetTime(), 1.0) > 0.5;
    if (focused) {
        glColor4d(1, 1, 1, bright ? 0.6 : 0.4);
        tbxGL_DrawRect(0, 0, w, h);
    }
    // Without a font neither text nor caret can be drawn; a faint red blink marks the control
    // instead.
    if (!legacyFont) {
        tbxGL_FillRect(0, 0, w, h, 1.0, 0.0, 0.0, bright ? 0.1 : 0.0);
        return;
    }
    // The buffer is data, never a format: a '%' in it is written as it is.
    legacyFont->WriteEx(1, -2, 1.0, 0, textColors.c[2], "%s", buffer.get());
    const int caretX = legacyFont->getTextExtent(buffer.get(), static_cast<int>(std::strlen(buffer.get())));
    if (focused)
        tbxGL_FillRect(caretX, 0, 2, h, 1.0, 1.0, 1.0, bright ? 0.6 : 0.4);
}

} // namespace tbui
