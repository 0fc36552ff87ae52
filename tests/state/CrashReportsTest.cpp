/*
 * Checks how failures are turned into text files in the crash-reports folder, how a marker file
 * hands one of them to a later start, and when repeated interface errors end the program. The
 * functions under test are static and share state, so the fixture resets them first and then sets
 * the name, the version and the clock. That clock decides which interface errors lie within the
 * time window, and tests move it by changing m_now instead of waiting. Report names, by contrast,
 * are compared with the real local time. Failures that end a process are run in a forked child,
 * which writes into the same temporary home, so the parent can read what it left behind.
 */
#include "state/CrashReports.h"

#include "TempHome.h"
#include "common/Errors.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace vantorel;
using vantorel::testing::ReadTestFile;
using vantorel::testing::TempHome;
using vantorel::testing::WriteTestFile;

namespace fs = std::filesystem;

namespace {

// Really throws the exception instead of building a pointer to it, because the stack trace belongs
// to a thrown failure. All calls throw from the same line, so their results count as one kind
// whatever the message says.
std::exception_ptr Failure(const std::string& message) {
    try {
        throw IOException(message);
    } catch (...) {
        return std::current_exception();
    }
}

// Differs from Failure in both type and place of the throw, which makes it a second kind.
std::exception_ptr OtherFailure() {
    try {
        throw InvalidDataException("bad data");
    } catch (...) {
        return std::current_exception();
    }
}

// Leaves out the pending marker and other files. The names hold date and time in digits of fixed
// width, so sorting them as text also sorts them by time, which the folder iterator does not do by
// itself.
std::vector<std::string> ReportNames(const fs::path& folder) {
    std::vector<std::string> names;
    // The folder exists only once something has been written into it. Without this check the
    // iterator would throw.
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("crash-"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CrashReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        // Sets Qt's process-wide default locale, so texts formatted with it do not vary with the
        // machine that runs the tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Comes before the setters, so that state left by an earlier test is gone and the values
        // set below remain in force.
        CrashReports::ResetForTesting();
        CrashReports::SetAppName("Vantorel Uploader");
        CrashReports::SetVersionInfo("2.1.0+abc", "2.1.0.0", "2026-10-12T18:47:14Z");
        // The lambda reads m_now through the fixture at each call, so a test moves the time by
        // assigning to the member.
        CrashReports::SetClock([this] { return m_now; });
    }
    void TearDown() override {
        // The clock set in SetUp points into this fixture, which is destroyed after the test.
        // Static code must not keep it beyond that.
        CrashReports::SetClock([] { return DateTime::UtcNow(); });
    }

    fs::path Folder() const { return m_home.DataFolder() / "crash-reports"; }

    TempHome m_home;
    DateTime m_now = DateTime::FromParts(2026, 10, 12, 18, 0, 0, 0, DateTimeKind::Utc);
};

TEST_F(CrashReportsTest, AReportIsNamedAfterTheLocalTimeAndHoldsItsLines) {
    EXPECT_EQ(CrashReports::Folder(), Folder().string());
    const DateTime before = DateTime::Now();
    const auto path = CrashReports::Write(Failure("the disk went away"), CrashReports::KeptRunning);
    ASSERT_TRUE(path);
    const std::string name = fs::path(*path).filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex(R"(crash-\d{8}-\d{6}-\d{3}\.txt)"))) << name;
    char expectedPrefix[32];
    // Goes down to the hour only, since minutes and seconds may move on between reading the clock
    // and writing the report.
    std::snprintf(expectedPrefix, sizeof expectedPrefix, "crash-%04d%02d%02d-%02d", before.Year(), before.Month(),
                  before.Day(), before.Hour());
    EXPECT_TRUE(name.starts_with(expectedPrefix)) << name;
    EXPECT_EQ(fs::path(*path).parent_path(), Folder());

    const std::string text = ReadTestFile(*path);
    // The version is cut at the plus sign, so "2.1.0+abc" gives 2.1.0. The build time loses its
    // seconds and stays in UTC, although the zone set for the test is two hours ahead on that
    // date.
    EXPECT_TRUE(text.starts_with("Vantorel Uploader 2.1.0, built 2026-10-12 18:47 UTC\r\n")) << text;
    // The [^\r]* keeps the match within one line, so the Qt version has to stand on the system
    // line itself.
    EXPECT_TRUE(std::regex_search(text, std::regex("\r\nLinux .* \\((X64|Arm64|X86|Arm|\\w+)\\), Qt 6[^\r]*\r\n")))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\r\nWhen: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} local, \\d+ min after start\r\n")))
        << text;
    // The header lines end with CR LF, while the failure text below the blank line uses LF alone.
    // The checks depend on that mix.
    EXPECT_NE(text.find("\r\nOutcome: The app kept running\r\n\r\nvantorel::IOException: the disk went away\n   at "),
              std::string::npos)
        << text;
    // The trace must lead back to the throw in Failure, with the file name and a line number.
    EXPECT_NE(text.find("CrashReportsTest.cpp:line "), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
}

