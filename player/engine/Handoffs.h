// Values a thread makes for a message it posts to the GL thread, kept
// under the number the message carries until the GL thread takes them.
// Locks: its mutex is a leaf.
#pragma once
#include <map>
#include <mutex>
#include <utility>

namespace orx {

template <class T>
class Handoffs {
public:
    // The number `value` is kept under; never 0, which a message uses for
    // "nothing kept".
    int add(T value)
    {
        std::lock_guard lk(mutex_);
        const int number = ++last_ > 0 ? last_ : (last_ = 1);
        held_[number] = std::move(value);
        return number;
    }
    // The value kept under `number`, taken out; an empty one when there is
    // none.
    T take(int number)
    {
        std::lock_guard lk(mutex_);
        const auto it = held_.find(number);
        if (it == held_.end())
            return T{};
        T taken = std::move(it->second);
        held_.erase(it);
        return taken;
    }

private:
    std::mutex mutex_;
    int last_ = 0;           // guarded by mutex_
    std::map<int, T> held_;  // guarded by mutex_
};

} // namespace orx
