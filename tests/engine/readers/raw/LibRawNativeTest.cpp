/*
 * Exercises the native library binding in two ways: the release gate as a plain check on version
 * numbers, and the search, loading and error texts against a library placed next to the test
 * executable. The version cases and the name list need no library, while the tests that call into
 * one start with a requirement macro.
 */
#include "engine/readers/LibRawNative.h"

#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

using namespace vantorel;

namespace {

struct VersionCase {
    const char* name;
    int version;
    std::optional<std::string> refusal;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class LibRawNativeVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(LibRawNativeVersionTest, AcceptsOnlyReleases021And022) {
    // LibRaw packs a version as major, minor and patch in successive bytes, so 5122 is 0x1402,
    // which is 0.20.2. nullopt means that the release is accepted.
    EXPECT_EQ(LibRawNative::CheckVersion(GetParam().version), GetParam().refusal);
}

// The cases sit on both sides of the limits: 5887 is 0x16ff, the last number of 0.22, and 5888 is
// 0x1700, the first of 0.23. The major byte counts too, as 0x11500 has minor 21 and is still
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibRawNativeVersionTest,
    ::testing::Values(
        VersionCase{"v0_20_2", 5122, "the LibRaw library found is version 0.20.2; Kestrilux needs 0.21 or 0.22"},
        VersionCase{"v0_20_255", 0x14ff, "the LibRaw library found is version 0.20.255; Kestrilux needs 0.21 or 0.22"},
        VersionCase{"v0_21_0", 5376, std::nullopt}, VersionCase{"v0_21_4", 0x1504, std::nullopt},
        VersionCase{"v0_21_9", 0x1509, std::nullopt}, VersionCase{"v0_22_5", 0x1605, std::nullopt},
        VersionCase{"v0_22_255", 5887, std::nullopt},
        VersionCase{"v0_23_0", 5888, "the LibRaw library found is version 0.23.0; Kestrilux needs 0.21 or 0.22"},
        VersionCase{"v1_21_0", 0x11500, "the LibRaw library found is version 1.21.0; Kestrilux needs 0.21 or 0.22"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibRawNative, TriesTheThreadSafeLibraryOfBothReleases) {
    const auto& names = LibRawNative::LibraryNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "libraw_r.so.25");
    EXPECT_EQ(names[1], "libraw_r.so.24");
    EXPECT_EQ(names[2], "libraw_r.so.23");
}

// The test executable has the private 0.21 build beside it: the search finds it there first.
TEST(LibRawNative, LoadsTheLibraryBesideTheProgram) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    const int version = LibRawNative::VersionNumber();
    EXPECT_EQ(version >> 8, 0x15) << version;
    const std::filesystem::path loaded = LibRawNative::LoadedPath();
    EXPECT_EQ(loaded.filename(), "libraw_r.so.23");
    // equivalent() compares the directories themselves, so a symbolic link or a differently
    // written path still matches.
    EXPECT_TRUE(std::filesystem::equivalent(loaded.parent_path(), LibRawNative::ProgramFolder()));
    const auto& api = LibRawNative::Api();
    EXPECT_NE(api.OpenFile, nullptr);
    EXPECT_NE(api.GetImgother, nullptr);
}

TEST(LibRawNative, GivesLibRawsErrorTexts) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    EXPECT_EQ(LibRawNative::Error(-2), "Unsupported file format or not RAW file");
    EXPECT_EQ(LibRawNative::Error(-100009), "Input/output error");
}

} // namespace
