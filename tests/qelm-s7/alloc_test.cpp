/*
 * Tests qelm-s7's allocation functions: the default malloc, realloc and free on null and zero
 * sizes, a probe that swaps in its own function table for its lifetime, counts live blocks and
 * allocations and can make chosen allocations fail, and the cost function that models the size
 * malloc gives a block. The probe tests depend on the probe's constructor installing its table and
 * its destructor putting the previous one back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_probe.h"
#include "core/alloc.h"

// The test passes by returning; free of null must do nothing.
TEST(Alloc, DefaultFreeOfNullIsHarmless) { qelm_s7_free(nullptr); }

TEST(Alloc, ReallocOfNullAllocates) {
    auto* block = static_cast<unsigned char*>(qelm_s7_realloc(nullptr, 64));
    ASSERT_NE(block, nullptr);
    // Writing all 64 bytes lets the address sanitizer catch a block shorter than asked for.
    std::memset(block, 0xAB, 64);
    qelm_s7_free(block);
}

// A zero-size resize must keep the block alive (it is not a release), so the
// caller still owns something to free; ASan reports a double free otherwise.
TEST(Alloc, DefaultReallocToZeroDoesNotRelease) {
    void* block = qelm_s7_malloc(16);
    ASSERT_NE(block, nullptr);
    void* resized = qelm_s7_realloc(block, 0);
    ASSERT_NE(resized, nullptr);
    qelm_s7_free(resized);
}

TEST(Alloc, SwappedTableReceivesEveryCallWithItsUserData) {
    qelm_test::AllocProbe probe;
    void* a = qelm_s7_malloc(8);
    void* b = qelm_s7_realloc(nullptr, 8);
    // The realloc of null counts as a fresh allocation, giving two live blocks.
    EXPECT_EQ(probe.liveBlocks(), 2u);
    b = qelm_s7_realloc(b, 32);
    // A resize moves a block but keeps the live count; it still counts as an allocation, which
    // gives 3 below.
    EXPECT_EQ(probe.liveBlocks(), 2u);
    qelm_s7_free(a);
    qelm_s7_free(b);
    EXPECT_EQ(probe.liveBlocks(), 0u);
    EXPECT_EQ(probe.allocations(), 3u);
}

TEST(Alloc, ProbeFailsExactlyTheChosenAllocation) {
    qelm_test::AllocProbe probe;
    // The second allocation after this call fails; the ones before and after it succeed.
    probe.failAt(2);
    void* first = qelm_s7_malloc(4);
    void* second = qelm_s7_malloc(4);
    void* third = qelm_s7_malloc(4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    qelm_s7_free(first);
    qelm_s7_free(third);
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

TEST(Alloc, FailedReallocLeavesOldBlockValid) {
    qelm_test::AllocProbe probe;
    auto* block = static_cast<unsigned char*>(qelm_s7_malloc(4));
    ASSERT_NE(block, nullptr);
    block[0] = 42;
    // Counting starts at this call, so the realloc below is the first and fails.
    probe.failAt(1);
    EXPECT_EQ(qelm_s7_realloc(block, 1024), nullptr);
    // The failed resize left the old block and its contents in place.
    EXPECT_EQ(block[0], 42);
    qelm_s7_free(block);
    // The probe still counted the old block as live, so freeing it brings the count to zero.
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

TEST(Alloc, ProbeRestoresPreviousTable) {
    {
        qelm_test::AllocProbe probe;
        // Every allocation from the first on fails while the probe exists.
        probe.failFrom(1);
        EXPECT_EQ(qelm_s7_malloc(1), nullptr);
    }
    // Succeeds only because the probe's destructor put the previous table back.
    void* block = qelm_s7_malloc(1);
    EXPECT_NE(block, nullptr);
    qelm_s7_free(block);
}

// What glibc's malloc gives a block: the request and its 8-byte header
// rounded up to 16, at least 32.
TEST(Alloc, CostIsWhatMallocGivesTheBlock) {
    // Worked through: 1 + 8 = 9 rounds up to 16 and is raised to 32; 25 + 8 = 33 rounds to 48; 64
    // + 8 = 72 rounds to 80; 1000 + 8 = 1008 is already a multiple of 16. Zero costs 0 rather than
    // 32, and UINT64_MAX maps to itself instead of wrapping.
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 0},   {1, 32},  {24, 32},   {25, 48},
                                                   {40, 48}, {64, 80}, {1000, 1008}, {UINT64_MAX, UINT64_MAX}};
    for (const auto& [size, cost] : cases) EXPECT_EQ(qelm_s7_alloc_cost(size), cost) << size;
}
