// Running statistics of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <mutex>

// The last `capacity` values fed, with their mean, minimum and maximum.
// Several threads may feed one vector (a loader's workers do), so every
// call takes the vector's own lock.
class TBX64_API CtbxMath_DPStatVector {
public:
    CtbxMath_DPStatVector() = default;
    ~CtbxMath_DPStatVector();
    CtbxMath_DPStatVector(const CtbxMath_DPStatVector&) = delete;
    CtbxMath_DPStatVector& operator=(const CtbxMath_DPStatVector&) = delete;

    // Room for `capacity` values, all previous values gone; 0, or
    // 0x10000000 for a capacity of 0 or less or without memory.
    int Create(int capacity);
    void Destroy();
    // Drops the oldest value once the vector is full. Nothing without room.
    void Add(double value);
    void Reset();

    int GetCapacity() const;
    // Values held (at most the capacity).
    int GetCount() const;
    // Values fed since Create or Reset, also those no longer held.
    uint64_t GetTotalCount() const;
    // 0 while the vector is empty.
    double GetLast() const;
    double GetMean() const;
    double GetMin() const;
    double GetMax() const;
    double GetSum() const;

private:
    mutable std::mutex m_;  // guards everything below
    double* values_ = nullptr;
    int capacity_ = 0;
    int count_ = 0;
    int next_ = 0;  // slot the next value goes to
    uint64_t total_ = 0;
};
