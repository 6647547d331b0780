#include "plat/named_mutex.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

using plat_test::childProgram;
using plat_test::runChild;
using plat_test::TempFolder;

TEST(NamedMutex, OneHolderAcrossObjectsAndProcessesAndChildrenDoNotKeepIt)
{
    TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    const std::string name = "orx-test-instance";

    // A process that took the mutex and ended no longer holds it.
    EXPECT_EQ(runChild({"lock", name}), 0);

    plat::Pid sleeper = 0;
    {
        plat::NamedMutex first(name);
        EXPECT_EQ(first.path(), runtime / (name + ".lock"));
        ASSERT_TRUE(first.tryAcquire());
        EXPECT_TRUE(first.tryAcquire());
        EXPECT_FALSE(plat::NamedMutex(name).tryAcquire());
        EXPECT_EQ(runChild({"lock", name}), 1);
        // Started while the mutex is held, it outlives the holder.
        sleeper = plat::spawn({childProgram(), "sleep"});
        ASSERT_NE(sleeper, 0);
    }
    EXPECT_TRUE(plat::NamedMutex(name).tryAcquire());
    EXPECT_EQ(runChild({"lock", name}), 0);
    plat::terminate(sleeper);
    plat::waitForExit(sleeper, plat::kInfinite);

    EXPECT_EQ(plat::NamedMutex("a/../b").path(), runtime / "a_.._b.lock");
    unsetenv("XDG_RUNTIME_DIR");
}

// A FIFO put where the lock file goes is replaced by a lock file, not
// waited on: the start that takes the mutex would otherwise hang until a
// writer came. Should it wait after all, the FIFO gets a writer after a
// while so that the case fails instead of hanging.
TEST(NamedMutex, AFifoUnderTheLockFilesNameIsReplacedNotWaitedOn)
{
    TempFolder runtime;
    const plat_test::ScopedEnv folder("XDG_RUNTIME_DIR", runtime.str().c_str());
    const std::string name = "orx-test-fifo";
    const std::string path = runtime / (name + ".lock");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    plat::NamedMutex first(name);
    auto taken = std::async(std::launch::async, [&] { return first.tryAcquire(); });
    if (taken.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "waited on the FIFO";
        const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        taken.wait();
        ::close(writer);
        return; // a child would wait as well
    }
    EXPECT_TRUE(taken.get());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // One lock file: a second holder is refused while the first holds it.
    EXPECT_FALSE(plat::NamedMutex(name).tryAcquire());
    EXPECT_EQ(runChild({"lock", name}), 1);
}
