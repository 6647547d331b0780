/*
 * Checks that a block of memory comes zeroed at its first and last byte, empties its source when
 * moved, and refuses an impossible size.
 */
#include "plat/memory.h"

#include <gtest/gtest.h>

#include <utility>

TEST(LargeBuffer, BlocksOfEverySizeStartZeroedAndMoveWhole)
{
    for (size_t bytes : {size_t(2), size_t(100000), size_t(3840) * 2160 * 3}) {
        plat::LargeBuffer b;
        ASSERT_TRUE(b.allocate(bytes)) << bytes;
        ASSERT_NE(b.data(), nullptr);
        EXPECT_EQ(b.size(), bytes);
        EXPECT_EQ(b.data()[0], 0);
        EXPECT_EQ(b.data()[bytes - 1], 0);
        b.data()[0] = 1, b.data()[bytes - 1] = 2;

        plat::LargeBuffer moved(std::move(b));
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(b.size(), 0u);
        EXPECT_EQ(moved.data()[0], 1);
        EXPECT_EQ(moved.data()[bytes - 1], 2);

        // The old block holds 1 in its first byte, so the 0 read below shows that reallocating
        // gives zeroed memory, not the old contents.
        ASSERT_TRUE(moved.allocate(bytes)) << "a second block replaces the first";
        EXPECT_EQ(moved.data()[0], 0);
    }
    plat::LargeBuffer none;
    EXPECT_TRUE(none.allocate(0));
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_FALSE(none.allocate(~size_t(0) - 100)) << "more than the address space";
    EXPECT_EQ(none.size(), 0u);
}
