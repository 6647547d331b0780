// A fixed pool of frame slots shared by a GPU video kind's play worker, which
// takes a free slot and decodes into it, and the GL thread, which uploads
// and shows the slots and frees them once their time has passed. The slots
// are made before playback (Fill) and never move while it runs, so their
// buffers are allocated before it and never per frame.
//
// Lock: `mutex` guards everything in the pool, the slots' fields included.
// It is a leaf: nothing else is taken while it is held.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tb::syo {

// T: a slot type with an int `in_use` (1 taken, 0 free).
template <class T>
class PList {
public:
    static constexpr size_t kSlots = 20;

    PList() = default;
    virtual ~PList() = default;
    PList(const PList&) = delete;
    PList& operator=(const PList&) = delete;

    // Makes the slots, all free, and hands each to `prepare` (may be empty).
    void Fill(const std::function<void(T&)>& prepare)
    {
        std::lock_guard lk(mutex);
        items.clear();
        items.resize(kSlots);
        index.clear();
        for (T& item : items)
            index.emplace(&item, &item);
        cursor = 0;
        if (prepare) {
            for (T& item : items)
                prepare(item);
        }
    }

    // Removes every slot (their owner has no more use for them).
    void Clear()
    {
        std::lock_guard lk(mutex);
        items.clear();
        items.shrink_to_fit();
        index.clear();
        cursor = 0;
    }

    // The next free slot after the last one taken, marked taken and handed
    // to `taken` (may be empty) under the lock; null when every slot is taken.
    T* Acquire(const std::function<void(T&)>& taken)
    {
        std::lock_guard lk(mutex);
        const size_t n = items.size();
        if (n == 0)
            return nullptr;
        cursor %= n;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (cursor + k) % n;
            T& item = items[i];
            if (item.in_use)
                continue;
            cursor = (i + 1) % n;
            item.in_use = 1;
            OnAcquire(item);
            if (taken)
                taken(item);
            return &item;
        }
        cursor = 0;
        return nullptr;
    }

    // Gives a slot back; null and slots of another pool do nothing.
    void Release(T* item)
    {
        if (!item)
            return;
        std::lock_guard lk(mutex);
        const auto it = index.find(item);
        if (it == index.end())
            return;
        it->second->in_use = 0;
        OnRelease(*it->second);
    }

    // Frees every slot at once (play start, loop, seek).
    void Reset()
    {
        std::lock_guard lk(mutex);
        for (T& item : items)
            item.in_use = 0;
    }

    size_t countFree()
    {
        std::lock_guard lk(mutex);
        size_t n = 0;
        for (const T& item : items)
            n += item.in_use ? 0 : 1;
        return n;
    }

    std::vector<T> items;  // guarded by mutex; resized only by Fill and Clear
    std::mutex mutex;

protected:
    // Under the lock, after a slot is taken or given back.
    virtual void OnAcquire(T&) {}
    virtual void OnRelease(T&) {}

private:
    std::unordered_map<const T*, T*> index; // guarded by mutex
    size_t cursor = 0;                      // guarded by mutex
};

} // namespace tb::syo