// The three texts are optional because a build may lack any of them. An absent one differs from an
// unreadable one only in the input: both appear as a question mark.
struct VersionCase {
    const char* name;
    std::optional<std::string> informational;
    std::optional<std::string> version;
    std::optional<std::string> buildDate;
    const char* firstLine;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashReportsVersionTest : public CrashReportsTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CrashReportsVersionTest, FirstLineNamesVersionAndBuildTime) {
    const VersionCase& c = GetParam();
    // Replaces the version set by the fixture's SetUp, which has already run.
    CrashReports::SetVersionInfo(c.informational, c.version, c.buildDate);
    // A null pointer is allowed. The report is still written, with a fixed sentence where the
    // failure text would be.
    const auto path = CrashReports::Write(nullptr, CrashReports::ProcessEnded);
    ASSERT_TRUE(path);
    const std::string text = ReadTestFile(*path);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), c.firstLine);
    EXPECT_TRUE(text.ends_with("\r\n\r\n(no exception details)\n")) << text;
}

// The rows show the order of choice: the informational version first, then the plain version, then
// a question mark. A plus sign at the very start is not a cut, because nothing would be left, so
// "+abc" stays whole.
INSTANTIATE_TEST_SUITE_P(Cases, CrashReportsVersionTest,
                         ::testing::Values(VersionCase{"MetadataCut", "2.1.0+abc", "2.1", "2026-10-12T18:47:14Z",
                                                       "Vantorel Uploader 2.1.0, built 2026-10-12 18:47 UTC"},
                                           VersionCase{"NoBuildDate", "2.1.0", std::nullopt, std::nullopt,
                                                       "Vantorel Uploader 2.1.0, built ? UTC"},
                                           VersionCase{"UnparseableBuildDate", "2.1.0", std::nullopt, "last Tuesday",
                                                       "Vantorel Uploader 2.1.0, built ? UTC"},
                                           VersionCase{"LeadingPlusKept", "+abc", std::nullopt, std::nullopt,
                                                       "Vantorel Uploader +abc, built ? UTC"},
                                           VersionCase{"AssemblyVersion", std::nullopt, "3.0.0.0", std::nullopt,
                                                       "Vantorel Uploader 3.0.0.0, built ? UTC"},
                                           VersionCase{"NoVersion", std::nullopt, std::nullopt, "2026-01-02T03:04:05Z",
                                                       "Vantorel Uploader ?, built 2026-01-02 03:04 UTC"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrashReportsTest, OnlyTheNewestTwentyReportsRemain) {
    // Together with the report written below there are 26. Six have to go, numbers 00 to 05, so
    // the first one left is 000006.
    for (int i = 0; i < 25; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "crash-20260101-0000%02d-000.txt", i);
        WriteTestFile(Folder() / name, "old");
    }
    // These names do not start with "crash-", so they neither count toward the twenty nor get
    // deleted.
    WriteTestFile(Folder() / "pending", "/somewhere/crash.txt");
    WriteTestFile(Folder() / "notes.txt", "kept");
    const auto path = CrashReports::Write(Failure("x"), CrashReports::KeptRunning);
    ASSERT_TRUE(path);
    const auto names = ReportNames(Folder());
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names.front(), "crash-20260101-000006-000.txt");
    EXPECT_EQ(names.back(), fs::path(*path).filename().string());
    EXPECT_TRUE(fs::exists(Folder() / "pending"));
    EXPECT_TRUE(fs::exists(Folder() / "notes.txt"));
}

TEST_F(CrashReportsTest, ReportsOfTheSameMillisecondAreAllKept) {
    std::vector<std::string> paths;
    // Names go down to milliseconds only, and a fast loop can write several reports within one. A
    // later report must then take another name and not overwrite the earlier one.
    for (int i = 0; i < 5; ++i) {
        const auto path = CrashReports::Write(Failure("x"), CrashReports::KeptRunning);
        ASSERT_TRUE(path);
        paths.push_back(*path);
    }
    // std::unique compares neighbours only, so equal paths must first be brought together.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(ReportNames(Folder()).size(), 5u);
}

