/*
 * Checks the decisions made at start-up by calling them directly, with no window built: the server
 * address, the renderer, whether a saved position is usable, the scale to show and the
 * single-instance lock. The first three run from tables, where a row holds the input and the
 * expected result and its Name becomes part of the test's name. The lock tests work on real files
 * in a temporary home.
 */
#include "app/MainWindow.h"
#include "app/Program.h"

#include "tests/app/shell/ShellTestSupport.h"

#include <QProcess>

#include <cmath>
#include <limits>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <sys/stat.h>

namespace vantorel::testing {
namespace {

// One row of the server table. Expected is empty when no address is accepted. Name may hold only
// letters, digits and underscores and must be unique in its table, as GoogleTest demands of
// parameter names.
struct ServerCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::optional<std::string> Expected;
    const char* Error; // the standard-error text, "" for none
};

class ServerArgumentTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerArgumentTest, ReadsTheLastServerOption) {
    // ServerArgument writes its complaint to the stream it is given, so the exact text can be
    // caught here. An empty Error thus also proves that nothing was written.
    std::ostringstream err;
    EXPECT_EQ(Program::ServerArgument(GetParam().Arguments, err), GetParam().Expected);
    EXPECT_EQ(err.str(), GetParam().Error);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ServerArgumentTest,
    ::testing::Values(
        ServerCase{"None", {"--software-rendering"}, std::nullopt, ""},
        ServerCase{"Separate", {"--server", "https://api.example.com/"}, "https://api.example.com", ""},
        ServerCase{"Joined", {"--server=http://localhost:8080/v1//"}, "http://localhost:8080/v1", ""},
        ServerCase{"LaterWinsJoinedFirst", {"--server=https://a.example", "--server", "https://b.example"},
                   "https://b.example", ""},
        ServerCase{"LaterWinsSeparateFirst", {"--server", "https://a.example", "--server=https://b.example"},
                   "https://b.example", ""},
        ServerCase{"EmptyValue", {"--server="}, std::nullopt, "--server: not an http(s) address, ignored: \n"},
        ServerCase{"LastArgumentWithoutValue", {"--server"}, std::nullopt, ""},
        ServerCase{"BlanksAccepted", {"--server", "  https://api.example.com  "}, "https://api.example.com", ""},
        ServerCase{"RejectedEchoedVerbatim", {"--server", " ftp://files.example "}, std::nullopt,
                   "--server: not an http(s) address, ignored:  ftp://files.example \n"},
        ServerCase{"RelativePath", {"--server", "api/v1"}, std::nullopt,
                   "--server: not an http(s) address, ignored: api/v1\n"},
        ServerCase{"QueryAndFragmentDropped", {"--server", "https://api.example.com/base/?x=1#top"},
                   "https://api.example.com/base", ""},
        ServerCase{"UpperCaseScheme", {"--server", "HTTPS://API.Example.COM"}, "https://api.example.com", ""},
        ServerCase{"DefaultHttpsPortDropped", {"--server", "https://api.example.com:443/"},
                   "https://api.example.com", ""},
        ServerCase{"DefaultHttpPortDropped", {"--server", "http://api.example.com:80"}, "http://api.example.com", ""},
        ServerCase{"OtherPortKept", {"--server", "https://api.example.com:8443"}, "https://api.example.com:8443",
                   ""},
        ServerCase{"NameMatchedExactly", {"--Server", "https://a.example", "--servers=https://b.example"},
                   std::nullopt, ""}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.Name); });

// One row of the renderer table. Variable is a plain pointer because an unset variable, nullptr,
// differs from one that is set to some text.
struct RenderingCase {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* Variable; // nullptr: unset
    bool Software;
};

class SoftwareRenderingTest : public ::testing::TestWithParam<RenderingCase> {};

// Either source is enough by itself, but the match is exact: "1" counts, while " 1", "true" and an
// option in other letter case do not.
TEST_P(SoftwareRenderingTest, OptionOrVariableExactlyOne) {
    EXPECT_EQ(Program::WantsSoftwareRendering(GetParam().Arguments, GetParam().Variable), GetParam().Software);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, SoftwareRenderingTest,
    ::testing::Values(RenderingCase{"Nothing", {}, nullptr, false},
                      RenderingCase{"Option", {"--server", "x", "--software-rendering"}, nullptr, true},
                      RenderingCase{"VariableOne", {}, "1", true},
                      RenderingCase{"VariableTrue", {}, "true", false},
                      RenderingCase{"VariableYes", {}, "yes", false},
                      RenderingCase{"VariableBlankOne", {}, " 1", false},
                      RenderingCase{"OptionCaseMatters", {"--Software-Rendering"}, nullptr, false}),
    [](const ::testing::TestParamInfo<RenderingCase>& info) { return std::string(info.param.Name); });

// X and Y are doubles, like the saved settings, so that NaN can be a row too.
struct ScreenCase {
    const char* Name;
    double X;
    double Y;
    bool OnScreen;
};

class IsOnScreenTest : public ::testing::TestWithParam<ScreenCase> {};

