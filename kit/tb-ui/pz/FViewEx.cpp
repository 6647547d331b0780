// The function view's grid under its children, and its axis numbers and
// main grid lines over them.
#include "tb-ui/pz/FView.h"

#include "tb-gl/Font.h"
#include "tbxMM/tbxGL_Helpers.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>

namespace tbui {

void FViewEx::drawLines(const std::string& colorKey, int subdivisions)
{
    const int w = dGetCX(), h = dGetCY();
    float* c = color(stylePath + colorKey);
    rulerCalculate(ruler, false, 100, subdivisions);
    for (const auto& [value, px] : ruler)
        tbxGL_FillRect(px, 0, 1, h, c);
    rulerCalculate(ruler, true, 100, subdivisions);
    for (const auto& [value, py] : ruler)
        tbxGL_FillRect(0, py, w, 1, c);
}

void FViewEx::OnDraw(e_draw*)
{
    drawBackground();
    UIArrange();
    if (!showLines)
        return;
    applyGLNoMod();
    drawLines(".color-sublines", 10);
    drawLines(".color-lines", 0);
}

void FViewEx::OnPostDraw(e_draw* d)
{
    // The children's clip is gone by now and the rulers reach a step past
    // each end: without a clip of its own the numbers and lines would land
    // on whatever lies around the view.
    const bool clipped = PushFrameScissors(d);
    drawOverlay(d);
    if (clipped)
        PopScissors();
}

void FViewEx::drawOverlay(e_draw* d)
{
    dApplyToGL(false);
    if (showNumbers) {
        float colour[4];
        std::copy_n(color(stylePath + ".color-num"), 4, colour);
        tb::gl::Font* f = font(stylePath + ".font-num");
        glm::mat4 labelMVP = d->proj * d->view * contentMatNoView;
        applyGLNoMod();
        tbxGL_FillRect(50, 0, dGetCX() - 50, 20, 1.0, 1.0, 1.0, 0.1);
        tbxGL_FillRect(0, 0, 50, dGetCY(), 1.0, 1.0, 1.0, 0.1);
        if (f) {
            rulerCalculate(ruler, false, 100, 0);
            for (const auto& [value, px] : ruler)
                f->writeFormat(glm::value_ptr(labelMVP), colour, px, 1, "%.1f", double(value));
            rulerCalculate(ruler, true, 100, 0);
            // Labels under the top band would cross the x numbers.
            for (const auto& [value, py] : ruler) {
                colour[3] = py < 30 ? 0.0f : 1.0f;
                f->writeFormat(glm::value_ptr(labelMVP), colour, 1, py, "%.1f", double(value));
            }
        }
    }
    if (showLines) {
        applyGLNoMod();
        drawLines(".color-lines", 0);
    }
}

} // namespace tbui