TEST_F(CrashReportsTest, ThePendingReportIsTakenOnce) {
    EXPECT_FALSE(CrashReports::TakePending());
    const auto path = CrashReports::Write(Failure("fatal"), CrashReports::ProcessEnded);
    ASSERT_TRUE(path);
    CrashReports::MarkPending(*path);
    // The marker is the bare path with no line break, equal to what Write returned.
    EXPECT_EQ(ReadTestFile(Folder() / "pending"), *path);
    EXPECT_EQ(CrashReports::TakePending(), *path);
    EXPECT_FALSE(fs::exists(Folder() / "pending"));
    EXPECT_FALSE(CrashReports::TakePending());
}

TEST_F(CrashReportsTest, AMarkerWhoseReportIsGoneGivesNothing) {
    // Surrounded by blanks and a line break, as after editing by hand, and naming a report that
    // does not exist. The marker is removed all the same, so it cannot be found again at each
    // start.
    WriteTestFile(Folder() / "pending", "  " + (Folder() / "crash-20260101-000000-000.txt").string() + "\r\n");
    EXPECT_FALSE(CrashReports::TakePending());
    EXPECT_FALSE(fs::exists(Folder() / "pending"));
    EXPECT_FALSE(CrashReports::TakePending());
}

TEST_F(CrashReportsTest, AKindOfUiErrorIsReportedOncePerRun) {
    std::vector<std::string> reported;
    CrashReports::SubscribeReported([&](const std::string& path) { reported.push_back(path); });
    const auto failure = Failure("same place");
    EXPECT_TRUE(CrashReports::HandleUiException(failure));
    // One second later is still well inside the ten-second window, but that plays no part here:
    // what suppresses the second report is its kind, which has already been reported in this run.
    m_now = m_now.AddTicks(DateTime::TicksPerSecond);
    EXPECT_TRUE(CrashReports::HandleUiException(Failure("same place, other text")));
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(ReportNames(Folder()).size(), 1u);
    EXPECT_TRUE(CrashReports::HandleUiException(OtherFailure()));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_NE(ReadTestFile(reported[1]).find("Outcome: The app kept running"), std::string::npos);
    // The marker is meant for failures that ended the program. An error the program survived is
    // announced to subscribers at once.
    EXPECT_FALSE(fs::exists(Folder() / "pending"));
}

TEST_F(CrashReportsTest, TheSixteenthUiErrorWithinTenSecondsEndsTheProgram) {
    int reported = 0;
    CrashReports::SubscribeReported([&](const std::string&) { ++reported; });
    // The calls fall at 0, 0.5 and so on up to 7.0 seconds, and the sixteenth at 7.5, so all lie
    // within ten seconds. Both kinds count toward the same limit, although just two reports are
    // announced.
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(CrashReports::HandleUiException(i % 2 ? Failure("a") : OtherFailure())) << i;
        m_now = m_now.AddTicks(DateTime::TicksPerSecond / 2);
    }
    EXPECT_EQ(reported, 2);
    // False tells the caller to end the program. This last report goes into the pending marker and
    // is not announced, so the count of two must not change.
    EXPECT_FALSE(CrashReports::HandleUiException(Failure("a")));
    EXPECT_EQ(reported, 2);
    const auto pending = CrashReports::TakePending();
    ASSERT_TRUE(pending);
    EXPECT_NE(ReadTestFile(*pending).find("Outcome: The app closed: the same error kept happening\r\n"),
              std::string::npos);
}

TEST_F(CrashReportsTest, ErrorsOlderThanTheWindowDoNotCount) {
    // The calls fall at 0.0 to 1.4 seconds. Seen from 11 seconds, those before 1.0 are more than
    // ten seconds old, so the sixteenth call finds few others in the window and the program goes
    // on.
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(CrashReports::HandleUiException(Failure("a")));
        m_now = m_now.AddTicks(DateTime::TicksPerSecond / 10);
    }
    // Eleven seconds after the first: the first falls out of the window.
    m_now = DateTime::FromParts(2026, 10, 12, 18, 0, 11, 0, DateTimeKind::Utc);
    EXPECT_TRUE(CrashReports::HandleUiException(Failure("a")));
    EXPECT_FALSE(CrashReports::TakePending());
}

TEST_F(CrashReportsTest, AnUnobservedTaskFailureWritesOnlyAReport) {
    int reported = 0;
    CrashReports::SubscribeReported([&](const std::string&) { ++reported; });
    // Differs from an interface error in two ways: subscribers hear nothing, and the outcome line
    // has its own wording. As the program goes on, no marker is set either.
    CrashReports::HandleUnobservedTaskFailure(Failure("in the background"));
    const auto names = ReportNames(Folder());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(ReadTestFile(Folder() / names[0]).find("Outcome: A background task failed (the app kept running)"),
              std::string::npos);
    EXPECT_EQ(reported, 0);
    EXPECT_FALSE(fs::exists(Folder() / "pending"));
}

