#include "plat/named_mutex.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
