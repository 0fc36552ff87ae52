// LibRaw 0.20 (Debian bookworm's) placed where the search looks first, under a name it tries: the library loads
// and is refused for its release. This executable points the search at its own folder before any test runs.

#include "engine/readers/LibRawNative.h"
#include "engine/readers/RawReader.h"

#include "DngWriter.h"
#include "RawTestSupport.h"

#include "common/Errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace vantorel;

namespace {

constexpr const char* kRefusal = "the LibRaw library found is version 0.20.2; Kestrilux needs 0.21 or 0.22";

std::unique_ptr<test::TempFolder> g_folder;

class OldLibRawBesideProgram : public ::testing::Environment {
public:
    void SetUp() override {
        g_folder = std::make_unique<test::TempFolder>();
        std::filesystem::create_symlink(VANTOREL_SYSTEM_LIBRAW_020, g_folder->Path() / "libraw_r.so.23");
        ::setenv("VANTOREL_LIBRAW_DIR", g_folder->Path().c_str(), 1);
    }
    void TearDown() override { g_folder.reset(); }
};

[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new OldLibRawBesideProgram);

TEST(LibRawNativeRefusal, RefusesRelease020) {
    EXPECT_EQ(LibRawNative::Unavailable(), kRefusal);
    EXPECT_EQ(LibRawNative::VersionNumber(), 5122);
    EXPECT_EQ(std::filesystem::path(LibRawNative::LoadedPath()), g_folder->Path() / "libraw_r.so.23");
}

TEST(LibRawNativeRefusal, EveryRawReadFailsWithTheReason) {
    const std::string path = g_folder->File("frame.dng");
    test::DngWriter::Write(path, {});
    const std::string expected = std::string("RAW files need LibRaw: ") + kRefusal + ".";
    for (bool withPixels : {true, false}) {
        try {
            RawReader::Load(path, withPixels);
            ADD_FAILURE() << "a refused LibRaw read a file";
        } catch (const NotSupportedException& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
    }
    EXPECT_EQ(RawReader::PeekPixelCount(path), 0);
}

// The decision stands for the whole process: a good library appearing later is not looked for.
TEST(LibRawNativeRefusal, DoesNotSearchAgain) {
    ASSERT_EQ(LibRawNative::Unavailable(), kRefusal);
    ::setenv("VANTOREL_LIBRAW_DIR", VANTOREL_TESTS_BINARY_DIR, 1);
    EXPECT_EQ(LibRawNative::Unavailable(), kRefusal);
    EXPECT_EQ(std::filesystem::path(LibRawNative::LoadedPath()), g_folder->Path() / "libraw_r.so.23");
}

} // namespace
