// What the image loader's tests and its folder player's share: waiting for
// the load and copy workers.
#pragma once
#include "tbxMM/tbxGL_ILAL.h"

#include <chrono>
#include <thread>

// The workers are done with the task (or there is none) once it left the
// states a worker moves on; false after 20 s.
inline bool settle(CtbxGL_ILAL_Task* t)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (t) {
        int s = t->state.load();
        if (s != 1 && s != 2 && s != 4 && s != 5)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}