// QRect takes a width and a height, so the second area spans 1920 to 4480 across and 40 to 1440
// down. On the first area the rows allow X from -40 to 1800 (1920 - 120) and Y from -20 to 960
// (1040 - 80), limits included. QRect::right() is one less than left plus width, so limits taken
// from it would be off by one.
TEST_P(IsOnScreenTest, AllowsTheMarginsOfTheWorkingArea) {
    // Two screens side by side, the second with a taskbar at its top.
    const std::vector<QRect> areas = {QRect(0, 0, 1920, 1040), QRect(1920, 40, 2560, 1400)};
    EXPECT_EQ(MainWindow::IsOnScreen(GetParam().X, GetParam().Y, areas), GetParam().OnScreen);
}

// X = 1801 is past the first screen's limit and still short of 1880 (1920 - 40), where the second
// one begins, so the strip between them counts as off screen. On the second screen the top limit
// is 40 - 20 = 20, which is why Y = 20 passes and 19 fails.
INSTANTIATE_TEST_SUITE_P(
    Positions, IsOnScreenTest,
    ::testing::Values(ScreenCase{"LeftMargin", -40, 100, true}, ScreenCase{"PastLeftMargin", -41, 100, false},
                      ScreenCase{"RightMargin", 1800, 100, true}, ScreenCase{"PastRightMarginOfFirst", 1801, 100, false},
                      ScreenCase{"TopMargin", 100, -20, true}, ScreenCase{"PastTopMargin", 100, -21, false},
                      ScreenCase{"BottomMargin", 100, 960, true}, ScreenCase{"PastBottomMargin", 100, 961, false},
                      ScreenCase{"SecondScreen", 3000, 1000, true}, ScreenCase{"SecondScreenTop", 3000, 20, true},
                      ScreenCase{"AboveSecondScreen", 3000, 19, false},
                      ScreenCase{"DetachedScreen", 6000, 100, false},
                      ScreenCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 100, false}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.Name); });

TEST(MainWindowScale, ABadSavedScaleIsShownAsOne) {
    EXPECT_DOUBLE_EQ(MainWindow::ShownScale(1.5), 1.5);
    EXPECT_DOUBLE_EQ(MainWindow::ShownScale(0), 1.0);
    EXPECT_DOUBLE_EQ(MainWindow::ShownScale(-2), 1.0);
    EXPECT_DOUBLE_EQ(MainWindow::ShownScale(std::numeric_limits<double>::quiet_NaN()), 1.0);
    // Infinity is greater than zero, so a check for a positive value alone would let it through.
    EXPECT_DOUBLE_EQ(MainWindow::ShownScale(std::numeric_limits<double>::infinity()), 1.0);
}

// Each test gets its own temporary home, so no lock file is left over from another test or from a
// running program.
class LockTest : public ::testing::Test {
protected:
    TempHome m_home;
    std::string LockPath() const { return (m_home.DataFolder() / "uploader.lock").string(); }
};

TEST_F(LockTest, ASecondTakerIsRefusedUntilTheFirstLetsGo) {
    auto first = InstanceLock::TryTake(LockPath());
    ASSERT_NE(first, nullptr);
    // Both attempts come from one process and the second must still fail. POSIX record locks set
    // with fcntl do not conflict within a process, so they could not meet this check.
    EXPECT_EQ(InstanceLock::TryTake(LockPath()), nullptr);
    first.reset();
    // The file stays and the next start takes it again without complaint.
    EXPECT_TRUE(std::filesystem::exists(LockPath()));
    EXPECT_NE(InstanceLock::TryTake(LockPath()), nullptr);
    // Nothing is ever written into the file: the lock is the only sign that an instance runs, and
    // a leftover file means nothing.
    EXPECT_EQ(std::filesystem::file_size(LockPath()), 0u);
}

TEST_F(LockTest, AChildProcessDoesNotKeepTheLock) {
    auto lock = InstanceLock::TryTake(LockPath());
    ASSERT_NE(lock, nullptr);
    QProcess child;
    // The child must outlive the reset below. A descriptor passed on to it would stay open in the
    // sleeping process and could keep the lock alive.
    child.start("sleep", {"5"});
    ASSERT_TRUE(child.waitForStarted());
    lock.reset();
    // The child inherited no descriptor of the lock file, so the lock ended with ours.
    EXPECT_NE(InstanceLock::TryTake(LockPath()), nullptr);
    // Ends the sleep at once, and the wait then collects the child before its QProcess is
    // destroyed.
    child.kill();
    child.waitForFinished();
}

// A null result has two causes: the lock is held elsewhere, or the folder cannot be made. Only
// denied access is thrown, as the next test shows, so a caller cannot tell the first two apart.
TEST_F(LockTest, AFolderThatCannotBeMadeIsAnInputOutputFailure) {
    // A file where the folder should be: not access denied, so the caller reports "already running".
    std::filesystem::create_directories(m_home.Root() / "data");
    std::ofstream(m_home.Root() / "data" / "Vantorel") << "not a folder";
    EXPECT_EQ(InstanceLock::TryTake(LockPath()), nullptr);
}

TEST_F(LockTest, AccessDeniedIsThrown) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens any file; the program's own test runs this case under setpriv";
    std::filesystem::create_directories(m_home.DataFolder());
    // The file has to exist before its mode can be set to 0, which shuts out even its owner unless
    // that is root.
    std::ofstream(LockPath()) << "";
    ::chmod(LockPath().c_str(), 0);
    EXPECT_THROW(InstanceLock::TryTake(LockPath()), std::system_error);
}

} // namespace
} // namespace vantorel::testing
