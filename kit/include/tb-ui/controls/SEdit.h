// The minimal text field of the legacy fonts: it owns a fixed text buffer,
// writes it with the label's legacy font, shows a blinking frame and caret
// while focused, and empties its text at the first key after the focus is
// taken. Typed characters are not inserted: callers set the text.
#pragma once
#include "tb-ui/controls/Static.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tbui {

class TBUI_API SEdit : public Static {
public:
    static constexpr size_t kBufferSize = 65536;

    SEdit();
    // Each element owns its own buffer: a copy takes the text, not the
    // storage.
    SEdit(const SEdit& other);
    SEdit& operator=(const SEdit& other);
    ~SEdit() override = default;

    const char* dGetClass() override { return "tbui::SEdit"; }
    void OnIterate(e_iterate*) override {}
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;
    bool OnKeyEvent(e_keyevent* e) override;

    // The element is returned even when its parent refuses it.
    static SEdit* wCreate(const char* name, Div* parent, int x, int y, int cx, int cy, const char* resId,
                          const char* fontText, const char* iconName, const char* colorSetText);

    // Formatted into the buffer, cut to fit it.
    bool SetText(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool SetText_IfNotFocused(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The buffer itself (kBufferSize bytes, NUL-terminated).
    char* GetText() { return buffer.get(); }
    void setFocus();

    int32_t keyCount = 0;

private:
    void format(const char* fmt, va_list args);
    std::unique_ptr<char[]> buffer;
};

} // namespace tbui
