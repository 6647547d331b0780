// The main of every test program. A program whose cases passed but of
// which some were skipped did not check what it was run for: it ends with
// the code ctest reads as "skipped" (SKIP_RETURN_CODE), so the run says so
// instead of counting it as passed.
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer keeps its own record of each thread's dynamic TLS blocks
// from the calls to __tls_get_addr it intercepts, and scans them at the
// leak check. With the GL driver loaded, that record can hold a block that
// is none (seen as a range from 0x1585 over 100 GB in the main thread), and
// the check's tracer dies reading it ("Tracer caught signal 11") after
// every case passed. Without the interception those blocks are still
// scanned: the dynamic linker allocates them, and LeakSanitizer counts what
// the linker allocated as reachable and follows the pointers in it.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (failed != 0)
        return failed;
    // Set by a test whose skips are covered by another run of the same
    // program, in the environment the skipped cases need.
    const char* expected = std::getenv("ORX_TEST_SKIPS_COVERED");
    if (testing::UnitTest::GetInstance()->skipped_test_count() > 0 && !(expected && *expected == '1'))
        return 77;
    return 0;
}
