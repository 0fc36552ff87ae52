#pragma once

#include "engine/readers/LibRawNative.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace vantorel::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("vantorel-raw-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace vantorel::test

// Tests that run the real LibRaw 0.21: skipped when the private build is missing from this build tree (the
// configuration says so), failed when it is there but does not load.
#define VANTOREL_REQUIRE_PRIVATE_LIBRAW()                                                                              \
    do {                                                                                                               \
        if (!VANTOREL_HAVE_PRIVATE_LIBRAW)                                                                             \
            GTEST_SKIP() << "the private LibRaw 0.21 was not built (scripts/build-libraw.sh)";                         \
        ASSERT_EQ(::vantorel::LibRawNative::Unavailable(), std::nullopt);                                              \
    } while (false)
