// The engine as the media see it, for tests that run media without one: a
// sink that keeps what is posted in a bounded queue as the engine's ring
// does, the media manager linked to it, and a media list.
#pragma once

#include "media/EMediaHandler.h"
#include "media/EMediaList.h"
#include "media/MediaSink.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace mediatest {

// One posted record, with the fields of the engine's messages.
struct Posted {
    int code = 0;
    std::string uid;
    std::string path;
    std::string par;
    int iPar[4] = {0, 0, 0, 0};
};

class FakeMediaSink : public orx::MediaSink {
public:
    // As the engine's ring: every post is refused until it is sized.
    void initMsgRing(size_t capacity = 1024)
    {
        std::lock_guard lk(mutex);
        limit = capacity;
    }
    bool postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1) override
    {
        std::lock_guard lk(mutex);
        if (posted.size() >= limit)
            return false;
        Posted p{code, std::move(uid), std::move(path), std::move(par), {iPar0, iPar1, 0, 0}};
        posted.push_back(std::move(p));
        return true;
    }
    // Hands the records to `process` in posting order, outside the lock.
    size_t drainMsgRing(const std::function<void(Posted&)>& process)
    {
        size_t n = 0;
        for (;;) {
            Posted p;
            {
                std::lock_guard lk(mutex);
                if (posted.empty())
                    return n;
                p = std::move(posted.front());
                posted.pop_front();
            }
            process(p);
            ++n;
        }
    }

private:
    std::mutex mutex;
    size_t limit = 0;
    std::deque<Posted> posted;
};

// The media side of an engine. The sink comes first: the play workers post
// into it until the manager has ended them.
class FakeMediaEngine : public FakeMediaSink {
public:
    FakeMediaEngine() { mediaManager.setSink(this); }

    orx::EMediaManager mediaManager;
    orx::EMediaList mediaList;
};

} // namespace mediatest
