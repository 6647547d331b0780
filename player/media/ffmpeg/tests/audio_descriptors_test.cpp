// The audio system asked to start while the process has no descriptor
// left: its device listing would end the process, so it is not tried; the
// start says why, and once descriptors are back a start lists the devices.
#include "TestMedia.h"

#include "tb/ffmpeg/audio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Until it goes, the soft descriptor limit stands at the lowest descriptor
// free: no open succeeds.
class NoDescriptorLeft {
public:
    NoDescriptorLeft()
    {
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowest);
        lowered_ = lowest >= 0 && ::getrlimit(RLIMIT_NOFILE, &had_) == 0;
        rlimit out = had_;
        out.rlim_cur = static_cast<rlim_t>(lowest);
        lowered_ = lowered_ && ::setrlimit(RLIMIT_NOFILE, &out) == 0;
    }
    ~NoDescriptorLeft()
    {
        if (lowered_)
            ::setrlimit(RLIMIT_NOFILE, &had_);
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

    bool lowered() const { return lowered_; }

private:
    rlimit had_{};
    bool lowered_ = false;
};

} // namespace

TEST(AudioWithoutDescriptors, AStartWithNoneLeftIsRefusedAndOneAfterwardsListsTheDevices)
{
    testmedia::LogCapture log;
    bool started = true;
    {
        const NoDescriptorLeft none;
        ASSERT_TRUE(none.lowered());
        started = audio::Start();
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(log.has("[ERROR] Cannot initialize audio (no descriptor to spare: Too many open files)"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.has("[OK] Audio initialized"));

    EXPECT_TRUE(audio::Start());
    EXPECT_TRUE(log.has("[OK] Audio initialized"));
    EXPECT_TRUE(log.has("numDevices=1"));
}
