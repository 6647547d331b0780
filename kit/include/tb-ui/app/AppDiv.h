// The root element of a toolkit window: it knows its window, sees the
// window's messages before anything else, answers the non-client hit test
// and the size limits, and takes the keyboard focus. Applications derive
// from it and override the three window operations.
#pragma once
#include "tb-ui/api.h"
#include "tb-ui/core/Div.h"

#include "plat/wincompat.h"
#include "tb/log.h"

#include <cstdint>

namespace tbui::app {

class Window;
struct e_wndmsg;

class TBUI_API AppDiv : public Div, public tb::log::Obj {
public:
    AppDiv() = default;
    ~AppDiv() override = default;

    const char* dGetClass() override { return "tbui::app::AppDiv"; }
    const char* dGetBaseClass() override { return "tbui::app::AppDiv"; }
    void OnCreate() override;
    bool OnMsg(e_msg*) override { return true; }
    void OnDraw(e_draw* d) override;
    void OnPostDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;
    bool OnKeyEvent(e_keyevent*) override { return true; }
    bool OnCharEvent(e_charevent*) override;
    bool OnSetFocus(Div*) override { return true; }
    bool OnKillFocus(Div*) override { return true; }
    // On the window's thread, before the window's own handling: true takes
    // the message, and the record's result is the answer.
    virtual bool OnWndMsg(e_wndmsg&) { return false; }
    // Window coordinates and size; -2 leaves the answer to the default.
    virtual long long OnNCHitTest(int /*x*/, int /*y*/, int /*width*/, int /*height*/) { return -2; }
    virtual bool OnWndGetMinMaxInfo(MINMAXINFO*) { return false; }

    const char* logObjName() const override { return "tbui::app::AppDiv"; }

    void setWindow(Window* w) { window = w; }
    Window* getWindow() const { return window; }
    // Posts to the window's thread (any thread); false without a window.
    bool postWindowMsg(unsigned int msg, uint64_t wParam, int64_t lParam);

private:
    Window* window = nullptr;
};

} // namespace tbui::app
