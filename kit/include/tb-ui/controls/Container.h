// Two containers for application layouts: one whose children scroll
// vertically with the wheel, and one that renders a second canvas of the
// same UI instance into a frame buffer and draws it as a texture in its own
// place, passing the pointer on to that canvas.
#pragma once
#include "tb-ui/controls/Static.h"

#include <cstdint>

class CtbxGL_FBO;

namespace tbui {

class TBUI_API Container : public Div {
public:
    const char* dGetClass() override { return "tbui::Container"; }
    bool OnMsg(e_msg*) override { return true; }
    void OnIterate(e_iterate* it) override;
    bool OnMTEvent(e_mtevent* e) override;

    double wheelStep = 50.0;
};

class TBUI_API DContainer : public Static {
public:
    DContainer() = default;
    // A copy makes its own inner canvas and frame buffer when it is created;
    // it never shares them.
    DContainer(const DContainer& other);
    DContainer& operator=(const DContainer& other);
    // Takes the inner canvas out of the instance and deletes it; the frame
    // buffer goes with its GL objects (the element dies on the GL thread).
    ~DContainer() override;

    const char* dGetClass() override { return "tbui::DContainer"; }
    void OnCreate() override;
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;
    virtual int OnFBODraw_Under() { return 0; }
    virtual int OnFBODraw_Over() { return 0; }

    Canvas* getInnerCanvas() const { return canvas; }
    // How often the frame buffer was (re)made; a resize makes it once.
    int fboCreations() const { return fboMade; }

    // The instance that makes the inner canvas; when not set, the instance
    // of the canvas the container is created in.
    Instance* instance = nullptr;
    Canvas* canvas = nullptr;
    CtbxGL_FBO* fbo = nullptr;
    int32_t samples = 0;
    int32_t depthFlag = 0;
    int32_t depthStencilFlag = 0;
    double scrollX = 0, scrollY = 0;
    double targetScrollX = 0, targetScrollY = 0;
    double zoom = 1.0;
    double targetZoom = 1.0;

private:
    void release();
    // Scroll and zoom reach the inner canvas's children through its view
    // matrix: its position is its viewport's.
    void applyView();
    void renderInner();
    void copyState(const DContainer& other);
    int fboMade = 0;
};

} // namespace tbui
