// The per-thread message queues (internal).
#pragma once
#include "plat/messages.h"

#include <deque>
#include <memory>
#include <mutex>

namespace plat {

class MessageQueue {
public:
    void post(const Msg& msg);
    bool take(Msg* msg);

private:
    std::mutex m_; // guards queue_; a leaf lock
    std::deque<Msg> queue_;
};

// The calling thread's queue, made on first use; windows keep a reference
// to their creator's.
std::shared_ptr<MessageQueue> threadQueue();

// Whether the window was made by the calling thread (window.cpp).
bool madeOnThisThread(uintptr_t window);

// Reads the X events of the calling thread's windows into its queue
// (window.cpp); nothing on a thread that owns no windows.
void readWindowEvents();

} // namespace plat
