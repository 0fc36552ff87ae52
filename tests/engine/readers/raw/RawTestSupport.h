#pragma once

#include "engine/readers/LibRawNative.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace vantorel::test {

// The tests' one temporary-folder type.
using vantorel::testing::TempFolder;

} // namespace vantorel::test

// Tests that run the real LibRaw 0.21: skipped when the private build is missing from this build tree (the
// configuration says so), failed when it is there but does not load.
#define VANTOREL_REQUIRE_PRIVATE_LIBRAW()                                                                              \
    do {                                                                                                               \
        if (!VANTOREL_HAVE_PRIVATE_LIBRAW)                                                                             \
            GTEST_SKIP() << "the private LibRaw 0.21 was not built (scripts/build-libraw.sh)";                         \
        ASSERT_EQ(::vantorel::LibRawNative::Unavailable(), std::nullopt);                                              \
    } while (false)
