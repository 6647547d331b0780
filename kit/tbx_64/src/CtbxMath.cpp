/*
 * Keeps the latest values in a fixed-size ring and computes simple statistics over them. Add
 * overwrites the oldest value once the ring is full, while a separate total goes on counting every
 * value added. Each method takes the same mutex, so values can be added on one thread and read on
 * another.
 */
#include "tbx_64/CtbxMath.h"

#include <cstdlib>

CtbxMath_DPStatVector::~CtbxMath_DPStatVector()
{
    Destroy();
}

int CtbxMath_DPStatVector::Create(int capacity)
{
    std::lock_guard<std::mutex> lock(m_);
    // Repeats the work of Destroy instead of calling it, because the mutex is not recursive and is
    // already held.
    std::free(values_);
    values_ = nullptr;
    capacity_ = count_ = next_ = 0;
    total_ = 0;
    if (capacity <= 0)
        return 0x10000000;
    values_ = static_cast<double*>(std::calloc(static_cast<size_t>(capacity), sizeof(double)));
    if (!values_)
        return 0x10000000;
    capacity_ = capacity;
    return 0;
}

void CtbxMath_DPStatVector::Destroy()
{
    std::lock_guard<std::mutex> lock(m_);
    std::free(values_);
    values_ = nullptr;
    capacity_ = count_ = next_ = 0;
    total_ = 0;
}

void CtbxMath_DPStatVector::Add(double value)
{
    std::lock_guard<std::mutex> lock(m_);
    // Before a successful Create, or after Destroy, values are dropped without being counted. This
    // test also keeps the modulo below from dividing by zero.
    if (!values_)
        return;
    values_[next_] = value;
    // With a capacity of 4 the slots run 0, 1, 2, 3 and then 0 again.
    next_ = (next_ + 1) % capacity_;
    if (count_ < capacity_)
        ++count_;
    ++total_;
}

// Keeps the buffer and its old contents; a count of 0 hides them from the readers.
void CtbxMath_DPStatVector::Reset()
{
    std::lock_guard<std::mutex> lock(m_);
    count_ = next_ = 0;
    total_ = 0;
}

int CtbxMath_DPStatVector::GetCapacity() const
{
    std::lock_guard<std::mutex> lock(m_);
    return capacity_;
}

int CtbxMath_DPStatVector::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_);
    return count_;
}

uint64_t CtbxMath_DPStatVector::GetTotalCount() const
{
    std::lock_guard<std::mutex> lock(m_);
    return total_;
}

double CtbxMath_DPStatVector::GetLast() const
{
    std::lock_guard<std::mutex> lock(m_);
    if (!count_)
        return 0;
    // next_ is the slot to write next, so the latest value lies one before it. Adding the capacity
    // keeps the index from going negative: at next_ 0 with capacity 4 it gives 3.
    return values_[(next_ + capacity_ - 1) % capacity_];
}

double CtbxMath_DPStatVector::GetSum() const
{
    std::lock_guard<std::mutex> lock(m_);
    double sum = 0;
    // Slots 0 to count_ - 1 hold all valid values even after the ring has wrapped, since it is
    // full by then; their age order does not matter here.
    for (int i = 0; i < count_; ++i)
        sum += values_[i];
    return sum;
}

double CtbxMath_DPStatVector::GetMean() const
{
    std::lock_guard<std::mutex> lock(m_);
    // An empty ring gives 0 and avoids a division by zero. GetMin and GetMax also return 0 then,
    // so callers need GetCount to tell this from a real 0.
    if (!count_)
        return 0;
    // Summed here rather than through GetSum, which would lock the same mutex again.
    double sum = 0;
    for (int i = 0; i < count_; ++i)
        sum += values_[i];
    return sum / count_;
}

double CtbxMath_DPStatVector::GetMin() const
{
    std::lock_guard<std::mutex> lock(m_);
    if (!count_)
        return 0;
    // Starts from a stored value and not from 0, which would be wrong if all values were positive.
    double v = values_[0];
    for (int i = 1; i < count_; ++i)
        v = values_[i] < v ? values_[i] : v;
    return v;
}

double CtbxMath_DPStatVector::GetMax() const
{
    std::lock_guard<std::mutex> lock(m_);
    if (!count_)
        return 0;
    double v = values_[0];
    for (int i = 1; i < count_; ++i)
        v = values_[i] > v ? values_[i] : v;
    return v;
}
