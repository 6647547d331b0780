// A canvas with one parent element that records the messages its children
// send, for the controls' input tests without GL.
#pragma once
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"

#include <cstdint>
#include <vector>

namespace controlstest {

class Recorder : public tbui::Div {
public:
    std::vector<tbui::e_msg> got;
    bool OnMsg(tbui::e_msg* m) override
    {
        got.push_back(*m);
        return true;
    }
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        for (const tbui::e_msg& m : got)
            out.push_back(m.msg);
        return out;
    }
};

struct Tree {
    tbui::Canvas canvas;
    Recorder* parent = nullptr;

    Tree()
    {
        parent = new Recorder;
        parent->Create("parent", &canvas, 0, 0, 400, 300, nullptr, 0, "");
    }
    // The iterate pass of one frame: geometry for the hit tests.
    void frame()
    {
        canvas.setViewport(0, 0, 800, 600);
        canvas.Iterate();
    }
    // Input as the window's GL worker hands it to the canvas (canvas pixels).
    bool pointer(uint32_t type, float x, float y, double value = 0)
    {
        return canvas.ProcessMTEvent(int(type), x, y, value, 0);
    }
    bool keyDown(int code, int flags = 0) { return canvas.ProcessKeyEvent(code, 0, flags); }
    bool typeChar(int code, int flags = 0) { return canvas.ProcessCharEvent(code, 0, flags); }
};

inline tbui::e_mtevent touch(uint32_t type, float x = 0, float y = 0, float dir = 0)
{
    tbui::e_mtevent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.dir = dir;
    return e;
}

inline tbui::e_keyevent key(int code, int flags = 0)
{
    tbui::e_keyevent e;
    e.key = code;
    e.flags = flags;
    return e;
}

} // namespace controlstest
