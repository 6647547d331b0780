/*
 * Wraps a timed mutex behind status codes: 0 when locked, 0x10000000 when the wait ran out.
 */
#include "tbx_64/CstMutex.h"

#include <chrono>

int CstMutex::Lock(uint32_t ms)
{
    // This value waits without limit.
    if (ms == 0xFFFFFFFF) {
        m_.lock();
        return 0;
    }
    return m_.try_lock_for(std::chrono::milliseconds(ms)) ? 0 : 0x10000000;
}

int CstMutex::Unlock()
{
    m_.unlock();
    return 0;
}

int CstMutex::TryLock()
{
    return m_.try_lock() ? 0 : 0x10000000;
}
