// No LibRaw where the search looks: this executable points the program's folder at an empty one before any test
// runs (the system's search finds nothing on Debian bookworm, whose LibRaw has another soname).

#include "engine/readers/LibRawNative.h"
#include "engine/readers/RawReader.h"

#include "DngWriter.h"
#include "RawTestSupport.h"

#include "common/Errors.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace vantorel;

namespace {

constexpr const char* kNotInstalled =
    "the LibRaw library is not installed next to Kestrilux (libraw.so.25 or .23, libraw.25.dylib or libraw.dll)";

std::unique_ptr<test::TempFolder> g_folder;

class NoLibRawBesideProgram : public ::testing::Environment {
public:
    void SetUp() override {
        g_folder = std::make_unique<test::TempFolder>();
        ::setenv("VANTOREL_LIBRAW_DIR", g_folder->Path().c_str(), 1);
    }
    void TearDown() override { g_folder.reset(); }
};

[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new NoLibRawBesideProgram);

// A machine with a LibRaw 0.21 or 0.22 installed system-wide has nothing missing to show.
bool SystemHasLibRaw() {
    for (const auto& name : LibRawNative::LibraryNames()) {
        if (void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
            dlclose(library);
            return true;
        }
    }
    return false;
}

class LibRawNativeMissing : public ::testing::Test {
protected:
    void SetUp() override {
        if (SystemHasLibRaw())
            GTEST_SKIP() << "a LibRaw library is installed system-wide";
    }
};

TEST_F(LibRawNativeMissing, SaysWhatIsMissing) {
    EXPECT_EQ(LibRawNative::Unavailable(), kNotInstalled);
    EXPECT_EQ(LibRawNative::VersionNumber(), 0);
    EXPECT_EQ(LibRawNative::LoadedPath(), "");
    // Without the library there is no error text to ask for.
    EXPECT_EQ(LibRawNative::Error(-2), "error -2");
}

TEST_F(LibRawNativeMissing, EveryRawReadFailsWithTheReason) {
    const std::string path = g_folder->File("frame.nef");
    test::DngWriter::Write(path, {});
    try {
        RawReader::Load(path, true);
        ADD_FAILURE() << "a RAW file was read without LibRaw";
    } catch (const NotSupportedException& error) {
        EXPECT_EQ(std::string(error.what()), std::string("RAW files need LibRaw: ") + kNotInstalled + ".");
    }
    EXPECT_EQ(RawReader::PeekPixelCount(path), 0);
}

TEST_F(LibRawNativeMissing, DoesNotSearchAgain) {
    ASSERT_EQ(LibRawNative::Unavailable(), kNotInstalled);
    ::setenv("VANTOREL_LIBRAW_DIR", VANTOREL_TESTS_BINARY_DIR, 1);
    EXPECT_EQ(LibRawNative::Unavailable(), kNotInstalled);
}

} // namespace