TEST_F(CrashReportsTest, SignaturesTellKindsApart) {
    // A signature is the type name, a bar and a place in the trace. The message is left out, so
    // "one" and "two" give the same signature.
    const auto a = CrashReports::Signature(Failure("one"));
    EXPECT_EQ(a, CrashReports::Signature(Failure("two")));
    EXPECT_NE(a, CrashReports::Signature(OtherFailure()));
    EXPECT_TRUE(a.starts_with("vantorel::IOException|at ")) << a;
    // This exception was made without a throw in this code and has no recorded trace, so nothing
    // follows the bar.
    EXPECT_EQ(CrashReports::Signature(std::make_exception_ptr(std::runtime_error("x"))), "std::runtime_error|");
}

TEST_F(CrashReportsTest, NestedFailuresAreDescribed) {
    std::exception_ptr error;
    try {
        try {
            throw InvalidDataException("inner");
        } catch (...) {
            // Has to be called inside the catch block, because it attaches the exception being
            // handled at that moment.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const auto text = CrashReports::DescribeFailure(error);
    ASSERT_TRUE(text);
    // The search starts at the colon because std::throw_with_nested throws a library type derived
    // from runtime_error, whose name depends on the library.
    EXPECT_NE(text->find(": outer\n ---> vantorel::InvalidDataException: inner\n   at "), std::string::npos) << *text;
    EXPECT_NE(text->find("--- End of inner exception stack trace ---"), std::string::npos);
    // A thrown int has no message to describe, so the result is empty and not a made-up text.
    EXPECT_FALSE(CrashReports::DescribeFailure(std::make_exception_ptr(42)));
}

TEST_F(CrashReportsTest, NoFolderMeansNoReportAndNoFailure) {
    // A file where the data folder should be.
    fs::create_directories(m_home.DataFolder().parent_path());
    // With a plain file at this path, no folder can be created below it, so writing a report has
    // to fail.
    WriteTestFile(m_home.DataFolder(), "in the way");
    EXPECT_FALSE(CrashReports::Write(Failure("x"), CrashReports::KeptRunning));
    int reported = 0;
    CrashReports::SubscribeReported([&](const std::string&) { ++reported; });
    // Failing to write must not change the verdict on the error itself. Subscribers are not
    // called, as there is no path to give them.
    EXPECT_TRUE(CrashReports::HandleUiException(Failure("x")));
    EXPECT_EQ(reported, 0);
}

// Runs `body` in a child process and gives its termination signal (0 for a normal exit).
int RunChild(void (*body)()) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        // Leaves without exit handlers or static destructors. The child is a copy of the test
        // process and must not repeat the parent's clean-up.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST_F(CrashReportsTest, AFailureThatEndsTheProcessLeavesAPendingReport) {
    // Without captures the lambda converts to the plain function pointer that RunChild takes.
    const int signal = RunChild([] {
        // Hides the message the runtime prints when a process ends through an uncaught exception.
        freopen("/dev/null", "w", stderr);
        // Installed in the child alone, so the handlers of the test process stay as they were.
        CrashReports::Install();
        // An exception that leaves a thread's function calls std::terminate, so the join never
        // returns and the child dies by SIGABRT, not through the exit in RunChild.
        std::thread([] { throw IOException("the worker failed"); }).join();
    });
    EXPECT_EQ(signal, SIGABRT);
    // The child's memory is gone, but its files are not. The marker and the report are the only
    // things that pass between the two processes.
    const auto pending = CrashReports::TakePending();
    ASSERT_TRUE(pending);
    const std::string text = ReadTestFile(*pending);
    EXPECT_NE(text.find("\r\nOutcome: The app closed\r\n\r\nvantorel::IOException: the worker failed\n"),
              std::string::npos)
        << text;
}

TEST_F(CrashReportsTest, AnEndingFailureThatIsNoExceptionHasNoDetails) {
    const int signal = RunChild([] {
        freopen("/dev/null", "w", stderr);
        CrashReports::Install();
        // An int gives no failure text, yet the report and the marker must still be written.
        std::thread([] { throw 42; }).join();
    });
    EXPECT_EQ(signal, SIGABRT);
    const auto pending = CrashReports::TakePending();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(ReadTestFile(*pending).ends_with("Outcome: The app closed\r\n\r\n(no exception details)\n"));
}

} // namespace
