// What the window tests share: the module log's lines, and the calling
// thread's message queue.
#pragma once
#include "orx/test/LogLines.h"
#include "plat/messages.h"

#include <vector>

namespace orx::test {

inline std::vector<plat::Msg> drainQueue()
{
    std::vector<plat::Msg> out;
    plat::Msg m;
    while (plat::peekMessage(&m))
        out.push_back(m);
    return out;
}

} // namespace orx::test
