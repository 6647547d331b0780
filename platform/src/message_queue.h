// The per-thread message queues (internal).
#pragma once
#include "plat/messages.h"

#include <deque>
#include <memory>
#include <mutex>

namespace plat {

// Every post and every wake makes its eventfd readable, so that a thread
// waiting in waitMessage sees it; the wait reads it back to unreadable.
class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void post(const Msg& msg);
    bool take(Msg* msg);
    bool empty();
    // Any thread: the waiting thread returns from its wait.
    void wake();
    // -1 when the system gave no eventfd: a wait then only times out.
    int wakeFd() const { return wakeFd_; }
    // The waiting thread: the wakes so far are seen.
    void clearWakes();

private:
    std::mutex m_; // guards queue_; a leaf lock
    std::deque<Msg> queue_;
    int wakeFd_ = -1;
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
