#include "message_queue.h"
#include "signals_internal.h"

#include "plat/window.h"

namespace plat {

void MessageQueue::post(const Msg& msg)
{
    std::lock_guard lock(m_);
    queue_.push_back(msg);
}

bool MessageQueue::take(Msg* msg)
{
    std::lock_guard lock(m_);
    if (queue_.empty())
        return false;
    *msg = queue_.front();
    queue_.pop_front();
    return true;
}

std::shared_ptr<MessageQueue> threadQueue()
{
    thread_local auto queue = std::make_shared<MessageQueue>();
    return queue;
}

void postQuitMessage(int exitCode)
{
    threadQueue()->post(Msg{0, WM_QUIT, static_cast<uint64_t>(static_cast<int64_t>(exitCode)), 0});
}

bool peekMessage(Msg* msg)
{
    takeTerminateRequest();
    const std::shared_ptr<MessageQueue> queue = threadQueue();
    if (queue->take(msg))
        return true;
    readWindowEvents();
    return queue->take(msg);
}

} // namespace plat
