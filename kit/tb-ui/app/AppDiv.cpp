// The application's root element of a toolkit window.
#include "tb-ui/app/AppDiv.h"

#include "tb-ui/app/Window.h"
#include "tb-ui/core/Canvas.h"

#include "plat/messages.h"

namespace tbui::app {

void AppDiv::OnCreate()
{
    dSetFocus();
}

void AppDiv::OnDraw(e_draw*)
{
    drawBackground();
    UIArrange();
    dApplyToGL(false);
}

void AppDiv::OnPostDraw(e_draw*)
{
    dApplyToGL(false);
}

bool AppDiv::OnMTEvent(e_mtevent* e)
{
    // The root takes every press no child took.
    if (e->type == 0x1011)
        dSetFocus();
    return true;
}

bool AppDiv::OnCharEvent(e_charevent*)
{
    Canvas* canvas = dGetCanvas();
    return canvas && canvas->focus == this;
}

bool AppDiv::postWindowMsg(unsigned int msg, uint64_t wParam, int64_t lParam)
{
    if (!window)
        return false;
    plat::postMessage(window->getHWnd(), msg, wParam, lParam);
    return true;
}

} // namespace tbui::app
