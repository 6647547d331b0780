// The main of every test program. A program whose cases passed but of
// which some were skipped did not check what it was run for: it ends with
// the code ctest reads as "skipped" (SKIP_RETURN_CODE), so the run says so
// instead of counting it as passed.
#include <gtest/gtest.h>

#include <cstdlib>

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
