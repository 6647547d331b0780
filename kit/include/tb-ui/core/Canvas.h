// The root element of a UI instance: the per-surface state that the elements
// share (keyboard focus, pointer capture, modal and scissor stacks). The
// frame passes, the tooltip and the input dispatch build on these members.
#pragma once
#include "tb-ui/core/Div.h"

#include <cstdint>
#include <vector>

namespace tbui {

class TBUI_API Canvas : public Div {
public:
    struct Scissor {
        int32_t x, y, width, height;
    };

    const char* dGetClass() override { return "tbui::Canvas"; }
    Instance* GetInstance() const { return instance; }
    // Scissors the GL drawing to the viewport cut by every stacked rectangle
    // (GL window coordinates, y upwards).
    void ApplyScissorsStack();

    int32_t viewportWidth = 0, viewportHeight = 0, viewportX = 0, viewportY = 0;
    Instance* instance = nullptr;
    Div* focus = nullptr;
    Div* capture = nullptr;
    uint32_t captureCode = 0;
    uint8_t noIterate = 0;
    uint8_t noDraw = 0;
    Div* owner = nullptr;
    std::vector<Div*> modalStack;
    std::vector<Scissor> scissorStack;
};

} // namespace tbui
