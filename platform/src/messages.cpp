/*
 * Gives each thread its own message queue and lets it sleep until something arrives. A post
 * appends under the lock, then signals an eventfd; waitMessage polls that descriptor with the X
 * connection and the terminate descriptor. peekMessage takes the next message and reads window
 * events only when the queue is empty. A true from waitMessage means something became ready, so a
 * following peek may still find no message.
 */
#include "message_queue.h"
#include "signals_internal.h"
#include "x11_connection.h"

#include "plat/window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace plat {

MessageQueue::MessageQueue() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MessageQueue::~MessageQueue()
{
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

void MessageQueue::post(const Msg& msg)
{
    {
        std::lock_guard lock(m_);
        queue_.push_back(msg);
    }
    // The message is queued before the wake, so a thread roused by it finds the message there.
    wake();
}

bool MessageQueue::empty()
{
    std::lock_guard lock(m_);
    return queue_.empty();
}

void MessageQueue::wake()
{
    if (wakeFd_ < 0)
        return;
    const uint64_t one = 1;
    // A full counter is still readable: the wake is not lost.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void MessageQueue::clearWakes()
{
    // One read resets the whole counter, so several wakes clear together; with none pending the
    // non-blocking read just fails.
    uint64_t count = 0;
    if (wakeFd_ >= 0)
        [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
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

bool waitMessage(std::chrono::steady_clock::time_point deadline)
{
    const std::shared_ptr<MessageQueue> queue = threadQueue();
    Display* d = x11::threadDisplay();
    // Events Xlib has read already never make the connection readable.
    if (!queue->empty() || (d && XPending(d) > 0)) {
        queue->clearWakes();
        return true;
    }
    pollfd fds[3];
    nfds_t n = 0;
    for (const int fd : {queue->wakeFd(), d ? ConnectionNumber(d) : -1, terminateFdOfThisThread()}) {
        if (fd >= 0)
            fds[n++] = pollfd{fd, POLLIN, 0};
    }
    for (;;) {
        // Rounding up makes 0.3 ms left a 1 ms wait instead of a busy loop; a deadline already
        // past clamps to 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int64_t ms = std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max());
        const int ready = poll(fds, n, static_cast<int>(ms));
        // A signal cut the wait short: the loop works out the remaining time afresh, so the
        // deadline holds.
        if (ready < 0 && errno == EINTR)
            continue;
        queue->clearWakes();
        return ready > 0;
    }
}

ThreadWaker::ThreadWaker(std::shared_ptr<MessageQueue> queue) : queue_(std::move(queue)) {}

ThreadWaker ThreadWaker::ofThisThread()
{
    return ThreadWaker(threadQueue());
}

void ThreadWaker::wake() const
{
    if (queue_)
        queue_->wake();
}

} // namespace plat
