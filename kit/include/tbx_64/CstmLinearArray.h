// Growable array of fixed-size items of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstddef>

class TBX64_API CstmLinearArray {
public:
    // growStep 0 takes the default step.
    CstmLinearArray(size_t itemSize, size_t growStep);
    ~CstmLinearArray();
    CstmLinearArray(const CstmLinearArray&) = delete;
    CstmLinearArray& operator=(const CstmLinearArray&) = delete;

    // Appends `count` zeroed items and returns the first one's address
    // (null when count is 0 or memory runs out). The flag is kept for the
    // callers' sake and has no effect.
    void* laAdd(size_t count, int flag);
    // Address of item `index`, null when out of range.
    void* laGetAddress(size_t index) const;
    // Removes item `index` and closes the gap; 0, or 0x10000000 out of range.
    int laDelete(size_t index);
    void laDeleteAll();

    size_t count = 0;  // items held, read by the kit's inline array code

private:
    size_t itemSize_;
    size_t growStep_;
    size_t capacity_ = 0;
    unsigned char* items_ = nullptr;
};
