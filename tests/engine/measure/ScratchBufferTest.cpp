/*
 * The tests check which storage a ScratchBuffer hands out by comparing data() addresses. A buffer
 * belongs to a pair of tag and thread, and a later holder gets it again once the earlier one has
 * left its scope. A holder created while another with the same tag is alive on that thread gets
 * different storage, so the inner scopes in the tests matter.
 */
#include "engine/measure/detail/ScratchBuffer.h"

#include <gtest/gtest.h>

#include <thread>

using vantorel::detail::ScratchBuffer;

namespace {
struct TestTag;
struct OtherTag;
} // namespace

TEST(ScratchBuffer, TheNextFrameOnTheSameThreadReusesTheBuffer) {
    const std::uint8_t* first = nullptr;
    {
        ScratchBuffer<TestTag> buffer(1 << 20);
        ASSERT_EQ(buffer.Get().size(), 1u << 20);
        buffer.Get()[5] = 42;
        first = buffer.Get().data();
    }
    // The second request is half the first, so the kept storage is large enough and its address
    // can stay the same.
    ScratchBuffer<TestTag> again(1 << 19);
    EXPECT_EQ(again.Get().size(), 1u << 19);
    EXPECT_EQ(again.Get().data(), first);
}

TEST(ScratchBuffer, ANestedUseGetsABufferOfItsOwn) {
    ScratchBuffer<TestTag> outer(1000);
    outer.Get().assign(1000, 7);
    {
        ScratchBuffer<TestTag> nested(5000);
        EXPECT_NE(nested.Get().data(), outer.Get().data());
        nested.Get().assign(5000, 9);
    }
    ASSERT_EQ(outer.Get().size(), 1000u);
    EXPECT_EQ(outer.Get()[999], 7);
}

TEST(ScratchBuffer, ReleasingTheNestedUseKeepsTheOuterOneHeld) {
    const std::uint8_t* kept = nullptr;
    {
        ScratchBuffer<TestTag> outer(64);
        kept = outer.Get().data();
        { ScratchBuffer<TestTag> nested(64); }
        ScratchBuffer<TestTag> second(64); // the outer one still holds the kept buffer
        EXPECT_NE(second.Get().data(), kept);
    }
    ScratchBuffer<TestTag> after(64);
    EXPECT_EQ(after.Get().data(), kept);
}

TEST(ScratchBuffer, TagsAndThreadsHaveSeparateBuffers) {
    ScratchBuffer<TestTag> mine(100);
    ScratchBuffer<OtherTag> other(100);
    EXPECT_NE(mine.Get().data(), other.Get().data());
    // Only the address leaves the thread; it is read after join and never dereferenced.
    const std::uint8_t* theirs = nullptr;
    std::thread([&] {
        ScratchBuffer<TestTag> buffer(100);
        theirs = buffer.Get().data();
    }).join();
    EXPECT_NE(theirs, mine.Get().data());
}
