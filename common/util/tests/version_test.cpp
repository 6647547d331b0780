// Built into one small program per version record: the generated one
// (VERSION_RECORD_GENERATED), none, one without a translation and one
// without the asked value; each program reads its own record.
#include "orx/util.h"

#include <gtest/gtest.h>

#include <thread>

#if defined(VERSION_RECORD_GENERATED)
#include "orx_version.h"

TEST(VersionString, ReadsTheGeneratedRecord)
{
    EXPECT_EQ(util_GetVersionString("ProductVersion"), ORX_PRODUCT_VERSION);
    EXPECT_EQ(util_GetVersionString("FileVersion"), ORX_FILE_VERSION);
    EXPECT_EQ(util_GetVersionString("ProductName"), "Orvanta");
    // An absent name comes back as text, not as an exception, so a caller has to compare strings
    // to notice it.
    EXPECT_EQ(util_GetVersionString("NoSuchValue"), "<<error-2>>");
}

TEST(VersionString, ThreadsReadItAtOnce)
{
    // One counter per thread, so the threads never write the same element and need no lock; the
    // main thread reads them after the joins.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < wrong.size(); ++i)
        threads.emplace_back([&wrong, i] {
            for (int n = 0; n < 200; ++n) {
                // Neighbouring threads ask for different values in the same round: at n = 0 thread
                // 0 asks for ProductVersion and thread 1 for ProductName, so a result mixed up
                // between calls would show as a mismatch.
                const bool name = (n + i) % 2;
                const std::string v = util_GetVersionString(name ? "ProductName" : "ProductVersion");
                wrong[i] += v != (name ? "Orvanta" : ORX_PRODUCT_VERSION);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}
#elif defined(VERSION_RECORD_NONE)
TEST(VersionString, ProgramWithoutRecordGivesError3)
{
    EXPECT_EQ(util_GetVersionString("ProductVersion"), "<<error-3>>");
}
#elif defined(VERSION_RECORD_NO_TRANSLATION)
TEST(VersionString, RecordWithoutTranslationGivesError1)
{
    EXPECT_EQ(util_GetVersionString("ProductVersion"), "<<error-1>>");
}
#elif defined(VERSION_RECORD_NO_VALUE)
TEST(VersionString, MissingOrEmptyValueOfTheFirstTranslationGivesError2)
{
    EXPECT_EQ(util_GetVersionString("ProductVersion"), "<<error-2>>");
    EXPECT_EQ(util_GetVersionString("Comments"), "<<error-2>>");
    // This value is found, so the two failures above concern their own values and not the record
    // or its translation.
    EXPECT_EQ(util_GetVersionString("ProductName"), "Fixture");
}
#endif
