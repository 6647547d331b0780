#include "engine/Engine.h"

namespace orx {

namespace {
constexpr uint64_t kRingSize = 1024;
}

void Engine::initMsgRing()
{
    msgCapacity = kRingSize;
    msgRing.resize(kRingSize);
    msgHead = 0;
    msgCount = 0;
}

bool Engine::postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1)
{
    std::lock_guard lk(msgMutex);
    if (msgCount == msgCapacity)
        return false;
    EngineMsg& m = msgRing[(msgHead + msgCount) % msgCapacity];
    m.code = code;
    m.uid = std::move(uid);
    m.path = std::move(path);
    m.par = std::move(par);
    m.iPar[0] = iPar0;
    m.iPar[1] = iPar1;
    m.iPar[2] = 0;
    m.iPar[3] = 0;
    ++msgCount;
    return true;
}

size_t Engine::drainMsgRing(const std::function<void(EngineMsg&)>& process)
{
    size_t ran = 0;
    for (;;) {
        EngineMsg m;
        {
            std::lock_guard lk(msgMutex);
            if (msgCount == 0)
                return ran;
            m = std::move(msgRing[msgHead]);
            msgHead = (msgHead + 1) % msgCapacity;
            --msgCount;
        }
        process(m);
        ++ran;
    }
}

} // namespace orx
