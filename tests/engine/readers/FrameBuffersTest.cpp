/*
 * Checks a pool that recycles large float arrays: Give hands an array in, Take hands one out, and
 * Count tells how many are held. Small limits let most tests work with tiny arrays, while the
 * default limits are checked with arrays around 1,048,576 floats. Reuse is proved by comparing
 * storage addresses noted before an array is moved into the pool. One test drives the pool from
 * eight threads at once.
 */
#include "engine/readers/FrameBuffers.h"

#include "common/Errors.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vantorel;

namespace {

FloatArray ArrayOf(std::size_t length) {
    FloatArray array;
    array.resize(length);
    return array;
}

TEST(FrameBuffers, KeepsOnlyArraysOfAtLeastAMillionFloats) {
    FrameBuffers pool;
    // One float below the limit of 1,048,576 must be dropped, and exactly the limit must be kept,
    // so the comparison is checked on both sides.
    pool.Give(ArrayOf(1'048'575));
    EXPECT_EQ(pool.Count(), 0);
    pool.Give(ArrayOf(1'048'576));
    EXPECT_EQ(pool.Count(), 1);
}

TEST(FrameBuffers, HoldsAtMostTwelveArrays) {
    FrameBuffers pool;
    for (int i = 0; i < 12; ++i)
        pool.Give(ArrayOf(1'048'576));
    EXPECT_EQ(pool.Count(), 12);
    // The pool is full, so the thirteenth array of the same length is not held. Taking one makes
    // room again: 12, 11, then 12.
    pool.Give(ArrayOf(1'048'576));
    EXPECT_EQ(pool.Count(), 12);
    (void)pool.Take(1'048'576);
    EXPECT_EQ(pool.Count(), 11);
    pool.Give(ArrayOf(1'048'576));
    EXPECT_EQ(pool.Count(), 12);
}

// A frame of another size replaces the arrays held, so frames of mixed sizes never keep a plane of each alive.
TEST(FrameBuffers, AnArrayOfAnotherLengthReplacesTheHeldOnes) {
    FrameBuffers pool(FrameBuffers::Limits{16, 4});
    pool.Give(ArrayOf(32));
    pool.Give(ArrayOf(32));
    EXPECT_EQ(pool.Count(), 2);
    FloatArray other = ArrayOf(48);
    const float* data = other.data();
    pool.Give(std::move(other));
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.Take(48).data(), data);
    EXPECT_EQ(pool.Count(), 0);
}

TEST(FrameBuffers, ClearDropsEveryHeldArray) {
    FrameBuffers pool(FrameBuffers::Limits{16, 4});
    pool.Give(ArrayOf(32));
    pool.Give(ArrayOf(32));
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0);
    FloatArray fresh = pool.Take(32);
    EXPECT_EQ(fresh.size(), 32u);
    pool.Give(std::move(fresh));
    EXPECT_EQ(pool.Count(), 1);
}

TEST(FrameBuffers, TakeReusesAnArrayOfTheSameLength) {
    FrameBuffers pool(FrameBuffers::Limits{16, 2});
    FloatArray first = ArrayOf(32);
    first[3] = 42.0f;
    const float* data = first.data();
    pool.Give(std::move(first));
    EXPECT_EQ(pool.Count(), 1);

    // Asking for 33 floats must leave the held array of 32 in place. Taking a length does not
    // replace what is held, unlike giving one.
    const FloatArray other = pool.Take(33); // different length: a new array
    EXPECT_EQ(other.size(), 33u);
    EXPECT_EQ(pool.Count(), 1);

    const FloatArray reused = pool.Take(32);
    EXPECT_EQ(reused.data(), data);
    EXPECT_EQ(reused[3], 42.0f); // pooled arrays are not cleared
    EXPECT_EQ(pool.Count(), 0);
}

TEST(FrameBuffers, SmallNewArraysAreZeroFilled) {
    FrameBuffers pool;
    const FloatArray small = pool.Take(511);
    ASSERT_EQ(small.size(), 511u);
    for (float value : small)
        ASSERT_EQ(value, 0.0f);
    EXPECT_EQ(pool.Take(0).size(), 0u);
}

TEST(FrameBuffers, RefusesMoreThanTwoBillionFloats) {
    FrameBuffers pool;
    // 2,147,483,648 is 2^31, one more than a signed 32-bit length can express.
    try {
        (void)pool.Take(2'147'483'648LL);
        FAIL() << "no failure";
    } catch (const NotSupportedException& error) {
        EXPECT_STREQ(error.what(), "Frame too large");
    }
}

TEST(FrameBuffers, ConcurrentUseNeverPassesTheCap) {
    FrameBuffers pool(FrameBuffers::Limits{64, 5});
    std::vector<std::thread> threads;
    std::atomic<int> maxSeen{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // The lengths run from 64 to 66, all poolable, so the threads keep mixing reuse
                // with replacement of held arrays.
                FloatArray array = pool.Take(64 + (i + t) % 3);
                EXPECT_EQ(array.size(), static_cast<std::size_t>(64 + (i + t) % 3));
                pool.Give(std::move(array));
                int seen = pool.Count();
                int expected = maxSeen.load();
                // A failed exchange reloads expected with the current maximum, so the loop ends
                // once another thread has stored a count at least as large.
                while (seen > expected && !maxSeen.compare_exchange_weak(expected, seen)) {
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(maxSeen.load(), 5);
    EXPECT_GE(pool.Count(), 1);
}

TEST(FrameBuffers, SharedIsOneProcessWidePool) {
    EXPECT_EQ(&FrameBuffers::Shared(), &FrameBuffers::Shared());
    EXPECT_EQ(FrameBuffers::Shared().GetLimits().MinLength, 1'048'576u);
    EXPECT_EQ(FrameBuffers::Shared().GetLimits().MaxPooled, 12);
}

} // namespace
