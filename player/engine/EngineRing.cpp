/*
 * Carries messages from the threads that post them to the one that drains them, through a fixed
 * number of slots under one mutex. Posting fills the slot after the newest and wakes the frame
 * loop; a full ring refuses the message instead of overwriting. Draining runs messages oldest
 * first. A running count of handovers answers handoverWaiting without a scan.
 */
#include "engine/Engine.h"
#include "engine/MsgRing.h"

namespace orx {

namespace {
constexpr uint64_t kRingSize = 1024;
}

void MsgRing::init(size_t size)
{
    std::lock_guard lk(mutex);
    capacity = size;
    records.resize(size);
    first = 0;
    count = 0;
    handovers = 0;
}

bool MsgRing::handsOver(const EngineMsg& m)
{
    return m.code == PlayMedia && (m.iPar[1] & 1) != 0;
}

bool MsgRing::handoverWaiting() const
{
    std::lock_guard lk(mutex);
    return handovers > 0;
}

bool MsgRing::waiting() const
{
    std::lock_guard lk(mutex);
    return count > 0;
}

bool MsgRing::calPlayWaiting(const std::string& path) const
{
    std::lock_guard lk(mutex);
    for (uint64_t i = 0; i < count; ++i) {
        const EngineMsg& m = records[(first + i) % capacity];
        if (m.code == PlayCal && m.path == path)
            return true;
    }
    return false;
}

bool MsgRing::post(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1)
{
    std::lock_guard lk(mutex);
    if (count == capacity)
        return false;
    // Wraps past the end: with capacity 1024, first 1022 and count 3, the slot is 1025 % 1024 = 1.
    EngineMsg& m = records[(first + count) % capacity];
    m.code = code;
    m.uid = std::move(uid);
    m.path = std::move(path);
    m.par = std::move(par);
    m.iPar[0] = iPar0;
    m.iPar[1] = iPar1;
    // Slots are reused, so values left by an earlier message must be cleared.
    m.iPar[2] = 0;
    m.iPar[3] = 0;
    if (handsOver(m))
        ++handovers;
    ++count;
    return true;
}

size_t MsgRing::drain(const std::function<void(EngineMsg&)>& process)
{
    size_t ran = 0;
    for (;;) {
        EngineMsg m;
        {
            std::lock_guard lk(mutex);
            if (count == 0)
                return ran;
            m = std::move(records[first]);
            first = (first + 1) % capacity;
            --count;
            // Tested before process can change the message, so this matches the increment in post.
            if (handsOver(m))
                --handovers;
        }
        // Runs unlocked, so process may post; such messages run in this same call.
        process(m);
        ++ran;
    }
}

uint64_t MsgRing::head() const
{
    std::lock_guard lk(mutex);
    return first;
}

void Engine::initMsgRing() { ring.init(kRingSize); }

bool Engine::postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1)
{
    if (ring.post(code, std::move(uid), std::move(path), std::move(par), iPar0, iPar1)) {
        wakeFrames();
        return true;
    }
    // Counted even when no line is logged, so the next line's total includes silent refusals.
    const uint64_t refused = ring.countRefusal();
    if (ring.refusalLines.allow())
        error("Message ring full: message %d dropped (%llu so far)", code, static_cast<unsigned long long>(refused));
    return false;
}

size_t Engine::drainMsgRing(const std::function<void(EngineMsg&)>& process) { return ring.drain(process); }

} // namespace orx
