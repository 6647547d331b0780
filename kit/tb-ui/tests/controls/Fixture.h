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
    e.ch = code;
    e.flags = flags;
    return e;
}

} // namespace controlstest
